/**
 * @file
 * @brief Bus messages: creation, sharing, and fields by tag.
 */
#include <algorithm>
#include <exception>
#include <new>

#include "zin_msg_impl.h"
#include "zin_msg_pool.h"

namespace {

// Table size and its logarithm travel together because growIndex() needs both: the capacity for
// the slots, the logarithm for the hash shift.
struct IndexSize {
    std::uint32_t capacity;
    unsigned log2;
};

/** The smallest power of two that is at least twice @p count (at least 16), and its log2. */
IndexSize indexSizeFor(std::uint32_t count) {
    IndexSize indexSize{16, 4};
    // The product is formed in 64 bits so that a large count cannot wrap and end the loop early.
    // Example: count 8 stays at 16 slots (log2 4), count 9 needs 18 and gets 32 (log2 5).
    while (indexSize.capacity < 2 * std::uint64_t{count}) {
        indexSize.capacity *= 2;
        ++indexSize.log2;
    }
    return indexSize;
}

zin_result addField(zin_msg_tag* msg, zin_field_kind kind, std::uint32_t bits, std::uint32_t tag) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    // appendToLastRun() is the short way for a tag that continues the last run; when it declines,
    // add() does the full duplicate check and any growth.
    return msg->appendToLastRun(tag, kind, bits) ? ZIN_NO_ERROR : msg->add(tag, kind, bits);
}

/** Adds values[i] under firstTag + i in order: the first add of a run searches, the rest of the
 * run is copied while appendableToLastRun() allows. */
template <typename T>
zin_result addList(zin_msg_tag* msg, zin_field_kind kind, const T* values, std::uint32_t count,
                   std::uint32_t firstTag) {
    // A null list is accepted when count is 0; the call then adds nothing and succeeds.
    if (msg == nullptr || (values == nullptr && count != 0)) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    // The sum is 64-bit so that size + count cannot wrap past the limit. The result of reserve()
    // is ignored because add() grows the array on demand and reports the failure itself.
    if (std::uint64_t{msg->size} + count <= zin_msg_tag::kMaxFields) {
        msg->reserve(msg->size + count);  // else the adds below grow the array, or fail
    }
    std::uint32_t i = 0;
    while (i < count) {
        const std::uint32_t tag = firstTag + i;
        const std::uint32_t inRow = std::min(msg->appendableToLastRun(tag, kind), count - i);
        if (inRow != 0) {
            msg->appendToLastRun(values + i, inRow);
            i += inRow;
            continue;
        }
        // The cast keeps the bit pattern of negative values: -1 is stored as 0xFFFFFFFF and
        // getField() casts it back to -1.
        const zin_result added = msg->add(tag, kind, static_cast<std::uint32_t>(values[i]));
        // There is no rollback: if the fourth value meets a duplicate tag, the first three stay in
        // the message.
        if (added != ZIN_NO_ERROR) {
            return added;
        }
        ++i;
    }
    return ZIN_NO_ERROR;
}

// A field is matched by tag and kind together. ZIN_E_WRONG_KIND means the tag exists only under
// another kind; in both error cases the caller's value is left untouched.
template <typename T>
zin_result getField(const zin_msg_tag* msg, T* value, zin_field_kind kind, std::uint32_t tag) {
    if (msg == nullptr || value == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    bool otherKind = false;
    const std::uint32_t* const bits = msg->find(tag, kind, otherKind);
    if (bits == nullptr) {
        return otherKind ? ZIN_E_WRONG_KIND : ZIN_E_NO_SUCH_FIELD;
    }
    *value = static_cast<T>(*bits);
    return ZIN_NO_ERROR;
}

}  // namespace

void zin_msg_tag::growIndex(std::uint32_t count) {
    const IndexSize indexSize = indexSizeFor(count);
    if (indexSize.capacity <= index.size()) {
        return;
    }
    // This allocation is the only step that can throw, and it comes before any member changes, so
    // a failure leaves the old table in use.
    std::vector<Slot> grown(indexSize.capacity, Slot{0, 0, ZIN_KIND_UBYTE});
    index.swap(grown);
    // shift must be set before the loop, because indexField() hashes with it. Example: count 17
    // gives 64 slots, log2 6 and shift 26, so a hash is 0 to 63.
    shift = 32 - indexSize.log2;
    // The table is refilled from the runs, not from the old slots, which is why add() keeps the
    // runs up to date even once a table exists.
    for (std::uint32_t r = 0; r < runCount; ++r) {
        const Run& run = runs[r];
        for (std::uint32_t offset = 0; offset < run.length; ++offset) {
            indexField(run.firstTag + offset, run.kind, run.firstPosition + offset);
        }
    }
}

// Does not look for duplicates; add() has done that. The probe ends only at an empty slot, so
// callers must keep the table at most half full.
void zin_msg_tag::indexField(std::uint32_t tag, zin_field_kind kind,
                             std::uint32_t position) noexcept {
    const std::uint32_t mask = static_cast<std::uint32_t>(index.size() - 1);
    std::uint32_t slot = hash(tag);
    while (index[slot].position != 0) {
        slot = (slot + 1) & mask;
    }
    // Positions are stored plus one because 0 marks an empty slot: the field at position 0 is
    // stored as 1.
    index[slot] = Slot{tag, position + 1, kind};
}

