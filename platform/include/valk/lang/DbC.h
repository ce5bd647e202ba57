/**
 * @file
 * @brief DbC: the process-wide switch of design-by-contract checks.
 */
#ifndef VALK_LANG_DBC_H
#define VALK_LANG_DBC_H

#include "valk/lang/LangExport.h"

namespace valk::lang {

/**
 * @brief Samples the contract switch when constructed: `enabled` tells whether checks are on.
 *
 * The switch is on unless the environment variable VALK_DBC is "0", "off" or "false" when the
 * library loads; setEnabled() changes it at any time, from any thread.
 */
class VALK_LANG_API DbC {
public:
    DbC();

    /** Whether contract checks were on when this object was made. */
    bool enabled;

    /** @brief Turns contract checks on or off for the whole process. */
    static void setEnabled(bool on);
    /** @brief Whether contract checks are on now. */
    static bool isEnabled();
};

}  // namespace valk::lang

#endif
