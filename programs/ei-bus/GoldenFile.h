/**
 * @file
 * @brief A golden file of `ei-bus test`: the requests that a host sent, one JSON object a line
 * in the order they crossed the bus, as `monitor --json` prints them without what changes from
 * run to run (the subject, whose root is each run's own; times and tokens are never in it).
 * Lines that begin with '#' are comments; empty lines are skipped.
 */
#ifndef EI_BUS_TOOL_GOLDEN_FILE_H
#define EI_BUS_TOOL_GOLDEN_FILE_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace ei::bustool {

/** One request as a golden file keeps it, and the line it came from (0: heard, not read). */
struct GoldenRequest {
    nlohmann::ordered_json fields;
    std::size_t line = 0;
};

/** @brief The request line @p json of `monitor --json` as a golden file keeps it. */
GoldenRequest goldenOf(const std::string& json);

/**
 * @brief Reads a golden file from @p in into @p requests; false with @p error naming the line
 * ("line 3: ...") of the first that is not one JSON object, or when it holds more than a
 * million requests or a line of more than 1 MiB.
 */
bool readGolden(std::istream& in, std::vector<GoldenRequest>& requests, std::string& error);

/** @brief Writes @p requests as a golden file, after a comment line that says what it is. */
std::string goldenText(const std::vector<GoldenRequest>& requests);

/**
 * @brief The first difference between the @p golden requests and the @p sent ones: "request 2
 * (golden line 3): field values: golden [85], sent [86]", or that one of them ends first;
 * none when they are the same.
 */
std::optional<std::string> firstDifference(const std::vector<GoldenRequest>& golden,
                                           const std::vector<GoldenRequest>& sent);

}  // namespace ei::bustool

#endif
