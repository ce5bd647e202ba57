// The requests to the control module, and the reply callback of the receiving client.
#include <cstdint>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "InFlight.h"
#include "ModuleDescription.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "valk/lang/Synchronize.h"
#include "zin/zin_bus.h"

namespace com_valk::si::ruv {
namespace {

using valk::lang::IObject;
using valk::lang::Synchronize;

constexpr const char* FN_START = "com_valk::si::ruv::EIClient::startConfiguration";
constexpr const char* FN_STOP = "com_valk::si::ruv::EIClient::stopConfiguration";
constexpr const char* FN_SET_STATE = "com_valk::si::ruv::EIClient::setEngineState";
constexpr const char* FN_SET_ITEM = "com_valk::si::ruv::EIClient::setInformationItem";
constexpr const char* FN_REPLY = "com_valk::si::ruv::EIClient::replyHandler";

/** The largest list that a 16-bit count can describe. */
constexpr std::size_t MAX_LIST_ENTRIES = 0xFFFF;

/**
 * Sends @p request and checks the outcome. A failed send is reported through
 * @p onRequestError and leaves the reply alone; otherwise a non-zero reply result is reported
 * through @p onReplyError and the reply is released. The reporters run only when level 1 traces.
 */
template <typename RequestError, typename ReplyError>
void sendAndCheck(zin_handle sender, zin_msg_tag* request, unsigned short serverId,
                  unsigned short serverInstance, RequestError&& onRequestError,
                  ReplyError&& onReplyError) {
    zin_msg_tag* reply = nullptr;
    const zin_result sendResult = zin_send_msg(sender, request, &reply, serverId, serverInstance);
    if (sendResult != ZIN_NO_ERROR) {
        onRequestError(sendResult);
        return;
    }
    const zin_result replyResult = zin_msg_get_result(reply);
    if (replyResult != ZIN_NO_ERROR) {
        onReplyError(replyResult);
    }
    zin_msg_release(reply);
}

}  // namespace

void EIClient::startConfiguration() {
    sendConfigurationRequest(EI_START_CONFIGURATION, FN_START, "startConfiguration");
}

void EIClient::stopConfiguration() {
    sendConfigurationRequest(EI_STOP_CONFIGURATION, FN_STOP, "stopConfiguration");
}

void EIClient::sendConfigurationRequest(std::uint32_t code, const char* function,
                                        const char* name) {
    const detail::InFlight inFlight(mInFlight);
    const Synchronize guard(*this, IObject::getNoCaller());
    const char* const module = detail::moduleDescription(mServerId);
    EI_TRACE(1, function, "%s: %s", module, name);
    invariant();
    zin_msg_tag* request = nullptr;
    const zin_result created = zin_msg_create(&request, code);
    if (created != ZIN_NO_ERROR) {
        EI_TRACE(1, function, "%s: ERROR %s create [%x]", module, name, created);
    } else {
        sendAndCheck(
            mClientHandle_Send, request, mServerId, mServerInstance,
            [function, module, name](zin_result result) {
                EI_TRACE(1, function, "%s: ERROR %s request [%x]", module, name, result);
            },
            [function, module, name](zin_result result) {
                EI_TRACE(1, function, "%s: ERROR %s reply [%x]", module, name, result);
            });
    }
    invariant();
}

void EIClient::setEngineState(unsigned char state) {
    const detail::InFlight inFlight(mInFlight);
    const Synchronize guard(*this, IObject::getNoCaller());
    zin_msg_tag* request = nullptr;
    const zin_result created = zin_msg_create(&request, EI_SET_ENGINE_STATE);
    if (created != ZIN_NO_ERROR) {
        EI_TRACE(1, FN_SET_STATE, "ERROR setEngineState create [%x]", created);
        return;
    }
    zin_msg_add_ubyte(request, state, EI_TAG_ENGINE_STATE);
    // These lines carry no module description.
    sendAndCheck(
        mClientHandle_Send, request, mServerId, mServerInstance,
        [](zin_result result) {
            EI_TRACE(1, FN_SET_STATE, "ERROR setEngineState request [%x]", result);
        },
        [](zin_result result) {
            EI_TRACE(1, FN_SET_STATE, "ERROR setEngineState reply [%x]", result);
        });
}

void EIClient::setInformationItem(const Mri& mri, const std::string& itemName,
                                  const std::vector<int>& values) {
    const detail::InFlight inFlight(mInFlight);
    const Synchronize guard(*this, IObject::getNoCaller());
    if (mTranslator == nullptr) {
        return;
    }
    const long itemId = mTranslator->EiItemName2Id(itemName, false);
    invariant();

    // Everything that can throw happens before the request exists, so none is ever left behind.
    std::vector<unsigned short> ids;
    {
        const std::string mriText = mri.getMriString(modular_protocol::TARGET_ZIN);
        ids = mTranslator->Mri2Id(mriText);
    }
    // The first id names the module itself and is not sent; an empty list has none to drop.
    const std::size_t firstSent = ids.empty() ? 0 : 1;
    const std::size_t idCount = ids.size() - firstSent;
    const char* const module = detail::moduleDescription(mServerId);

    if (idCount > MAX_LIST_ENTRIES) {
        // A 16-bit count cannot describe the list: sending it would corrupt the request.
        EI_TRACE(1, FN_SET_ITEM, "%s: ERROR setInformationItem too many ids [%lu]", module,
                 static_cast<unsigned long>(idCount));
    } else if (values.size() > MAX_LIST_ENTRIES) {
        EI_TRACE(1, FN_SET_ITEM, "%s: ERROR setInformationItem too many values [%lu]", module,
                 static_cast<unsigned long>(values.size()));
    } else {
        zin_msg_tag* request = nullptr;
        const zin_result created = zin_msg_create(&request, EI_SET_INFORMATION_ITEM);
        if (created != ZIN_NO_ERROR) {
            EI_TRACE(1, FN_SET_ITEM, "%s: ERROR setInformationItem create [%x]", module, created);
        } else {
            zin_msg_add_udword(request, static_cast<std::uint32_t>(itemId), EI_TAG_ITEM_ID);
            zin_msg_add_uword(request, static_cast<std::uint16_t>(idCount), EI_TAG_MRI_ID_COUNT);
            for (std::uint32_t i = 0; i < idCount; ++i) {
                zin_msg_add_uword(request, ids[firstSent + i], EI_TAG_MRI_ID_BASE + i);
            }
            zin_msg_add_uword(request, static_cast<std::uint16_t>(values.size()),
                              EI_TAG_VALUE_COUNT);
            for (std::uint32_t i = 0; i < values.size(); ++i) {
                zin_msg_add_dword(request, values[i], EI_TAG_VALUE_BASE + i);
            }
            sendAndCheck(
                mClientHandle_Send, request, mServerId, mServerInstance,
                [module](zin_result result) {
                    EI_TRACE(1, FN_SET_ITEM, "%s: ERROR setInformationItem request [%x]", module,
                             result);
                },
                [module](zin_result result) {
                    EI_TRACE(1, FN_SET_ITEM, "%s: ERROR setInformationItem reply [%x]", module,
                             result);
                });
        }
    }
    invariant();
}

void EIClient::setInformationItem(const Mri& mri, const std::string& itemName, int value) {
    const detail::InFlight inFlight(mInFlight);
    invariant();
    const std::vector<int> values{value};
    // A virtual call, so that an override of the list form receives single values as well.
    setInformationItem(mri, itemName, values);
    invariant();
}

void EIClient::replyHandler(zin_msg_tag* msg, void* user) {
    if (user == nullptr) {
        // No client to describe: the class names itself instead.
        EI_FATAL_ABOUT(FN_REPLY, "EIClient", "expected EIClient reply: [pThis != 0]");
    }
    const EIClient* const pThis = static_cast<const EIClient*>(user);
    std::uint32_t command = 0;
    const zin_result zinRes = zin_msg_get_command(msg, &command);
    if (zinRes == ZIN_NO_ERROR) {
        return;
    }
    EI_FATAL_ABOUT(FN_REPLY, detail::moduleDescription(pThis->mServerId),
                   "EIClient reply NOK: [zinRes == ZIN_NO_ERROR]");
}

}  // namespace com_valk::si::ruv
