/**
 * @file
 * @brief ResourceModel: the names and numeric ids that the translator maps between.
 *
 * A model holds identifier segments (16-bit ids) and item names (32-bit ids). It is built in code
 * or read from a small text format, one entry a line:
 *
 *     # comment
 *     segment 1 LOR
 *     segment 10 engine
 *     item 5 temperature
 *     entry LOR engine/boiler temperature 20 21
 *
 * Names are single words (no blanks, no '/'); an id or a name may stand only once per kind.
 * An `entry` says that a module ("LOR", "WEF") holds an item at a resource path, with its initial
 * values; the translator does not need entries, a module's simulation does. An entry may name only
 * what the model defines before it: its module as a segment (the module's root segment), every
 * segment of its path, and its item; its path and its values fit the bus's 16-bit counts.
 */
#ifndef RESOURCE_MODEL_RESOURCE_MODEL_H
#define RESOURCE_MODEL_RESOURCE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "resource_model/ResourceModelExport.h"

namespace com_valk::si::modular_protocol {

/**
 * @brief A resource model: its segments, items and entries, in the order they were added.
 *
 * A plain value without a lock: build or read it on one thread, then hand it on (to
 * ResourceModelZINTranslator::load(), which copies what it needs, or to a simulated module);
 * reading one model on several threads at once is safe while none changes it.
 */
class RESOURCE_MODEL_API ResourceModel {
public:
    /** @brief A segment of resource paths and its 16-bit id (`segment` lines). */
    struct Segment {
        std::uint16_t id; /**< its id on the bus */
        std::string name; /**< one word, no '/' */
    };
    /** @brief An item name and its 32-bit id (`item` lines). */
    struct Item {
        std::uint32_t id; /**< its id on the bus */
        std::string name; /**< one word */
    };
    /** @brief An item that a module holds, with its initial values (`entry` lines). */
    struct Entry {
        std::string module;               /**< "LOR" or "WEF" */
        std::string path;                 /**< the resource path below the module's root */
        std::string item;                 /**< the item's name */
        std::vector<std::int32_t> values; /**< its initial values */
    };

    /** @brief Adds a segment; false (and no change) when its id or name is taken or unusable. */
    bool addSegment(std::uint16_t id, const std::string& name);
    /** @brief Adds an item; false (and no change) when its id or name is taken or unusable. */
    bool addItem(std::uint32_t id, const std::string& name);

    /** The most ids in an item's path and the most values it carries: the bus counts in 16 bits. */
    static constexpr std::size_t MAX_LIST_ENTRIES = 65535;

    /**
     * @brief Adds an entry; false (and no change) when entryProblem() finds one. Entries are
     * kept in the order added.
     */
    bool addEntry(const Entry& entry);

    /**
     * @brief Why @p entry cannot stand in this model, or an empty text when it can.
     *
     * Its module must be "LOR" or "WEF" and a segment of the model; each segment of its path
     * (split at '/', none empty; an empty path is the module's root) and its item must be defined
     * by the model; its path has at most MAX_LIST_ENTRIES segments and it carries at most
     * MAX_LIST_ENTRIES values. The text names what was not found, e.g. "the model defines no
     * segment 'boilr' (in the path 'engine/boilr')".
     */
    std::string entryProblem(const Entry& entry) const;

    /** @brief The segments, in the order added. */
    const std::vector<Segment>& segments() const { return mSegments; }
    /** @brief The item names, in the order added. */
    const std::vector<Item>& items() const { return mItems; }
    /** @brief The entries, in the order added. */
    const std::vector<Entry>& entries() const { return mEntries; }

    /**
     * @brief Reads a model in the text format.
     * @return false with @p error set to "line N: what" at the first bad line; @p model then
     * holds the lines before it. Input words that the text repeats are cut to a few dozen
     * characters, with bytes other than printable ASCII written as `\xNN`.
     */
    static bool parse(std::istream& in, ResourceModel& model, std::string& error);

private:
    std::vector<Segment> mSegments;
    std::vector<Item> mItems;
    std::vector<Entry> mEntries;
};

}  // namespace com_valk::si::modular_protocol

#endif
