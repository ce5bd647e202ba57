/*
 * Opens a capture in binary mode and reads its header during construction, leaving the outcome in
 * status, which a caller has to check before reading on through reader.
 */
#include "OpenCapture.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace ei::bustool {

OpenCapture::OpenCapture(const char* command, const std::string& path)
    : in(path, std::ios::binary) {
    if (!in) {
        std::cerr << "ei-bus: " << command << ": " << path << ": " << std::strerror(errno) << '\n';
        status = EXIT_FAILED;
    } else if (!reader.readHeader()) {
        std::cerr << "ei-bus: " << command << ": " << path << ": " << reader.problem() << '\n';
        status = EXIT_DAMAGED_CAPTURE;
    }
}

}  // namespace ei::bustool
