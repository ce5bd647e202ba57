/*
 * Joins a resource identifier, a name and a cached flag in one value, built either by copying the
 * identifier and name or by moving them in.
 */
#include "resource_model/EngineInformationItem.h"

#include <utility>

namespace com_valk::si::EngineInformation {

EngineInformationItem::EngineInformationItem(const modular_protocol::Mri& mri,
                                             const std::string& name, bool cached)
    : mMri(mri), mName(name), mCached(cached) {}

// The name moved from keeps an unspecified content, so callers should assign it before reading it.
EngineInformationItem::EngineInformationItem(modular_protocol::Mri&& mri, std::string&& name,
                                             bool cached) noexcept
    : mMri(std::move(mri)), mName(std::move(name)), mCached(cached) {}

EngineInformationItem::EngineInformationItem(const EngineInformationItem&) = default;

EngineInformationItem& EngineInformationItem::operator=(const EngineInformationItem&) = default;

EngineInformationItem::~EngineInformationItem() = default;

}  // namespace com_valk::si::EngineInformation
