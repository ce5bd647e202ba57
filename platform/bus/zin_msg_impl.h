/**
 * @file
 * @brief The layout of a bus message, shared by the message functions and the bus itself.
 *
 * Private to the bus library: clients see zin_msg_tag as an opaque type.
 */
#ifndef ZIN_MSG_IMPL_H
#define ZIN_MSG_IMPL_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "zin/zin_bus.h"
#include "zin/zin_msg_ext.h"

/**
 * A message: header values, the fields in the order they were added, and an index by tag.
 *
 * Up to kLinearFields fields a scan of the field list is the fastest lookup, so no index is kept.
 * Past that, an open-addressing table (linear probing, power-of-two capacity, load at most one
 * half) maps a tag to its position. Each slot keeps the tag beside the position, so a probe does
 * not have to visit the field list until it has found the field. Tags are spread by Fibonacci
 * hashing: the upper bits of tag * 2^32/phi, which scatters runs of sequential tags (the id and
 * value lists are stored under base + i) instead of filling neighbouring slots.
 *
 * A message is written by one thread; once it is no longer modified, any number of threads may
 * read it at the same time. Only the reference count is shared mutable state.
 */
struct zin_msg_tag {
    explicit zin_msg_tag(std::uint32_t code) : command(code) {}

    zin_msg_tag(const zin_msg_tag&) = delete;
    zin_msg_tag& operator=(const zin_msg_tag&) = delete;

    /** Lists at most this long are scanned; a longer one is indexed. */
    static constexpr std::uint32_t kLinearFields = 8;
    /** The most fields a message holds; keeps the index capacity within 32 bits. */
    static constexpr std::uint32_t kMaxFields = std::uint32_t{1} << 28;

    /**
     * The field of @p kind under @p tag, or null; then @p otherKind tells whether the tag holds a
     * field of another kind. Does not allocate.
     *
     * A field is named by its tag and its kind together: the protocol's indexed tags (base + i)
     * can reach a tag of another kind, as value 65356 of a list reaches the item id's tag, and
     * both fields must travel.
     */
    const zin_field* find(std::uint32_t tag, zin_field_kind kind, bool& otherKind) const noexcept {
        otherKind = false;
        if (index.empty()) {
            for (const zin_field& field : fields) {
                if (field.tag == tag) {
                    if (field.kind == kind) {
                        return &field;
                    }
                    otherKind = true;
                }
            }
            return nullptr;
        }
        const std::uint32_t mask = static_cast<std::uint32_t>(index.size() - 1);
        for (std::uint32_t slot = hash(tag);; slot = (slot + 1) & mask) {
            const Slot& entry = index[slot];
            if (entry.position == 0) {
                return nullptr;
            }
            if (entry.tag == tag) {
                const zin_field& field = fields[entry.position - 1];
                if (field.kind == kind) {
                    return &field;
                }
                otherKind = true;
            }
        }
    }

    /** Appends a field; ZIN_E_DUPLICATE_TAG (the tag holds that kind already) or ZIN_E_NO_MEMORY
     * leave the message unchanged. */
    zin_result add(std::uint32_t tag, zin_field_kind kind, std::uint32_t bits) noexcept;

    /** Makes room for @p count fields in the list and the index. */
    zin_result reserve(std::uint32_t count) noexcept;

    /** One slot of the index: position 0 marks an empty slot, else the field is at position - 1. */
    struct Slot {
        std::uint32_t tag;
        std::uint32_t position;
    };

    static std::uint32_t hashWith(std::uint32_t tag, unsigned dropped) noexcept {
        return static_cast<std::uint32_t>(tag * 0x9E3779B9u) >> dropped;
    }
    std::uint32_t hash(std::uint32_t tag) const noexcept { return hashWith(tag, shift); }

    /** Rebuilds the index with room for @p count fields; throws std::bad_alloc, then no change. */
    void growIndex(std::uint32_t count);

    std::atomic<std::uint32_t> refs{1};
    std::uint32_t command;
    zin_result result = ZIN_NO_ERROR;
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;
    std::vector<zin_field> fields;
    std::vector<Slot> index;
    /** 32 - log2(index.size()): hash() keeps the upper bits of the product. */
    unsigned shift = 32;
};

#endif
