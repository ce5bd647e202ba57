/**
 * @file
 * @brief The layout of a bus message and the lookup of its fields by tag.
 *
 * Private to the message library: the bus and its clients see zin_msg_tag as an opaque type and
 * reach a message only through the zin_msg_* functions.
 */
#ifndef ZIN_MESSAGE_LAYOUT_H
#define ZIN_MESSAGE_LAYOUT_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "OpenAddressing.h"
#include "zin/zin_msg.h"
#include "zin/zin_msg_ext.h"

/**
 * A message: header values, the fields' values in the order they were added, and the runs that
 * give each value its tag and kind.
 *
 * The protocol stores its lists under base + i, so a message is a few runs of consecutive tags of
 * one kind (item id, id count, ids, value count, values). The message keeps only the 32-bit
 * values, one after another, and per run its first tag, length, first position and kind: a field
 * at position p of a run has tag firstTag + (p - firstPosition). A 1 KiB item is then about 1 KiB
 * of memory instead of 3, and that memory is written on one thread and read on another.
 *
 * Values live in the message itself up to INLINE_VALUES (one allocation for a whole short
 * message), beyond that in one array that doubles, or is sized once by reserve(). Runs likewise
 * up to INLINE_RUNS.
 *
 * Lookup: a lookup tries the run the previous lookup hit (the fields of a list are read in
 * order). Then, while a message has at most INLINE_RUNS runs, each run's tag range: constant time,
 * no index to build or allocate. A message with more runs gets an open-addressing table instead
 * (OpenAddressing.h: linear probing, at most half full, Fibonacci hashing), built once from the
 * runs and kept up from then on; each slot keeps the tag and kind beside the position.
 *
 * A message is written by one thread; once it is no longer modified, any number of threads may
 * read it at the same time. Shared mutable state: the reference count and the lookup hint (a
 * relaxed atomic; the index of any run, or 0, is a correct hint).
 */
struct zin_msg_tag {
    explicit zin_msg_tag(std::uint32_t code) : command(code) {}

    zin_msg_tag(const zin_msg_tag&) = delete;
    zin_msg_tag& operator=(const zin_msg_tag&) = delete;

    /** Values kept in the message itself. */
    static constexpr std::uint32_t INLINE_VALUES = 16;
    /** Runs kept in the message itself, and searched before a table is built. */
    static constexpr std::uint32_t INLINE_RUNS = 8;
    /** The most fields a message holds; keeps the index capacity within 32 bits. */
    static constexpr std::uint32_t MAX_FIELDS = std::uint32_t{1} << 28;

    /** Consecutive tags firstTag ... firstTag + length - 1, of one kind, at consecutive positions.
     */
    struct Run {
        std::uint32_t firstTag;
        std::uint32_t length;
        std::uint32_t firstPosition;
        zin_field_kind kind;
    };

    /** One slot of the index: entry 0 marks a free slot, else the field is at position entry - 1.
     */
    struct Slot {
        std::uint32_t key;  // the field's tag
        std::uint32_t entry;
        zin_field_kind kind;
    };
    using Index = platform::detail::OpenAddressingTable<Slot>;
    /** The fewest slots an index has. */
    static constexpr std::uint32_t MIN_INDEX_SLOTS = 16;

    /**
     * The value of the field of @p kind under @p tag, or null; then @p otherKind tells whether the
     * tag holds a field of another kind. Does not allocate.
     *
     * A field is named by its tag and its kind together: the protocol's indexed tags (base + i)
     * can reach a tag of another kind, as value 65356 of a list reaches the item id's tag, and
     * both fields must travel.
     */
    const std::uint32_t* find(std::uint32_t tag, zin_field_kind kind,
                              bool& otherKind) const noexcept {
        otherKind = false;
        // The run of the previous lookup first: a list's fields are read one after another.
        // runs[hint] always exists (runs[0] starts empty), and a table keeps its runs too.
        const std::uint32_t hinted = hint.load(std::memory_order_relaxed);
        const Run& likely = runs[hinted];
        const std::uint32_t likelyOffset = tag - likely.firstTag;  // wraps far out below the run
        if (likelyOffset < likely.length && likely.kind == kind) {
            return &values[likely.firstPosition + likelyOffset];
        }
        if (!index.hasSlots()) {
            // Then last run first: the long value list of an item is its last run.
            for (std::uint32_t r = runCount; r-- > 0;) {
                const Run& run = runs[r];
                const std::uint32_t offset = tag - run.firstTag;
                if (offset < run.length) {
                    if (run.kind == kind) {
                        if (r != hinted) {
                            hint.store(r, std::memory_order_relaxed);
                        }
                        return &values[run.firstPosition + offset];
                    }
                    otherKind = true;
                }
            }
            return nullptr;
        }
        return index.firstOf(tag,
                             [this, kind, &otherKind](const Slot& slot) -> const std::uint32_t* {
                                 if (slot.kind == kind) {
                                     return &values[slot.entry - 1];
                                 }
                                 otherKind = true;
                                 return nullptr;
                             });
    }

