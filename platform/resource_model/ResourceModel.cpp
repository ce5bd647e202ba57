/*
 * Fills a resource model with segments, items and entries, either one at a time from code or from
 * lines of text, and refuses those that break its rules. Segments and items have to come first,
 * because an entry is accepted only when the names it uses are already in the model. Both routes
 * check entries with the same function, which asks its caller whether a name exists: calls from
 * code scan the model's lists, while the text reader looks in hash sets it keeps in step with
 * them.
 */
#include "resource_model/ResourceModel.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "ModelNames.h"
#include "resource_model/Mri.h"

namespace com_valk::si::modular_protocol {

namespace {

// Carriage return counts as a blank, so lines ending in CR LF read like lines ending in LF;
// getline() has already removed the newline.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

/** Splits @p line at blanks into at most @p max words; returns how many it found (up to max+1). */
std::size_t splitWords(std::string_view line, std::string_view* words, std::size_t max) {
    std::size_t count = 0;
    std::size_t at = 0;
    // Runs one word past max, so that the caller can tell surplus text from an exact fit: with max
    // 3, a line of five words returns 4. The surplus word is counted but not stored, as the array
    // has no slot for it.
    while (count <= max) {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            break;
        }
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at])) {
            ++at;
        }
        if (count < max) {
            words[count] = line.substr(start, at - start);
        }
        ++count;
    }
    return count;
}

/**
 * Why @p entry cannot stand in a model whose segments and items @p isSegment and @p isItem
 * answer for, or an empty text; see ResourceModel::entryProblem().
 */
template <typename IsSegment, typename IsItem>
std::string problemOfEntry(const ResourceModel::Entry& entry, const IsSegment& isSegment,
                           const IsItem& isItem) {
    using names::shown;
    const std::string& module = entry.module;
    if (module != Mri::rootSegment(TARGET_LOR) && module != Mri::rootSegment(TARGET_WEF)) {
        return "'" + shown(module) + "' is no module (LOR or WEF)";
    }
    // From here on the module is one of two fixed texts, so the message can repeat it without
    // shown().
    if (!isSegment(module)) {
        return "the model defines no segment '" + module + "', the root segment of module " +
               module;
    }
    const std::string_view path = entry.path;
    std::size_t segments = 0;
    // The bound is <= so that a trailing slash is noticed: for "a/" start becomes 2, the size of
    // the path, and the empty rest is refused. For "a/b" start ends at 4, past the size 3, after
    // two segments. An empty path skips the loop and counts 0 segments.
    for (std::size_t start = 0; !path.empty() && start <= path.size(); ++segments) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        if (segment.empty()) {
            return "the path '" + shown(path) + "' has an empty segment";
        }
        if (!isSegment(segment)) {
            return "the model defines no segment '" + shown(segment) + "' (in the path '" +
                   shown(path) + "')";
        }
        start = slash + 1;
    }
    if (segments > ResourceModel::MAX_LIST_ENTRIES) {
        return "the path has " + std::to_string(segments) +
               " segments; an item's path has at most " +
               std::to_string(ResourceModel::MAX_LIST_ENTRIES);
    }
    if (!isItem(entry.item)) {
        return "the model defines no item '" + shown(entry.item) + "'";
    }
    if (entry.values.size() > ResourceModel::MAX_LIST_ENTRIES) {
        return std::to_string(entry.values.size()) + " values; an item carries at most " +
               std::to_string(ResourceModel::MAX_LIST_ENTRIES);
    }
    return "";
}

}  // namespace

bool ResourceModel::addSegment(std::uint16_t id, const std::string& name) {
    if (names::problemOf(name) != nullptr) {
        return false;
    }
    // Ids and names must both be unique, since the translator looks segments up in both
    // directions.
    for (const Segment& segment : mSegments) {
        if (segment.id == id || segment.name == name) {
            return false;
        }
    }
    mSegments.push_back(Segment{id, name});
    return true;
}

bool ResourceModel::addItem(std::uint32_t id, const std::string& name) {
    if (names::problemOf(name) != nullptr) {
        return false;
    }
    for (const Item& item : mItems) {
        if (item.id == id || item.name == name) {
            return false;
        }
    }
    mItems.push_back(Item{id, name});
    return true;
}

std::string ResourceModel::entryProblem(const Entry& entry) const {
    const auto isSegment = [this](std::string_view name) {
        return std::any_of(mSegments.begin(), mSegments.end(),
                           [&](const Segment& segment) { return segment.name == name; });
    };
    const auto isItem = [this](std::string_view name) {
        return std::any_of(mItems.begin(), mItems.end(),
                           [&](const Item& item) { return item.name == name; });
    };
    return problemOfEntry(entry, isSegment, isItem);
}

// Only the names and sizes are checked; an entry equal to an earlier one is added again.
bool ResourceModel::addEntry(const Entry& entry) {
    if (!entryProblem(entry).empty()) {
        return false;
    }
    mEntries.push_back(entry);
    return true;
}

