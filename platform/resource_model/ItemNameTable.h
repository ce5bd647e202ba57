// The translator's table from item ids to item names.
#ifndef RESOURCE_MODEL_ITEM_NAME_TABLE_H
#define RESOURCE_MODEL_ITEM_NAME_TABLE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace com_valk::si::modular_protocol {

/**
 * Item names by item id: open addressing over a power-of-two table with a multiplicative hash,
 * so that a lookup (one per notification) is a multiply, a shift and mostly one probe; a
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
        // At most half full: probe runs stay short.
        std::uint32_t log2 = 1;
        while ((std::size_t{1} << log2) < 2 * mEntries.size()) {
            ++log2;
        }
        mSlots.assign(std::size_t{1} << log2, Slot{0, 0});
        mShift = 32 - log2;
        const std::uint32_t mask = static_cast<std::uint32_t>(mSlots.size() - 1);
        for (std::uint32_t e = 0; e < mEntries.size(); ++e) {
            std::uint32_t slot = home(mEntries[e].first);
            while (mSlots[slot].entry != 0) {
                slot = (slot + 1) & mask;
            }
            mSlots[slot] = Slot{mEntries[e].first, e + 1};
        }
    }

    /** The name of @p id, or null when the model has no such item. */
    const std::string* find(std::uint32_t id) const {
        if (mSlots.empty()) {
            return nullptr;
        }
        const std::uint32_t mask = static_cast<std::uint32_t>(mSlots.size() - 1);
        for (std::uint32_t slot = home(id);; slot = (slot + 1) & mask) {
            const Slot& at = mSlots[slot];
            if (at.entry == 0) {
                return nullptr;
            }
            if (at.id == id) {
                return &mEntries[at.entry - 1].second;
            }
        }
    }

    const std::vector<Entry>& entries() const { return mEntries; }

private:
    struct Slot {
        std::uint32_t id;
        std::uint32_t entry;  // index into mEntries plus one; 0 marks a free slot
    };

    std::uint32_t home(std::uint32_t id) const {
        // Fibonacci hashing: the top bits of the product spread consecutive ids apart.
        return static_cast<std::uint32_t>(id * 2654435769u) >> mShift;
    }

    std::vector<Entry> mEntries;
    std::vector<Slot> mSlots;
    std::uint32_t mShift = 32;
};

}  // namespace com_valk::si::modular_protocol

#endif
