#include "ei_programs/InputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace ei::programs {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string reason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

}  // namespace

std::string inputName(const std::string& file) {
    return file == "-" ? "<stdin>" : file;
}

bool readInput(const std::string& file, std::string& text, std::string& error) {
    const bool standardInput = file == "-";
    std::unique_ptr<std::FILE, CloseFile> opened;
    std::FILE* in = stdin;
    if (standardInput) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);  // the same bytes as from a file
#endif
    } else {
        errno = 0;
        opened.reset(std::fopen(file.c_str(), "rb"));
        if (!opened) {
            error = file + ": cannot be read: " + reason(errno);
            return false;
        }
        in = opened.get();
    }
    text.clear();
    char buffer[1 << 16];
    errno = 0;
    for (std::size_t got = sizeof buffer; got == sizeof buffer;) {
        got = std::fread(buffer, 1, sizeof buffer, in);
        if (text.size() + got > INPUT_BYTES_MAX) {
            error = inputName(file) + ": is larger than " + std::to_string(INPUT_BYTES_MAX >> 20) +
                    " MiB, more than is read";
            return false;
        }
        text.append(buffer, got);
    }
    if (std::ferror(in) != 0) {
        error = inputName(file) + ": cannot be read: " + reason(errno);  // a directory, say
        return false;
    }
    static const char bom[] = "\xEF\xBB\xBF";
    if (text.compare(0, sizeof bom - 1, bom) == 0) {
        text.erase(0, sizeof bom - 1);
    }
    return true;
}

bool readInputOr(const std::string& file, const char* builtin, const char* builtinName,
                 Input& input, std::string& error) {
    if (file.empty()) {
        input = Input{builtinName, builtin};
        return true;
    }
    input.source = inputName(file);
    return readInput(file, input.text, error);
}

}  // namespace ei::programs
