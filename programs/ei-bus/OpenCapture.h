/**
 * @file
 * @brief OpenCapture: a capture file opened for reading with its header read, or said on
 * standard error why not, for the subcommands that read captures.
 */
#ifndef EI_BUS_TOOL_OPEN_CAPTURE_H
#define EI_BUS_TOOL_OPEN_CAPTURE_H

#include <fstream>
#include <string>

#include "BusOptions.h"
#include "CaptureReader.h"

namespace ei::bustool {

struct OpenCapture {
    /** @brief Opens @p path for @p command ("replay"), reading its header. */
    OpenCapture(const char* command, const std::string& path);
    OpenCapture(const OpenCapture&) = delete;
    OpenCapture& operator=(const OpenCapture&) = delete;

    std::ifstream in;
    ei::capture::CaptureReader reader{in};
    /** EXIT_OK once the header is read; else EXIT_FAILED (no file) or EXIT_DAMAGED_CAPTURE. */
    int status = EXIT_OK;
};

}  // namespace ei::bustool

#endif
