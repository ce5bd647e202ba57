/**
 * @file
 * @brief One line on standard error, written at once.
 */
#ifndef EI_TOOLS_ERROR_LINE_H
#define EI_TOOLS_ERROR_LINE_H

#include <cstdio>
#include <sstream>
#include <string>

namespace ei::tools {

/**
 * @brief Gathers a line and writes it, with its newline, in one write when it goes:
 * `ErrorLine() << "ei-sim: the bus at " << where << " refused";`.
 *
 * The bus's threads write trace lines of their own meanwhile; a line streamed to std::cerr piece
 * by piece would be cut by theirs.
 */
class ErrorLine {
public:
    ErrorLine() = default;
    ErrorLine(const ErrorLine&) = delete;
    ErrorLine& operator=(const ErrorLine&) = delete;

    ~ErrorLine() {
        mText << '\n';
        const std::string text = mText.str();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

    template <typename T>
    ErrorLine& operator<<(const T& value) {
        mText << value;
        return *this;
    }

private:
    std::ostringstream mText;
};

}  // namespace ei::tools

#endif
