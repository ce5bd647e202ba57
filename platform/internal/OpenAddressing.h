/**
 * @file
 * @brief A table of 32-bit keys by open addressing: linear probing over a power-of-two number of
 * slots, kept at most half full, keys spread by Fibonacci hashing.
 *
 * Private to the platform libraries: the message's field index and the translator's item names.
 * Header only, so that a lookup inlines into its caller; it never allocates, only reset() does.
 */
#ifndef PLATFORM_OPEN_ADDRESSING_H
#define PLATFORM_OPEN_ADDRESSING_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::detail {

/**
 * The slots of a table of @p Slot, a struct with a std::uint32_t `key` and a std::uint32_t
 * `entry` that is 0 in a free slot (its users keep an index plus one there); anything else a slot
 * carries is its user's. A key may be in several slots: firstOf() looks at each in turn.
 *
 * The user keeps the table at most half full (sizeFor()) and calls insert() and firstOf() only on
 * a table that has slots.
 */
template <typename Slot>
class OpenAddressingTable {
public:
    /**
     * The slots for @p count entries: the smallest power of two that is at least twice @p count,
     * at least @p minimum and at least 2, with its log2.
     */
    struct Size {
        std::uint64_t slots;
        unsigned log2;
    };
    static Size sizeFor(std::uint64_t count, std::uint64_t minimum) noexcept {
        Size size{2, 1};
        while (size.slots < minimum || size.slots < 2 * count) {
            size.slots *= 2;
            ++size.log2;
        }
        return size;
    }

    bool hasSlots() const noexcept { return !mSlots.empty(); }
    std::size_t slotCount() const noexcept { return mSlots.size(); }

    /** Drops every entry and makes @p size free slots; throws std::bad_alloc, then no change. */
    void reset(Size size) {
        std::vector<Slot> fresh(static_cast<std::size_t>(size.slots), Slot{});
        mSlots.swap(fresh);
        mShift = 32 - size.log2;
    }

    /** Drops every entry and frees the slots. */
    void release() noexcept {
        std::vector<Slot>().swap(mSlots);
        mShift = 32;
    }

    /** Puts @p slot into a free slot; the table has room for it. */
    void insert(const Slot& slot) noexcept {
        const std::uint32_t mask = static_cast<std::uint32_t>(mSlots.size() - 1);
        std::uint32_t at = home(slot.key);
        while (mSlots[at].entry != 0) {
            at = (at + 1) & mask;
        }
        mSlots[at] = slot;
    }

    /**
     * Hands each slot of @p key, in probe order, to @p answer (const Slot& -> a pointer) until it
     * answers with other than null; that answer, or null when the key has no slot left.
     */
    template <typename Answer>
    auto firstOf(std::uint32_t key, Answer&& answer) const noexcept
        -> decltype(answer(std::declval<const Slot&>())) {
        const std::uint32_t mask = static_cast<std::uint32_t>(mSlots.size() - 1);
        for (std::uint32_t at = home(key);; at = (at + 1) & mask) {
            const Slot& slot = mSlots[at];
            if (slot.entry == 0) {
                return nullptr;
            }
            if (slot.key == key) {
                if (const auto found = answer(slot)) {
                    return found;
                }
            }
        }
    }

private:
    /** Where @p key's probe starts: the upper bits of key * 2^32/phi spread consecutive keys. */
    std::uint32_t home(std::uint32_t key) const noexcept {
        return static_cast<std::uint32_t>(key * 0x9E3779B9u) >> mShift;
    }

    std::vector<Slot> mSlots;
    /** 32 - log2 of the slot count: home() keeps the upper bits of the product. */
    unsigned mShift = 32;
};

}  // namespace platform::detail

#endif
