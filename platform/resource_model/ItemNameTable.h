// The translator's table from item ids to item names.
#ifndef RESOURCE_MODEL_ITEM_NAME_TABLE_H
#define RESOURCE_MODEL_ITEM_NAME_TABLE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "OpenAddressing.h"

namespace com_valk::si::modular_protocol {

/**
 * Item names by item id: open addressing with a multiplicative hash (OpenAddressing.h), so that a
 * lookup (one per notification) is a multiply, a shift and mostly one probe; a
 * std::unordered_map divides by a prime on every lookup. Built once, then only read.
 */
class ItemNameTable {
public:
    using Entry = std::pair<std::uint32_t, std::string>;

    ItemNameTable() = default;
    /** Takes @p entries, whose ids are unique; their names stay put for the table's life. */
    explicit ItemNameTable(std::vector<Entry> entries) : mEntries(std::move(entries)) {
        if (mEntries.empty()) {
            return;
        }
        mSlots.reset(Slots::sizeFor(mEntries.size(), 2));
        for (std::uint32_t e = 0; e < mEntries.size(); ++e) {
            mSlots.insert(Slot{mEntries[e].first, e + 1});
        }
    }

    /** The name of @p id, or null when the model has no such item. */
    const std::string* find(std::uint32_t id) const {
        if (!mSlots.hasSlots()) {
            return nullptr;
        }
        return mSlots.firstOf(
            id, [this](const Slot& slot) { return &mEntries[slot.entry - 1].second; });
    }

    const std::vector<Entry>& entries() const { return mEntries; }

private:
    struct Slot {
        std::uint32_t key;    // the item id
        std::uint32_t entry;  // index into mEntries plus one; 0 marks a free slot
    };
    using Slots = platform::detail::OpenAddressingTable<Slot>;

    std::vector<Entry> mEntries;
    Slots mSlots;
};

}  // namespace com_valk::si::modular_protocol

#endif
