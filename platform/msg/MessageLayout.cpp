/**
 * @file
 * @brief A message's fields: adding them to its runs, growing its arrays and its index, and
 * listing them in order; making a dead message empty again.
 */
#include <algorithm>
#include <exception>
#include <new>

#include "MessageLayout.h"

void zin_msg_tag::growIndex(std::uint32_t count) {
    const Index::Size indexSize = Index::sizeFor(count, MIN_INDEX_SLOTS);
    if (indexSize.slots <= index.slotCount()) {
        return;
    }
    index.reset(indexSize);
    for (std::uint32_t r = 0; r < runCount; ++r) {
        const Run& run = runs[r];
        for (std::uint32_t offset = 0; offset < run.length; ++offset) {
            indexField(run.firstTag + offset, run.kind, run.firstPosition + offset);
        }
    }
}

void zin_msg_tag::indexField(std::uint32_t tag, zin_field_kind kind,
                             std::uint32_t position) noexcept {
    index.insert(Slot{tag, position + 1, kind});
}

bool zin_msg_tag::growValues(std::uint32_t count) noexcept {
    if (count <= capacity) {
        return true;
    }
    std::uint32_t* const grown = new (std::nothrow) std::uint32_t[count];
    if (grown == nullptr) {
        return false;
    }
    std::copy(values, values + size, grown);
    heapValues.reset(grown);
    values = grown;
    capacity = count;
    return true;
}

bool zin_msg_tag::growRuns(std::uint32_t count) noexcept {
    if (count <= runCapacity) {
        return true;
    }
    Run* const grown = new (std::nothrow) Run[count];
    if (grown == nullptr) {
        return false;
    }
    std::copy(runs, runs + runCount, grown);
    heapRuns.reset(grown);
    runs = grown;
    runCapacity = count;
    return true;
}

zin_field zin_msg_tag::fieldAt(std::uint32_t position) const noexcept {
    // Runs are in position order: the field's run is the last one starting at or before it.
    const Run* const first = runs;
    const Run* const after = std::upper_bound(
        first, first + runCount, position,
        [](std::uint32_t wanted, const Run& run) { return wanted < run.firstPosition; });
    const Run& run = *(after - 1);
    return zin_field{run.firstTag + (position - run.firstPosition), values[position], run.kind};
}

zin_result zin_msg_tag::add(std::uint32_t tag, zin_field_kind kind, std::uint32_t bits) noexcept {
    bool otherKind = false;
    if (find(tag, kind, otherKind) != nullptr) {
        return ZIN_E_DUPLICATE_TAG;
    }
    if (size >= MAX_FIELDS) {
        return ZIN_E_NO_MEMORY;
    }
    if (size == capacity && !growValues(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                2 * std::uint64_t{capacity}, MAX_FIELDS)))) {
        return ZIN_E_NO_MEMORY;
    }
    Run* const last = runCount == 0 ? nullptr : &runs[runCount - 1];
    const bool extendsLast =
        last != nullptr && last->kind == kind && tag == last->firstTag + last->length;
    if (!extendsLast && runCount == runCapacity && !growRuns(2 * runCapacity)) {
        return ZIN_E_NO_MEMORY;
    }
    try {
        if (!index.hasSlots()) {
            if (!extendsLast && runCount == INLINE_RUNS) {
                // Too many runs to search: from here on the message keeps a table. A grown index
                // describes the fields so far, so running out of memory leaves the message as it
                // was.
                growIndex(std::max(size + 1, capacity));
            }
        } else if (2 * (std::uint64_t{size} + 1) > index.slotCount()) {
            growIndex(size + 1);
        }
    } catch (const std::exception&) {
        return ZIN_E_NO_MEMORY;
    }
    if (extendsLast) {
        ++last->length;
    } else {
        runs[runCount++] = Run{tag, 1, size, kind};
    }
    values[size] = bits;
    const std::uint32_t position = size++;
    if (index.hasSlots()) {
        indexField(tag, kind, position);
    }
    updateExtendFree();
    return ZIN_NO_ERROR;
}

void zin_msg_tag::updateExtendFree() noexcept {
    extendFree = 0;
    if (index.hasSlots()) {
        return;  // the table answers the duplicate check in constant time
    }
    const Run& last = runs[runCount - 1];
    const std::uint32_t next = last.firstTag + last.length;
    std::uint32_t free = MAX_FIELDS;  // any bound: add() checks the size and the capacity
    for (std::uint32_t r = 0; r + 1 < runCount; ++r) {
        const Run& run = runs[r];
        if (run.kind != last.kind) {
            continue;
        }
        if (next - run.firstTag < run.length) {
            return;  // the next tag is taken: add() must refuse it
        }
        free = std::min(free, run.firstTag - next);  // tags until that run begins (wrapping)
    }
    extendFree = free;
}

zin_result zin_msg_tag::reserve(std::uint32_t count) noexcept {
    if (count > MAX_FIELDS) {
        return ZIN_E_NO_MEMORY;
    }
    if (!growValues(count)) {
        return ZIN_E_NO_MEMORY;
    }
    if (index.hasSlots()) {
        try {
            growIndex(count);
        } catch (const std::exception&) {
            return ZIN_E_NO_MEMORY;
        }
    }
    return ZIN_NO_ERROR;
}

void zin_msg_tag::clear(std::uint32_t code) noexcept {
    refs.store(1, std::memory_order_relaxed);
    command = code;
    result = ZIN_NO_ERROR;
    serverId = 0;
    serverInstance = 0;
    size = 0;
    runCount = 0;
    extendFree = 0;
    hint.store(0, std::memory_order_relaxed);
    runs[0] = Run{};  // the hint's run must exist and match nothing
}

void zin_msg_tag::shed(std::uint32_t keptValues) noexcept {
    if (capacity > keptValues && values != inlineValues) {
        heapValues.reset();
        values = inlineValues;
        capacity = INLINE_VALUES;
    }
    if (runs != inlineRuns) {
        heapRuns.reset();
        runs = inlineRuns;
        runCapacity = INLINE_RUNS;
    }
    index.release();
}