bool zin_msg_tag::growValues(std::uint32_t count) noexcept {
    if (count <= capacity) {
        return true;
    }
    std::uint32_t* const grown = new (std::nothrow) std::uint32_t[count];
    if (grown == nullptr) {
        return false;
    }
    // Copy before reset(): values may point into the array that heapValues is about to free.
    std::copy(values, values + size, grown);
    heapValues.reset(grown);
    values = grown;
    capacity = count;
    return true;
}

// Works like growValues(): on failure nothing changes, on success pointers into the old run array
// are no longer valid.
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
    // Needs position < size. With runs starting at positions 0, 3 and 10, position 5 finds the run
    // at 10; the one before it starts at 3, so the tag is its firstTag + 2.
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
    if (size >= kMaxFields) {
        return ZIN_E_NO_MEMORY;
    }
    // Doubling is capped at kMaxFields, and since size is below that limit here, the new array
    // always has room for one more.
    if (size == capacity && !growValues(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                2 * std::uint64_t{capacity}, kMaxFields)))) {
        return ZIN_E_NO_MEMORY;
    }
    Run* const last = runCount == 0 ? nullptr : &runs[runCount - 1];
    const bool extendsLast =
        last != nullptr && last->kind == kind && tag == last->firstTag + last->length;
    // growRuns() may free the array that last points into. That does no harm, as it runs only when
    // extendsLast is false, and last is not used after that.
    if (!extendsLast && runCount == runCapacity && !growRuns(2 * runCapacity)) {
        return ZIN_E_NO_MEMORY;
    }
    try {
        if (index.empty()) {
            if (!extendsLast && runCount == kInlineRuns) {
                // Too many runs to search: from here on the message keeps a table. A grown index
                // describes the fields so far, so running out of memory leaves the message as it
                // was.
                growIndex(std::max(size + 1, capacity));
            }
        } else if (2 * (std::uint64_t{size} + 1) > index.size()) {
            growIndex(size + 1);
        }
    } catch (const std::exception&) {
        return ZIN_E_NO_MEMORY;
    }
    // Everything that can fail is done by now; from here on the message changes and must reach a
    // consistent state.
    if (extendsLast) {
        ++last->length;
    } else {
        runs[runCount++] = Run{tag, 1, size, kind};
    }
    values[size] = bits;
    const std::uint32_t position = size++;
    // A growIndex() above covered only the earlier fields, as the runs did not yet include this
    // one, so it is entered here exactly once.
    if (!index.empty()) {
        indexField(tag, kind, position);
    }
    updateExtendFree();
    return ZIN_NO_ERROR;
}

// Works out how many tags after the last run can be appended without a duplicate search. Needs at
// least one run, and must follow each change to the runs or the table.
void zin_msg_tag::updateExtendFree() noexcept {
    extendFree = 0;
    if (!index.empty()) {
        return;  // the table answers the duplicate check in constant time
    }
    const Run& last = runs[runCount - 1];
    const std::uint32_t next = last.firstTag + last.length;
    std::uint32_t free = kMaxFields;  // any bound: add() checks the size and the capacity
    for (std::uint32_t r = 0; r + 1 < runCount; ++r) {
        const Run& run = runs[r];
        if (run.kind != last.kind) {
            continue;
        }
        // Unsigned wrapping makes this one range test. With next 60, a run 100 to 103 gives a huge
        // difference and passes, and the line below sets free to 40; at next 100 the difference is
        // 0 and appending stops.
        if (next - run.firstTag < run.length) {
            return;  // the next tag is taken: add() must refuse it
        }
        free = std::min(free, run.firstTag - next);  // tags until that run begins (wrapping)
    }
    extendFree = free;
}

zin_result zin_msg_tag::reserve(std::uint32_t count) noexcept {
    if (count > kMaxFields) {
        return ZIN_E_NO_MEMORY;
    }
    if (!growValues(count)) {
        return ZIN_E_NO_MEMORY;
    }
    // A message still searched by runs gets no table here; add() builds one when the runs outgrow
    // their inline space. If growing the table fails, the larger value array stays and the fields
    // are unaffected.
    if (!index.empty()) {
        try {
            growIndex(count);
        } catch (const std::exception&) {
            return ZIN_E_NO_MEMORY;
        }
    }
    return ZIN_NO_ERROR;
}

// Resets a recycled message for a new owner with one reference. It does not touch the table, so
// shed() must have emptied it before; a value array kept by shed() is reused with its capacity.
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