bool ResourceModel::parse(std::istream& in, ResourceModel& model, std::string& error) {
    // Sets of what the model holds, so that a large file is read in linear time; addSegment()
    // and addItem() scan instead, which is fine for models built in code.
    std::unordered_set<std::uint32_t> segmentIds;
    std::unordered_set<std::string> segmentNames;
    std::unordered_set<std::uint32_t> itemIds;
    std::unordered_set<std::string> itemNames;
    // Starting from what the model already holds lets a text extend it, with clashes against the
    // existing ids and names refused as well.
    for (const Segment& segment : model.mSegments) {
        segmentIds.insert(segment.id);
        segmentNames.insert(segment.name);
    }
    for (const Item& item : model.mItems) {
        itemIds.insert(item.id);
        itemNames.insert(item.name);
    }

    std::string line;
    unsigned long number = 0;
    // Takes the line number by reference, so each message carries the line being read at that
    // moment. It returns false so that callers can report and leave in one statement. What earlier
    // lines added stays in the model.
    const auto fail = [&error, &number](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };

    while (std::getline(in, line)) {
        ++number;
        std::string_view words[3];
        const std::size_t count = splitWords(line, words, 3);
        // The count is tested first because a blank line leaves words[0] empty, and front() needs
        // a character. Skipped lines have been counted already, so reported numbers match the
        // text.
        if (count == 0 || words[0].front() == '#') {
            continue;
        }
        const std::string kind(words[0]);
        if (kind == "entry") {
            // An entry has any number of values, more than the three word slots can hold, so the
            // line is read again as a stream.
            std::istringstream fields(line);
            Entry entry;
            std::string word;
            fields >> word >> entry.module >> entry.path >> entry.item;
            if (entry.item.empty()) {
                return fail("'entry' needs a module, a path and an item name");
            }
            for (std::string value; fields >> value;) {
                std::size_t used = 0;
                long long number64 = 0;
                try {
                    number64 = std::stoll(value, &used);
                } catch (const std::exception&) {
                    // A word that is no number, or too big for long long, ends up with used at 0,
                    // which can't equal the size of a non-empty word. "12x" fails the same test
                    // with 2 against 3.
                    used = 0;
                }
                if (used != value.size() || number64 < std::numeric_limits<std::int32_t>::min() ||
                    number64 > std::numeric_limits<std::int32_t>::max()) {
                    return fail("entry value '" + names::shown(value) + "' is not a 32-bit number");
                }
                entry.values.push_back(static_cast<std::int32_t>(number64));
            }
            // The sets hold only what has been read so far, so an entry must follow the lines that
            // define its segments and its item.
            const std::string problem = problemOfEntry(
                entry,
                [&](std::string_view name) { return segmentNames.count(std::string(name)) != 0; },
                [&](std::string_view name) { return itemNames.count(std::string(name)) != 0; });
            if (!problem.empty()) {
                return fail(problem);
            }
            model.mEntries.push_back(std::move(entry));
            continue;
        }
        const bool isSegment = kind == "segment";
        if (!isSegment && kind != "item") {
            return fail("unknown entry '" + names::shown(kind) +
                        "' (expected 'segment', 'item' or 'entry')");
        }
        if (count < 3) {
            return fail("'" + kind + "' needs an id and a name");
        }
        // A trailing remark counts as surplus text too: '#' starts a comment only as the first
        // character of a line's first word.
        if (count > 3) {
            return fail("text after the name '" + names::shown(words[2]) + "'");
        }
        // Limits a segment id to 65535, so the later cast to 16 bits loses nothing.
        const std::uint64_t maxId = isSegment ? std::numeric_limits<std::uint16_t>::max()
                                              : std::numeric_limits<std::uint32_t>::max();
        std::uint64_t id = 0;
        if (!names::parseDecimal(words[1], maxId, id)) {
            return fail(kind + " id '" + names::shown(words[1]) + "' is not a number from 0 to " +
                        std::to_string(maxId));
        }
        const std::string name(words[2]);
        if (const char* problem = names::problemOf(name)) {
            return fail(kind + " name '" + names::shown(name) + "' " + problem);
        }
        const auto id32 = static_cast<std::uint32_t>(id);
        auto& ids = isSegment ? segmentIds : itemIds;
        auto& taken = isSegment ? segmentNames : itemNames;
        // Both checks come before both inserts, so a refused line leaves the sets and the model
        // unchanged.
        if (ids.count(id32) != 0) {
            return fail(kind + " id " + std::to_string(id) + " is defined twice");
        }
        if (taken.count(name) != 0) {
            return fail(kind + " name '" + names::shown(name) + "' is defined twice");
        }
        ids.insert(id32);
        taken.insert(name);
        if (isSegment) {
            model.mSegments.push_back(Segment{static_cast<std::uint16_t>(id32), name});
        } else {
            model.mItems.push_back(Item{id32, name});
        }
    }
    if (in.bad()) {
        ++number;
        return fail("read error");
    }
    error.clear();
    return true;
}

}  // namespace com_valk::si::modular_protocol
