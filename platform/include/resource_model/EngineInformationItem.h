/**
 * @file
 * @brief EngineInformationItem: one information item of a control module, as a host sees it.
 */
#ifndef RESOURCE_MODEL_ENGINE_INFORMATION_ITEM_H
#define RESOURCE_MODEL_ENGINE_INFORMATION_ITEM_H

#include <string>

#include "resource_model/Mri.h"
#include "resource_model/ResourceModelExport.h"

namespace com_valk::si::ruv {
class EIClient;
}

namespace com_valk::si::EngineInformation {

/**
 * @brief An item named by its resource identifier and its item name.
 *
 * Only the engine-information client makes items (from notifications); hosts receive them by
 * reference and may copy them.
 */
class RESOURCE_MODEL_API EngineInformationItem {
public:
    EngineInformationItem(const EngineInformationItem&);
    EngineInformationItem& operator=(const EngineInformationItem&);
    virtual ~EngineInformationItem();

    const modular_protocol::Mri& getMri() const { return mMri; }
    const std::string& getName() const { return mName; }
    /** @brief True for an item served from a cache, false for one just received from its module. */
    bool isCached() const { return mCached; }

private:
    friend class com_valk::si::ruv::EIClient;
    EngineInformationItem(const modular_protocol::Mri& mri, const std::string& name, bool cached);
    /** As above, taking over an identifier and a name made for the item. */
    EngineInformationItem(modular_protocol::Mri&& mri, std::string&& name, bool cached) noexcept;

    modular_protocol::Mri mMri;
    std::string mName;
    bool mCached;
};

}  // namespace com_valk::si::EngineInformation

#endif
