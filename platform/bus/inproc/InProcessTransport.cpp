/*
 * Turns an in-process hand-over into a blocking request: the message goes up through the upcalls
 * with a shared PendingCall, on which the calling thread then waits.
 */
#include "InProcessTransport.h"

#include <new>

#include "../Reports.h"
#include "zin/zin_msg_ext.h"

namespace zin::detail {

zin_result InProcessTransport::request(std::uint16_t clientId, Address to, zin_msg_tag* request,
                                       zin_msg_tag** reply, std::uint32_t timeoutMs) {
    std::shared_ptr<PendingCall> call;
    try {
        call = std::make_shared<PendingCall>();
    } catch (const std::bad_alloc&) {
        zin_msg_release(request);  // the bus's whatever the result
        return ZIN_E_NO_MEMORY;
    }
    // The request carries its own reference to the call, so a wait that times out here does not
    // free it under whoever still holds the request.
    const zin_result queued = mUp.requestArrived(to, Request{request, clientId, call});
    if (queued == ZIN_E_NO_SUCH_SERVER) {
        traceNoModuleInProcess(serverIdOf(to), instanceOf(to));
    }
    // Without a queued request no reply can come, so waiting would only use up timeoutMs.
    if (queued != ZIN_NO_ERROR) {
        return queued;
    }
    return awaitReply(*call, timeoutMs, reply);
}

}  // namespace zin::detail
