/**
 * @file
 * @brief `ei-bus export --pcapng FILE OUT`: a capture as a pcapng file for Wireshark, each
 * message one packet at its time (nanoseconds), of link type 252 (upper-layer PDU) naming the
 * dissector "eibus" (programs/ei-bus/wireshark/eibus.lua, installed with ei-bus). Needs no bus.
 *
 * A packet's PDU after the link type's TLVs, numbers little-endian:
 *
 * | Bytes   | What                                                              |
 * |---------|-------------------------------------------------------------------|
 * | 0       | kind, as the capture's (1 notification, 2 request, 3 reply, 4 reply to a request) |
 * | 1       | 0                                                                 |
 * | 2..3    | server                                                            |
 * | 4..5    | instance                                                          |
 * | 6..7    | client                                                            |
 * | 8..11   | the notification's command (of its subject), else 0               |
 * | 12..13  | S, the subject's length                                           |
 * | 14..    | the subject (under ZIN_BUS_ROOT or "zin"; empty for kind 4)       |
 * | then    | the frame, as it crossed the bus                                  |
 */
#ifndef EI_BUS_TOOL_EXPORT_H
#define EI_BUS_TOOL_EXPORT_H

#include "BusOptions.h"

namespace ei::bustool {

/** @brief Writes options.captureFile as a new pcapng file, options.captureOut. */
int runExport(const BusOptions& options);

}  // namespace ei::bustool

#endif
