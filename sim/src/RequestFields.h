// A request's fields, listed once, looked up by tag and kind as the message's own lookup would.
#ifndef EI_SIM_SRC_REQUEST_FIELDS_H
#define EI_SIM_SRC_REQUEST_FIELDS_H

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zin/zin_msg_ext.h"

namespace ei::sim::detail {

/**
 * Looks fields up in the list that the module records, so that a request is decoded once. A
 * message holds each (tag, kind) once. Fields read in the order they were added (the client's
 * order) are found next to the previous one, without allocating; any other order builds an index
 * once, so a request of any order is read in linear time.
 */
class RequestFields {
public:
    explicit RequestFields(const std::vector<zin_field>& fields) : mFields(fields) {}

    /** The value's 32 bits of the field (@p tag, @p kind), or none. */
    std::optional<std::uint32_t> find(std::uint32_t tag, zin_field_kind kind);

private:
    static std::uint64_t keyOf(std::uint32_t tag, zin_field_kind kind) {
        return (std::uint64_t{tag} << 8) | static_cast<std::uint64_t>(kind);
    }

    const std::vector<zin_field>& mFields;
    std::size_t mNext = 0;  ///< where the next field in order would be
    std::unordered_map<std::uint64_t, std::size_t> mIndex;  ///< built at the first miss
};

}  // namespace ei::sim::detail

#endif
