/**
 * @file
 * @brief Reading a scenario or a model: a file, or standard input for "-", bounded in size.
 */
#ifndef EI_PROGRAMS_INPUT_FILE_H
#define EI_PROGRAMS_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace ei::programs {

/** The largest input that is read: far more than any scenario or model, far less than memory. */
constexpr std::size_t INPUT_BYTES_MAX = std::size_t{16} << 20;

/** An input as read: its name in messages and its text. */
struct Input {
    std::string source;
    std::string text;
};

/** @brief The name of input @p file in messages: "<stdin>" for "-", else the file name. */
std::string inputName(const std::string& file);

/**
 * @brief Reads all of @p file ("-": standard input) into @p text, without a leading UTF-8
 * byte-order mark.
 * @return false with @p error "name: why" when it cannot be read (the system's reason) or is
 * larger than INPUT_BYTES_MAX. An empty file is read as an empty text.
 */
bool readInput(const std::string& file, std::string& text, std::string& error);

/**
 * @brief Reads @p file as readInput() does, or takes @p builtin, named @p builtinName in
 * messages, when @p file is empty.
 */
bool readInputOr(const std::string& file, const char* builtin, const char* builtinName,
                 Input& input, std::string& error);

}  // namespace ei::programs

#endif
