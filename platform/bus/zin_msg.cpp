/**
 * @file
 * @brief Bus messages: creation, sharing, and fields by tag.
 */
#include <algorithm>
#include <exception>
#include <new>

#include "zin_msg_impl.h"

namespace {

struct IndexSize {
    std::uint32_t capacity;
    unsigned log2;
};

/** The smallest power of two that is at least twice @p count (at least 16), and its log2. */
IndexSize indexSizeFor(std::uint32_t count) {
    IndexSize indexSize{16, 4};
    while (indexSize.capacity < 2 * std::uint64_t{count}) {
        indexSize.capacity *= 2;
        ++indexSize.log2;
    }
    return indexSize;
}

zin_result addField(zin_msg_tag* msg, zin_field_kind kind, std::uint32_t bits, std::uint32_t tag) {
    return msg == nullptr ? ZIN_E_INVALID_ARGUMENT : msg->add(tag, kind, bits);
}

template <typename T>
zin_result getField(const zin_msg_tag* msg, T* value, zin_field_kind kind, std::uint32_t tag) {
    if (msg == nullptr || value == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    bool otherKind = false;
    const zin_field* field = msg->find(tag, kind, otherKind);
    if (field == nullptr) {
        return otherKind ? ZIN_E_WRONG_KIND : ZIN_E_NO_SUCH_FIELD;
    }
    *value = static_cast<T>(field->bits);
    return ZIN_NO_ERROR;
}

}  // namespace

void zin_msg_tag::growIndex(std::uint32_t count) {
    const IndexSize indexSize = indexSizeFor(count);
    if (indexSize.capacity <= index.size()) {
        return;
    }
    std::vector<Slot> grown(indexSize.capacity, Slot{0, 0});
    const unsigned grownShift = 32 - indexSize.log2;
    const std::uint32_t mask = indexSize.capacity - 1;
    for (std::uint32_t position = 0; position < size; ++position) {
        const std::uint32_t tag = data[position].tag;
        std::uint32_t slot = hashWith(tag, grownShift);
        while (grown[slot].position != 0) {
            slot = (slot + 1) & mask;
        }
        grown[slot] = Slot{tag, position + 1};
    }
    index.swap(grown);
    shift = grownShift;
}

bool zin_msg_tag::growFields(std::uint32_t count) noexcept {
    if (count <= capacity) {
        return true;
    }
    zin_field* const grown = new (std::nothrow) zin_field[count];
    if (grown == nullptr) {
        return false;
    }
    std::copy(data, data + size, grown);
    heapFields.reset(grown);
    data = grown;
    capacity = count;
    return true;
}

zin_result zin_msg_tag::add(std::uint32_t tag, zin_field_kind kind, std::uint32_t bits) noexcept {
    bool otherKind = false;
    if (find(tag, kind, otherKind) != nullptr) {
        return ZIN_E_DUPLICATE_TAG;
    }
    if (size >= kMaxFields) {
        return ZIN_E_NO_MEMORY;
    }
    if (size == capacity && !growFields(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                2 * std::uint64_t{capacity}, kMaxFields)))) {
        return ZIN_E_NO_MEMORY;
    }
    if (index.empty()) {
        Run* const last = runCount == 0 ? nullptr : &runs[runCount - 1];
        if (last != nullptr && data[size - 1].kind == kind &&
            tag == last->firstTag + last->length) {
            ++last->length;
        } else if (runCount < kMaxRuns) {
            runs[runCount++] = Run{tag, 1, size};
        } else {
            // Too many runs to search: from here on the message keeps a table. A grown index
            // describes the fields so far, so running out of memory leaves the message as it was.
            try {
                growIndex(std::max(size + 1, capacity));
            } catch (const std::exception&) {
                return ZIN_E_NO_MEMORY;
            }
        }
    } else if (2 * (std::uint64_t{size} + 1) > index.size()) {
        try {
            growIndex(size + 1);
        } catch (const std::exception&) {
            return ZIN_E_NO_MEMORY;
        }
    }
    data[size] = zin_field{tag, bits, kind};
    const std::uint32_t position = size++;
    if (!index.empty()) {
        const std::uint32_t mask = static_cast<std::uint32_t>(index.size() - 1);
        std::uint32_t slot = hash(tag);
        while (index[slot].position != 0) {
            slot = (slot + 1) & mask;
        }
        index[slot] = Slot{tag, position + 1};
    }
    return ZIN_NO_ERROR;
}

zin_result zin_msg_tag::reserve(std::uint32_t count) noexcept {
    if (count > kMaxFields) {
        return ZIN_E_NO_MEMORY;
    }
    if (!growFields(count)) {
        return ZIN_E_NO_MEMORY;
    }
    if (!index.empty()) {
        try {
            growIndex(count);
        } catch (const std::exception&) {
            return ZIN_E_NO_MEMORY;
        }
    }
    return ZIN_NO_ERROR;
}

extern "C" {

zin_result zin_msg_create(zin_msg_tag** msg, uint32_t code) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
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
        delete msg;
    }
    return ZIN_NO_ERROR;
}

zin_result zin_msg_retain(zin_msg_tag* msg) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    msg->refs.fetch_add(1, std::memory_order_relaxed);
    return ZIN_NO_ERROR;
}

uint32_t zin_msg_ref_count(const zin_msg_tag* msg) {
    return msg == nullptr ? 0 : msg->refs.load(std::memory_order_acquire);
}

zin_result zin_msg_get_result(const zin_msg_tag* msg) {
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

uint32_t zin_msg_field_count(const zin_msg_tag* msg) {
    return msg == nullptr ? 0 : msg->size;
}

zin_result zin_msg_field_at(const zin_msg_tag* msg, uint32_t index, zin_field* field) {
    if (msg == nullptr || field == nullptr || index >= msg->size) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    *field = msg->data[index];
    return ZIN_NO_ERROR;
}

zin_result zin_msg_reserve(zin_msg_tag* msg, uint32_t fields) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    return msg->reserve(fields);
}

}  // extern "C"
