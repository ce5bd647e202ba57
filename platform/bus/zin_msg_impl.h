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
#include <memory>
#include <vector>

#include "zin/zin_bus.h"
#include "zin/zin_msg_ext.h"

/**
 * A message: header values, the fields in the order they were added, and a way to find them by
 * tag.
 *
 * The fields live in the message itself up to kInlineFields (one allocation for a whole short
 * message), beyond that in one array that doubles, or is sized once by reserve().
 *
 * Lookup is by runs first: the protocol stores its lists under base + i, so a message is a few
 * runs of consecutive tags of one kind (item id, id count, ids, value count, values). While a
 * message has at most kMaxRuns runs, a lookup checks each run's tag range: constant time, no
 * index to build or allocate, and the fields of a run are read in order. A message with more runs
 * gets an open-addressing table instead (linear probing, power-of-two capacity, load at most one
 * half), built once from the fields and kept up from then on; each slot keeps the tag beside the
 * position, and tags are spread by Fibonacci hashing (the upper bits of tag * 2^32/phi).
 *
 * A message is written by one thread; once it is no longer modified, any number of threads may
 * read it at the same time. Only the reference count is shared mutable state.
 */
struct zin_msg_tag {
    explicit zin_msg_tag(std::uint32_t code) : command(code) {}

    zin_msg_tag(const zin_msg_tag&) = delete;
    zin_msg_tag& operator=(const zin_msg_tag&) = delete;

    /** Fields kept in the message itself. */
    static constexpr std::uint32_t kInlineFields = 16;
    /** Runs of consecutive tags that are searched before a table is built. */
    static constexpr std::uint32_t kMaxRuns = 8;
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
            // Last run first: the long value list of an item is its last run.
            for (std::uint32_t r = runCount; r-- > 0;) {
                const Run& run = runs[r];
                const std::uint32_t offset = tag - run.firstTag;  // wraps far out below the run
                if (offset < run.length) {
                    const zin_field& field = data[run.firstPosition + offset];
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
                const zin_field& field = data[entry.position - 1];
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

    /** Makes room for @p count fields. */
    zin_result reserve(std::uint32_t count) noexcept;

    /** Consecutive tags firstTag ... firstTag + length - 1, of one kind, at consecutive positions.
     */
    struct Run {
        std::uint32_t firstTag;
        std::uint32_t length;
        std::uint32_t firstPosition;
    };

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
    /** Makes the field array hold @p count fields; false (and no change) when memory is out. */
    bool growFields(std::uint32_t count) noexcept;

    std::atomic<std::uint32_t> refs{1};
    std::uint32_t command;
    zin_result result = ZIN_NO_ERROR;
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;

    /** The fields in the order added: inlineFields or heapFields. */
    zin_field* data = inlineFields;
    std::uint32_t size = 0;
    std::uint32_t capacity = kInlineFields;
    std::unique_ptr<zin_field[]> heapFields;
    zin_field inlineFields[kInlineFields];

    /** The runs while the index is empty; runs[runCount - 1] is the one the last field is in. */
    std::uint32_t runCount = 0;
    Run runs[kMaxRuns];

    std::vector<Slot> index;
    /** 32 - log2(index.size()): hash() keeps the upper bits of the product. */
    unsigned shift = 32;
};

#endif
