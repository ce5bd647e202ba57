// The client's life on the bus: joining it in the constructor, leaving it in the destructor.
#include "ei/EIClient.h"

#include <cstdint>
#include <string>
#include <type_traits>

#include "Diagnostics.h"
#include "ModuleDescription.h"
#include "ei/EICodes.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "valk/lang/DbC.h"
#include "zin/zin_bus.h"

namespace com_valk::si::ruv {
namespace {

static_assert(std::is_same_v<zin_handle, std::uint32_t>,
              "the handle members are declared with the bus's 32-bit handle type");

constexpr const char* FN_CONSTRUCTOR = "com_valk::si::ruv::EIClient::EIClient";
constexpr const char* FN_DESTRUCTOR = "com_valk::si::ruv::EIClient::~EIClient";

/** A bus result checked under the contract switch, sampled anew for each check. */
#define EI_CHECK_BUS_RESULT(result)                                                     \
    do {                                                                                \
        const valk::lang::DbC dbc;                                                      \
        if (dbc.enabled && (result) != ZIN_NO_ERROR) {                                  \
            EI_FATAL(FN_CONSTRUCTOR, "post-condition failure: zinRes == ZIN_NO_ERROR"); \
        }                                                                               \
    } while (false)

/** What the constructor has done on the bus, so that a failed construction can undo it. */
struct BusProgress {
    bool sendRegistered = false;
    bool receiveRegistered = false;
    bool subscribedInformation = false;
    bool subscribedState = false;
    bool subscribedDisconnect = false;
    bool started = false;
};

/**
 * Undoes, in the destructor's order, what a construction that leaves by an exception did, so the
 * bus never calls a handler with the address of an object that was never completed.
 */
void leaveBus(const BusProgress& done, zin_handle receiving, zin_handle sending,
              unsigned short serverId, unsigned short serverInstance) noexcept {
    if (done.started) {
        zin_stop_client(receiving);
    }
    if (done.subscribedInformation) {
        zin_unsubscribe(receiving, EI_ALL_INFORMATION_DATA, serverId, serverInstance);
    }
    if (done.subscribedState) {
        zin_unsubscribe(receiving, EI_ENGINE_STATE_DATA, serverId, serverInstance);
    }
    if (done.subscribedDisconnect) {
        zin_unsubscribe(receiving, ZIN_DISCONNECTED, ZIN_SYSTEM_SERVER_ID, 0);
    }
    if (done.receiveRegistered) {
        zin_unregister_client(receiving);
    }
    if (done.sendRegistered) {
        zin_unregister_client(sending);
    }
}

}  // namespace

EIClient::EIClient(unsigned short serverInstance, unsigned short serverId)
    : mInformationObservers()
    , mStateObservers()
    , mTranslator(nullptr)
    , mServerId(serverId)
    , mServerInstance(serverInstance)
    , mClientHandle(0)
    , mClientHandle_Send(0) {
    BusProgress done;
    try {
        mTranslator = ResourceModelZINTranslator::Instance(false);

        // Client ids wrap in 16 bits: server id 65535 gives the ids 0 and 1.
        const auto sendingId = static_cast<std::uint16_t>(mServerId + 2u);
        const auto receivingId = static_cast<std::uint16_t>(mServerId + 1u);

        zin_result zinRes = zin_register_client(&mClientHandle_Send, sendingId, nullptr, nullptr);
        done.sendRegistered = zinRes == ZIN_NO_ERROR;
        EI_CHECK_BUS_RESULT(zinRes);
        EI_TRACE(2, FN_CONSTRUCTOR, "%s: mClientHandle_Send [%d]",
                 detail::moduleDescription(mServerId), static_cast<int>(mClientHandle_Send));

        zinRes = zin_register_client(&mClientHandle, receivingId, &EIClient::replyHandler,
                                     &EIClient::notifyHandler);
        done.receiveRegistered = zinRes == ZIN_NO_ERROR;
        EI_CHECK_BUS_RESULT(zinRes);
        EI_TRACE(2, FN_CONSTRUCTOR, "%s: mClientHandle [%d]", detail::moduleDescription(mServerId),
                 static_cast<int>(mClientHandle));

        zinRes = zin_subscribe(mClientHandle, EI_ALL_INFORMATION_DATA, mServerId, mServerInstance);
        done.subscribedInformation = zinRes == ZIN_NO_ERROR;
        EI_CHECK_BUS_RESULT(zinRes);

        zinRes = zin_subscribe(mClientHandle, EI_ENGINE_STATE_DATA, mServerId, mServerInstance);
        done.subscribedState = zinRes == ZIN_NO_ERROR;
        EI_CHECK_BUS_RESULT(zinRes);

        zinRes = zin_subscribe(mClientHandle, ZIN_DISCONNECTED, ZIN_SYSTEM_SERVER_ID, 0);
        done.subscribedDisconnect = zinRes == ZIN_NO_ERROR;
        EI_CHECK_BUS_RESULT(zinRes);

        // From here on the bus may call the handlers; everything they read is set above.
        zinRes = zin_run_client(mClientHandle, this, 0);
        done.started = zinRes == ZIN_NO_ERROR;
        EI_CHECK_BUS_RESULT(zinRes);

        {
            const valk::lang::DbC dbc;
            if (dbc.enabled && !mInformationObservers.empty()) {
                EI_FATAL(FN_CONSTRUCTOR, "post-condition failure: mInformationObservers.empty()");
            }
        }
        EIClient::invariant();
        EI_TRACE(2, FN_CONSTRUCTOR, "%s: Created", detail::moduleDescription(mServerId));
    } catch (...) {
        leaveBus(done, mClientHandle, mClientHandle_Send, mServerId, mServerInstance);
        throw;
    }
}

EIClient::~EIClient() {
    const std::uint32_t inFlight = mInFlight.load(std::memory_order_acquire);
    if (inFlight != 0) {
        // Host misuse, which would free what those threads still use: said, not corrupted.
        EI_FATAL_ABOUT(FN_DESTRUCTOR, detail::moduleDescription(mServerId),
                       "destroyed while other threads were inside its requests (" +
                           std::to_string(inFlight) +
                           " in flight): a client may be destroyed only once no thread is "
                           "inside one of its calls");
    }
    EI_TRACE(2, FN_DESTRUCTOR, "%s: Destroyed", detail::moduleDescription(mServerId));
    // Stop first: once it returns no handler runs, so nothing below can race with delivery.
    zin_stop_client(mClientHandle);
    zin_unsubscribe(mClientHandle, EI_ALL_INFORMATION_DATA, mServerId, mServerInstance);
    zin_unsubscribe(mClientHandle, EI_ENGINE_STATE_DATA, mServerId, mServerInstance);
    zin_unsubscribe(mClientHandle, ZIN_DISCONNECTED, ZIN_SYSTEM_SERVER_ID, 0);
    zin_unregister_client(mClientHandle);
    zin_unregister_client(mClientHandle_Send);
}

std::string EIClient::getControlModuleClientString() const {
    return detail::moduleDescription(mServerId);
}

const EIClient::ResourceModelZINTranslator* EIClient::getTranslator() {
    return mTranslator;
}

void EIClient::invariant() const {
    Object::invariant();
}

}  // namespace com_valk::si::ruv
