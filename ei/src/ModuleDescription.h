// The name of a control module in the client's trace lines and fatal reports.
#ifndef EI_SRC_MODULE_DESCRIPTION_H
#define EI_SRC_MODULE_DESCRIPTION_H

#include "ei/EICodes.h"

namespace com_valk::si::ruv::detail {

/**
 * The module description as a literal: trace lines use it without building a string, so the
 * paths that trace (the destructor among them) cannot fail on memory.
 */
constexpr const char* moduleDescription(unsigned short serverId) noexcept {
    const char* const description = eiModuleDescription(serverId);
    return description != nullptr ? description : "NO DESCRIPTION STRING AVAILABLE";
}

}  // namespace com_valk::si::ruv::detail

#endif
