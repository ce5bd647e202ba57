/*
 * Turns each message that crosses the bus into one output row. The constructor registers a static
 * callback with this object as its user pointer, and the callback decodes the message, words it
 * with the shared formatter and passes the row to the Output.
 */
#include "BusMonitor.h"

#include <string>

#include "ei_programs/MessageWords.h"
#include "zin/zin_msg_ext.h"

namespace ei::demo {

BusMonitor::BusMonitor(Output& output) : mOutput(output) {
    zin_set_monitor_tap(&BusMonitor::tap, this);
}

BusMonitor::~BusMonitor() {
    zin_set_monitor_tap(nullptr, nullptr);
}

void BusMonitor::tap(void* user, zin_crossing crossing, std::uint16_t serverId,
                     std::uint16_t serverInstance, std::uint16_t clientId, const zin_msg_tag* msg) {
    if (user == nullptr) {
        return;
    }
    using ei::programs::Crossing;
    const Crossing kind = crossing == ZIN_CROSS_REQUEST ? Crossing::REQUEST
                          : crossing == ZIN_CROSS_REPLY ? Crossing::REPLY
                                                        : Crossing::NOTIFICATION;
    // Indexed by the value of kind, so the order must stay that of Crossing: REQUEST is 1 and
    // picks "request". Moving or adding an enumerator there means changing this list too.
    static const char* const KIND_NAMES[] = {"notification", "request", "reply"};
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    // In the words of `ei-bus monitor`; a reply on this bus always answers a request.
    const std::string words =
        ei::programs::addressText(kind, serverId, serverInstance, clientId) + ' ' +
        ei::programs::messageWords(command, zin_msg_get_result(msg), kind == Crossing::REPLY,
                                   ei::programs::fieldsOf(msg), ei::programs::MessageNames());
    static_cast<BusMonitor*>(user)->mOutput.note("bus", KIND_NAMES[static_cast<int>(kind)], words);
}

}  // namespace ei::demo