// Leaves size and runCount as they were although the storage may be gone, so the fields must not
// be read until clear() has run.
void zin_msg_tag::shed(std::uint32_t keptValues) noexcept {
    if (capacity > keptValues && values != inlineValues) {
        heapValues.reset();
        values = inlineValues;
        capacity = kInlineValues;
    }
    if (runs != inlineRuns) {
        heapRuns.reset();
        runs = inlineRuns;
        runCapacity = kInlineRuns;
    }
    // Swapping with an empty vector releases the memory, which index.clear() would not. An empty
    // index also switches the message back to searching by runs.
    std::vector<Slot>().swap(index);
    shift = 32;
}

extern "C" {

zin_result zin_msg_create(zin_msg_tag** msg, uint32_t code) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    // A recycled message has been through clear(), so the caller gets one reference either way.
    // When creation fails, the caller's pointer is not written.
    if (zin_msg_tag* const kept = zin::detail::takeRecycled(code)) {
        *msg = kept;
        return ZIN_NO_ERROR;
    }
    zin_msg_tag* const created = new (std::nothrow) zin_msg_tag(code);
    if (created == nullptr) {
        return ZIN_E_NO_MEMORY;
    }
    *msg = created;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_release(zin_msg_tag* msg) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    // acq_rel: the holder that frees must see every other holder's reads finished.
    if (msg->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Deletes directly instead of keeping the message for reuse; that takes
        // zin_msg_release_retire() and zin_msg_recycle().
        delete msg;
    }
    return ZIN_NO_ERROR;
}

zin_result zin_msg_retain(zin_msg_tag* msg) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    // Relaxed is enough: the caller must already hold a reference, so the count cannot reach zero
    // meanwhile, and no other data is ordered by this step.
    msg->refs.fetch_add(1, std::memory_order_relaxed);
    return ZIN_NO_ERROR;
}

uint32_t zin_msg_ref_count(const zin_msg_tag* msg) {
    return msg == nullptr ? 0 : msg->refs.load(std::memory_order_acquire);
}

zin_result zin_msg_get_result(const zin_msg_tag* msg) {
    // A null message and a message whose stored result is ZIN_E_INVALID_ARGUMENT look the same to
    // the caller.
    return msg == nullptr ? ZIN_E_INVALID_ARGUMENT : msg->result;
}

zin_result zin_msg_set_result(zin_msg_tag* msg, zin_result result) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    msg->result = result;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_get_command(const zin_msg_tag* msg, uint32_t* command) {
    if (msg == nullptr || command == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    *command = msg->command;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_get_source(const zin_msg_tag* msg, uint16_t* serverId,
                              uint16_t* serverInstance) {
    if (msg == nullptr || serverId == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    *serverId = msg->serverId;
    // The instance is optional: a caller that needs only the server id may pass null here, but not
    // for serverId.
    if (serverInstance != nullptr) {
        *serverInstance = msg->serverInstance;
    }
    return ZIN_NO_ERROR;
}

zin_result zin_msg_set_source(zin_msg_tag* msg, uint16_t serverId, uint16_t serverInstance) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    msg->serverId = serverId;
    msg->serverInstance = serverInstance;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_add_ubyte(zin_msg_tag* msg, uint8_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_UBYTE, value, tag);
}

zin_result zin_msg_add_uword(zin_msg_tag* msg, uint16_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_UWORD, value, tag);
}

zin_result zin_msg_add_udword(zin_msg_tag* msg, uint32_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_UDWORD, value, tag);
}

zin_result zin_msg_add_dword(zin_msg_tag* msg, int32_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_DWORD, static_cast<uint32_t>(value), tag);
}

zin_result zin_msg_get_ubyte(const zin_msg_tag* msg, uint8_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_UBYTE, tag);
}

zin_result zin_msg_get_uword(const zin_msg_tag* msg, uint16_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_UWORD, tag);
}

zin_result zin_msg_get_udword(const zin_msg_tag* msg, uint32_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_UDWORD, tag);
}

zin_result zin_msg_get_dword(const zin_msg_tag* msg, int32_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_DWORD, tag);
}

zin_result zin_msg_add_uword_list(zin_msg_tag* msg, const uint16_t* values, uint32_t count,
                                  uint32_t firstTag) {
    return addList(msg, ZIN_KIND_UWORD, values, count, firstTag);
}

zin_result zin_msg_add_dword_list(zin_msg_tag* msg, const int32_t* values, uint32_t count,
                                  uint32_t firstTag) {
    return addList(msg, ZIN_KIND_DWORD, values, count, firstTag);
}

uint32_t zin_msg_field_count(const zin_msg_tag* msg) {
    return msg == nullptr ? 0 : msg->size;
}

zin_result zin_msg_field_at(const zin_msg_tag* msg, uint32_t index, zin_field* field) {
    // Valid positions are 0 to size - 1 in the order of adding, so an empty message refuses every
    // index.
    if (msg == nullptr || field == nullptr || index >= msg->size) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    *field = msg->fieldAt(index);
    return ZIN_NO_ERROR;
}

zin_result zin_msg_reserve(zin_msg_tag* msg, uint32_t fields) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    return msg->reserve(fields);
}

}  // extern "C"