    /**
     * Appends the field when it continues the last run and cannot be a duplicate (extendFree
     * says so) and there is room: the common add of a list's next entry, without a search.
     * False: nothing changed, add() must do it.
     */
    bool appendToLastRun(std::uint32_t tag, zin_field_kind kind, std::uint32_t bits) noexcept {
        if (extendFree == 0 || size == capacity) {
            return false;
        }
        Run& last = runs[runCount - 1];  // extendFree != 0 only once there is a run
        if (last.kind != kind || tag != last.firstTag + last.length) {
            return false;
        }
        values[size++] = bits;
        ++last.length;
        --extendFree;
        return true;
    }

    /** How many fields from @p tag on appendToLastRun() would take in a row (0: none). */
    std::uint32_t appendableToLastRun(std::uint32_t tag, zin_field_kind kind) const noexcept {
        if (extendFree == 0 || size == capacity) {
            return 0;
        }
        const Run& last = runs[runCount - 1];
        if (last.kind != kind || tag != last.firstTag + last.length) {
            return 0;
        }
        return std::min(extendFree, capacity - size);
    }

    /** Appends @p count values to the last run; appendableToLastRun() allowed at least that many.
     */
    template <typename T>
    void appendToLastRun(const T* added, std::uint32_t count) noexcept {
        std::uint32_t* const out = values + size;
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = static_cast<std::uint32_t>(added[i]);
        }
        size += count;
        runs[runCount - 1].length += count;
        extendFree -= count;
    }

    /** The field at @p position (below size), with its tag and kind taken from its run. */
    zin_field fieldAt(std::uint32_t position) const noexcept;

    /** Appends a field; ZIN_E_DUPLICATE_TAG (the tag holds that kind already) or ZIN_E_NO_MEMORY
     * leave the message unchanged. */
    zin_result add(std::uint32_t tag, zin_field_kind kind, std::uint32_t bits) noexcept;

    /** Makes room for @p count fields. */
    zin_result reserve(std::uint32_t count) noexcept;

    /**
     * Makes a dead message an empty one with the command @p code and one holder, as a new one.
     * The value array stays (its contents are stale), so a message of the same shape fills it
     * again without allocating.
     */
    void clear(std::uint32_t code) noexcept;
    /** Frees the storage that a kept dead message should not hold on to: a value array above
     * @p keptValues values, a run array, a table. */
    void shed(std::uint32_t keptValues) noexcept;

    /** Rebuilds the index with room for @p count fields; throws std::bad_alloc, then no change. */
    void growIndex(std::uint32_t count);
    /** Puts the field at @p position into the index, which has room for it. */
    void indexField(std::uint32_t tag, zin_field_kind kind, std::uint32_t position) noexcept;
    /** Recomputes extendFree after the last run changed. */
    void updateExtendFree() noexcept;
    /** Makes the value array hold @p count values; false (and no change) when memory is out. */
    bool growValues(std::uint32_t count) noexcept;
    /** Makes the run array hold @p count runs; false (and no change) when memory is out. */
    bool growRuns(std::uint32_t count) noexcept;

    std::atomic<std::uint32_t> refs{1};
    std::uint32_t command;
    zin_result result = ZIN_NO_ERROR;
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;

    /** The values in the order added: inlineValues or heapValues. */
    std::uint32_t* values = inlineValues;
    std::uint32_t size = 0;
    std::uint32_t capacity = INLINE_VALUES;

    /** The runs in the order added: inlineRuns or heapRuns; the last field is in the last run. */
    Run* runs = inlineRuns;
    std::uint32_t runCount = 0;
    std::uint32_t runCapacity = INLINE_RUNS;
    /**
     * How many more tags the last run can take before it reaches a run of its kind: that many
     * appends need no duplicate search. Kept 0 once the message has a table.
     */
    std::uint32_t extendFree = 0;
    /** The run the last lookup hit. */
    mutable std::atomic<std::uint32_t> hint{0};

    std::unique_ptr<std::uint32_t[]> heapValues;
    std::unique_ptr<Run[]> heapRuns;
    /** The table of a message with more than INLINE_RUNS runs; no slots until then. */
    Index index;

    std::uint32_t inlineValues[INLINE_VALUES];
    Run inlineRuns[INLINE_RUNS] = {};
};

#endif
