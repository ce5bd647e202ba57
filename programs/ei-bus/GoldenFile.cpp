#include "GoldenFile.h"

namespace ei::bustool {
namespace {

constexpr std::size_t MOST_REQUESTS = 1000000;
constexpr std::size_t LONGEST_LINE = 1 << 20;

std::string shown(const nlohmann::ordered_json& value) {
    // Indent -1 keeps the value on one line, which goldenText needs because a line is one request.
    // Bytes that are not UTF-8 become U+FFFD, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string named(std::size_t number, const GoldenRequest& golden) {
    return "request " + std::to_string(number) + " (golden line " + std::to_string(golden.line) +
           ")";
}

}  // namespace

GoldenRequest goldenOf(const std::string& json) {
    GoldenRequest request;
    request.fields = nlohmann::ordered_json::parse(json, nullptr, false);
    // The text must be one JSON object: erase by key throws on any other value, the discarded one
    // of a failed parse included.
    request.fields.erase("subject");
    return request;
}

bool readGolden(std::istream& in, std::vector<GoldenRequest>& requests, std::string& error) {
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before comments and empty lines are skipped, so it matches the line number an
        // editor shows.
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.size() > LONGEST_LINE) {
            error = where + "longer than 1 MiB";
            return false;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        GoldenRequest request;
        request.line = number;
        try {
            request.fields = nlohmann::ordered_json::parse(line);
        } catch (const nlohmann::json::parse_error& problem) {
            // The library's words name the column ("at line 1, column 7"): within this line.
            const std::string words = problem.what();
            const std::size_t tag = words.find("] ");
            error =
                where + "not JSON: " + (tag == std::string::npos ? words : words.substr(tag + 2));
            return false;
        }
        if (!request.fields.is_object()) {
            error = where + "not a JSON object but " + shown(request.fields);
            return false;
        }
        // Checked before the push, so exactly 1000000 requests pass and the next one is refused.
        if (requests.size() == MOST_REQUESTS) {
            error = where + "more than a million requests";
            return false;
        }
        requests.push_back(std::move(request));
    }
    if (in.bad()) {
        // The failed getline was not counted, so the line in trouble is one past the last one
        // read.
        error = "line " + std::to_string(number + 1) + ": cannot be read";
        return false;
    }
    return true;
}

std::string goldenText(const std::vector<GoldenRequest>& requests) {
    std::string text =
        "# ei-bus test: the requests of the host, in order, as monitor --json prints them "
        "without their subject\n";
    for (const GoldenRequest& request : requests) {
        text += shown(request.fields) + '\n';
    }
    return text;
}

std::optional<std::string> firstDifference(const std::vector<GoldenRequest>& golden,
                                           const std::vector<GoldenRequest>& sent) {
    // Runs to the end of the longer list; the two size checks must come before golden[i] and
    // sent[i] are both read.
    for (std::size_t i = 0; i < golden.size() || i < sent.size(); ++i) {
        const std::size_t number = i + 1;
        if (i == sent.size()) {
            return named(number, golden[i]) + ": not sent (the host sent " +
                   std::to_string(sent.size()) + "): golden " + shown(golden[i].fields);
        }
        if (i == golden.size()) {
            return "request " + std::to_string(number) + ": sent, but the golden file has only " +
                   std::to_string(golden.size()) + ": " + shown(sent[i].fields);
        }
        const nlohmann::ordered_json& expected = golden[i].fields;
        const nlohmann::ordered_json& heard = sent[i].fields;
        // In the golden file's order, then what only the sent one has.
        for (const auto& field : expected.items()) {
            const auto found = heard.find(field.key());
            if (found == heard.end()) {
                return named(number, golden[i]) + ": field " + field.key() + ": golden " +
                       shown(field.value()) + ", not sent";
            }
            if (*found != field.value()) {
                return named(number, golden[i]) + ": field " + field.key() + ": golden " +
                       shown(field.value()) + ", sent " + shown(*found);
            }
        }
        // Values were compared above, so only extra names are left to find: golden {"a":1} against
        // sent {"a":1,"b":2} reports b here.
        for (const auto& field : heard.items()) {
            if (!expected.contains(field.key())) {
                return named(number, golden[i]) + ": field " + field.key() +
                       ": not in the golden file, sent " + shown(field.value());
            }
        }
    }
    return std::nullopt;
}

}  // namespace ei::bustool
