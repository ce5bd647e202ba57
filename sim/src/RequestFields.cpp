/*
 * Answers lookups from a cursor first and falls back to a lazily built hash index.
 */
#include "RequestFields.h"

namespace ei::sim::detail {

std::optional<std::uint32_t> RequestFields::find(std::uint32_t tag, zin_field_kind kind) {
    if (mNext < mFields.size() && mFields[mNext].tag == tag && mFields[mNext].kind == kind) {
        return mFields[mNext++].bits;
    }
    if (mIndex.empty()) {
        mIndex.reserve(mFields.size());
        for (std::size_t i = 0; i < mFields.size(); ++i) {
            mIndex.emplace(keyOf(mFields[i].tag, mFields[i].kind), i);
        }
    }
    const auto found = mIndex.find(keyOf(tag, kind));
    if (found == mIndex.end()) {
        return std::nullopt;
    }
    // Moving the cursor behind an indexed hit lets the fields that follow match in order again,
    // without hashing.
    mNext = found->second + 1;
    return mFields[found->second].bits;
}

}  // namespace ei::sim::detail
