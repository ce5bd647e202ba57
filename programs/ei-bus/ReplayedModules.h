/**
 * @file
 * @brief ReplayedModules: which of a capture's modules a replay may play, asked of the bus's
 * servers at each module's first message, and what it played and left out of each.
 *
 * A rig's user may speak for only some modules. The servers refuse the others' messages later,
 * on the connection, and one by one; so a replay asks once per module (server id and instance)
 * with a probe (PermissionProbe.h) before its first message, plays only the modules it may, and
 * counts the messages of the rest.
 */
#ifndef EI_BUS_TOOL_REPLAYED_MODULES_H
#define EI_BUS_TOOL_REPLAYED_MODULES_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace ei::bustool {

class ReplayedModules {
public:
    /**
     * @brief Whether the message of (@p server, @p instance) may be played; the first time a
     * module comes, the servers are asked (and a refusal is said on standard error). Counts it
     * as played or left out.
     */
    bool mayPlay(std::uint16_t server, std::uint16_t instance);
    /** @brief Whether a module was refused. */
    bool anyRefused() const;
    /**
     * @brief "played 300.0 (LOR): 12 messages; refused 400.0 (WEF): 5 messages left out", in
     * the order of the modules' ids; empty when no module came.
     */
    std::string summary() const;

private:
    struct Module {
        bool permitted = true;
        std::uint64_t messages = 0;
    };
    std::map<std::pair<std::uint16_t, std::uint16_t>, Module> mModules;
};

}  // namespace ei::bustool

#endif
