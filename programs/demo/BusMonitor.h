/**
 * @file
 * @brief BusMonitor: prints every message that crosses the bus, through the monitor tap.
 *
 *        4.1  bus     request         302 -> 300.0 EI_SET_ENGINE_STATE state=5
 *        4.2  bus     notification    300.0 EI_ENGINE_STATE_DATA state=5
 *        4.3  bus     reply           300.0 -> 302 EI_SET_ENGINE_STATE result=0x0
 *
 * The words after the kind are those of `ei-bus monitor` (ei_programs/MessageWords.h).
 *
 * The tap may still be running in a bus thread when it is removed, so the monitor must outlive
 * the bus's threads: destroy it after zin_bus_shutdown().
 */
#ifndef EI_DEMO_BUS_MONITOR_H
#define EI_DEMO_BUS_MONITOR_H

#include <cstdint>

#include "Output.h"
#include "zin/zin_server.h"

namespace ei::demo {

class BusMonitor {
public:
    /** @brief Installs the tap. */
    explicit BusMonitor(Output& output);
    /** @brief Removes the tap. */
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

private:
    static void tap(void* user, zin_crossing crossing, std::uint16_t serverId,
                    std::uint16_t serverInstance, std::uint16_t clientId, const zin_msg_tag* msg);

    Output& mOutput;
};

}  // namespace ei::demo

#endif
