#include "Scenario.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <sstream>

#include "Text.h"
#include "ei/EICodes.h"

namespace ei::demo {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

std::string trimmed(const std::string& line) {
    const char* const blanks = " \t\r\n\v\f";
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

/**
 * A number as every number of a scenario is written: decimal, or hexadecimal after "0x", with
 * an optional '-' before either; nullopt for any other word. Magnitudes beyond 2^40 are kept as
 * 2^40, which is out of every range below.
 */
std::optional<std::int64_t> numberWord(const std::string& word) {
    const bool negative = !word.empty() && word[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    const bool hex = word.compare(start, 2, "0x") == 0 || word.compare(start, 2, "0X") == 0;
    const std::size_t first = start + (hex ? 2 : 0);
    const int base = hex ? 16 : 10;
    if (first == word.size()) {
        return std::nullopt;
    }
    constexpr std::int64_t far = std::int64_t{1} << 40;
    std::int64_t magnitude = 0;
    for (std::size_t i = first; i < word.size(); ++i) {
        const char c = word[i];
        int digit = base;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit >= base) {
            return std::nullopt;
        }
        magnitude = std::min(far, magnitude * base + digit);
    }
    return negative ? -magnitude : magnitude;
}

/** The number in @p word if it is one from @p min to @p max. */
std::optional<std::int64_t> number(const std::string& word, std::int64_t min, std::int64_t max) {
    const auto value = numberWord(word);
    if (!value || *value < min || *value > max) {
        return std::nullopt;
    }
    return value;
}

/** "what 'word' is not a number from min to max". */
std::string notANumber(const std::string& what, const std::string& word, std::int64_t min,
                       std::int64_t max) {
    return what + " '" + shown(word) + "' is not a number from " + std::to_string(min) + " to " +
           std::to_string(max);
}

std::optional<std::uint16_t> moduleOf(const std::string& word) {
    const auto id = numberWord(word);
    for (const com_valk::si::ruv::EIModule& module : com_valk::si::ruv::EI_MODULES) {
        if (word == module.description || id == module.serverId) {
            return module.serverId;
        }
    }
    return std::nullopt;
}

/** Reads one line's words into a step; each check returns the problem, or an empty text. */
class LineReader {
public:
    LineReader(std::vector<std::string> words, Step& step)
        : mWords(std::move(words)), mStep(step) {}

    std::string read() {
        const std::string& keyword = mWords[0];
        if (keyword == "disconnect") {
            mStep.kind = StepKind::Disconnect;
            return count(1, 1, "disconnect takes nothing");
        }
        if (keyword == "expect-trace") {
            mStep.kind = StepKind::ExpectTrace;
            return mWords.size() < 2 ? "expect-trace needs the trace message" : "";
        }
        struct ModuleOnly {
            const char* keyword;
            StepKind kind;
        };
        static const ModuleOnly moduleOnly[] = {
            {"publish-initial", StepKind::PublishInitial},
            {"start-configuration", StepKind::StartConfiguration},
            {"stop-configuration", StepKind::StopConfiguration}};
        for (const ModuleOnly& entry : moduleOnly) {
            if (keyword == entry.keyword) {
                mStep.kind = entry.kind;
                return orElse(count(2, 2, keyword + " takes a module only"), &LineReader::module);
            }
        }
        if (keyword == "engine-state" || keyword == "set-engine-state") {
            mStep.kind =
                keyword == "engine-state" ? StepKind::EngineState : StepKind::SetEngineState;
            return orElse(
                orElse(count(3, 3, keyword + " takes a module and a state"), &LineReader::module),
                &LineReader::stateAt2);
        }
        if (keyword == "item" || keyword == "set-item") {
            mStep.kind = keyword == "item" ? StepKind::Item : StepKind::SetItem;
            return orElse(
                orElse(count(3, SIZE_MAX, keyword + " takes a module, an item and values"),
                       &LineReader::module),
                &LineReader::itemAt2);
        }
        if (keyword == "refuse") {
            mStep.kind = StepKind::Refuse;
            return orElse(
                orElse(count(3, 3, "refuse takes a module and a result"), &LineReader::module),
                &LineReader::result);
        }
        if (keyword == "expect") {
            mStep.kind = StepKind::Expect;
            return orElse(orElse(count(3, SIZE_MAX, "expect takes a module and an event"),
                                 &LineReader::module),
                          &LineReader::event);
        }
        return "unknown step '" + shown(keyword) + "'";
    }

private:
    /** @p problem, or else what @p next finds: a check runs only after the ones before passed. */
    std::string orElse(const std::string& problem, std::string (LineReader::*next)()) {
        return problem.empty() ? (this->*next)() : problem;
    }

    std::string count(std::size_t least, std::size_t most, const std::string& usage) const {
        return mWords.size() < least || mWords.size() > most ? usage : "";
    }

    std::string module() {
        const auto found = moduleOf(mWords[1]);
        if (!found) {
            return "'" + shown(mWords[1]) + "' is no module (300, 400, LOR or WEF)";
        }
        mStep.module = *found;
        return "";
    }

    std::string state(std::size_t at) {
        const auto value = number(mWords[at], 0, 255);
        if (!value) {
            return notANumber("engine state", mWords[at], 0, 255);
        }
        mStep.state = static_cast<std::uint8_t>(*value);
        return "";
    }
    std::string stateAt2() { return state(2); }

    std::string result() {
        const auto value = number(mWords[2], 0, std::numeric_limits<std::uint32_t>::max());
        if (!value) {
            return notANumber("result", mWords[2], 1, std::numeric_limits<std::uint32_t>::max());
        }
        if (*value == 0) {
            return "the result 0 is success, which refuses nothing";
        }
        mStep.result = static_cast<std::uint32_t>(*value);
        return "";
    }

    /** An item from word @p at on, then its values; a table index only where @p indexAllowed. */
    std::string item(std::size_t at, bool indexAllowed) {
        std::size_t next = at + 2;
        if (indexAllowed && numberWord(mWords[at])) {
            const auto index = number(mWords[at], 0, 65535);
            if (!index) {
                return notANumber("item index", mWords[at], 0, 65535);
            }
            mStep.item.byIndex = true;
            mStep.item.index = static_cast<std::size_t>(*index);
            next = at + 1;
        } else if (mWords.size() < at + 2) {
            return indexAllowed ? "an item is a table index, or a resource path and an item name"
                                : "an item heard is a resource path and an item name";
        } else {
            mStep.item.path = mWords[at];
            mStep.item.name = mWords[at + 1];
        }
        constexpr std::int64_t least = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
        for (std::size_t i = next; i < mWords.size(); ++i) {
            const auto value = number(mWords[i], least, most);
            if (!value) {
                return notANumber("value", mWords[i], least, most);
            }
            mStep.values.push_back(static_cast<std::int32_t>(*value));
        }
        // set-item may ask for more: the client refuses those itself, which a scenario may show.
        if (mStep.kind != StepKind::SetItem && mStep.values.size() > ITEM_VALUES_MAX) {
            return counted(mStep.values.size(), "value") + "; an item carries at most " +
                   std::to_string(ITEM_VALUES_MAX);
        }
        return "";
    }
    std::string itemAt2() { return item(2, true); }

    std::string event() {
        const std::string& what = mWords[2];
        if (what == "state") {
            if (mWords.size() != 4) {
                return "expect ... state takes one state";
            }
            const std::string problem = state(3);
            mStep.expected = stateEvent(mStep.state);
            return problem;
        }
        if (what == "disconnected") {
            mStep.expected = disconnectedEvent();
            return mWords.size() == 3 ? "" : "expect ... disconnected takes nothing more";
        }
        if (what == "item") {
            const std::string problem = item(3, false);
            mStep.expected = itemEvent(mStep.item.path, mStep.item.name, mStep.values);
            return problem;
        }
        return "the host hears 'state', 'item' or 'disconnected', not '" + shown(what) + "'";
    }

    std::vector<std::string> mWords;
    Step& mStep;
};

}  // namespace

bool parseScenario(std::istream& in, const std::string& source, Scenario& scenario,
                   std::string& error) {
    scenario.source = source;
    scenario.steps.clear();
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        Step step;
        step.line = number;
        step.text = text;
        std::vector<std::string> lineWords = words(text);
        const std::string keyword = lineWords[0];
        const std::string problem = LineReader(std::move(lineWords), step).read();
        if (!problem.empty()) {
            error = source + ":" + std::to_string(number) + ": " + problem;
            return false;
        }
        if (step.kind == StepKind::ExpectTrace) {
            step.expected = trimmed(text.substr(keyword.size()));
        }
        scenario.steps.push_back(std::move(step));
    }
    if (in.bad()) {
        error = source + ": could not be read";
        return false;
    }
    return true;
}

std::string where(const Scenario& scenario, const Step& step) {
    return scenario.source + ":" + std::to_string(step.line) + ": ";
}

std::string stateEvent(unsigned state) {
    return "state " + std::to_string(state);
}

std::string disconnectedEvent() {
    return "disconnected";
}

std::string itemEvent(const std::string& path, const std::string& name,
                      const std::vector<std::int32_t>& values) {
    std::string event = "item " + path + " " + name;
    for (const std::int32_t value : values) {
        event += " " + std::to_string(value);
    }
    return event;
}

}  // namespace ei::demo
