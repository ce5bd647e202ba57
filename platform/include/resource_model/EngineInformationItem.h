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
 * reference and may copy them. A value, as Mri is: copies may be used on any threads.
 */
class RESOURCE_MODEL_API EngineInformationItem {
public:
    /** @brief A copy, to keep beyond an observer's callback. */
    EngineInformationItem(const EngineInformationItem&);
    /** @brief Copies identifier, name and the cached flag. */
    EngineInformationItem& operator=(const EngineInformationItem&);
    virtual ~EngineInformationItem();

    /** @brief The item's resource identifier (on TARGET_LOR or TARGET_WEF: its module's). */
    const modular_protocol::Mri& getMri() const { return mMri; }
    /** @brief The item's name ("temperature"), or "#<id>" for an id that the model lacks. */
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
