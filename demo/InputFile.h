/**
 * @file
 * @brief Reading a scenario or a model: a file, or standard input for "-", bounded in size.
 */
#ifndef EI_DEMO_INPUT_FILE_H
#define EI_DEMO_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace ei::demo {

/** The largest input the demo reads: far more than any scenario or model, far less than memory. */
constexpr std::size_t INPUT_BYTES_MAX = std::size_t{16} << 20;

/** @brief The name of input @p file in messages: "<stdin>" for "-", else the file name. */
std::string inputName(const std::string& file);

/**
 * @brief Reads all of @p file ("-": standard input) into @p text, without a leading UTF-8
 * byte-order mark.
 * @return false with @p error "name: why" when it cannot be read (the system's reason) or is
 * larger than INPUT_BYTES_MAX. An empty file is read as an empty text.
 */
bool readInput(const std::string& file, std::string& text, std::string& error);

}  // namespace ei::demo

#endif
