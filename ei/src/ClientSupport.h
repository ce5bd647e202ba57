// Helpers shared by the client's translation units: trace lines, fatal reports, the module's name.
#ifndef EI_SRC_CLIENT_SUPPORT_H
#define EI_SRC_CLIENT_SUPPORT_H

#include "ei/EICodes.h"
#include "hof/hof_trace.h"
#include "valk/lang/Assertion.h"

namespace com_valk::si::ruv::detail {

/** The component tag of every trace line and fatal report of the client. */
constexpr const char* COMPONENT = "RUV";

/**
 * The module description as a literal: trace lines use it without building a string, so the
 * paths that trace (the destructor among them) cannot fail on memory.
 */
constexpr const char* moduleDescription(unsigned short serverId) noexcept {
    return serverId == LOR_SERVER_ID   ? "LOR"
           : serverId == WEF_SERVER_ID ? "WEF"
                                       : "NO DESCRIPTION STRING AVAILABLE";
}

}  // namespace com_valk::si::ruv::detail

/** Writes one trace line of @p level; the arguments are evaluated only when the level is on. */
#define EI_TRACE(level, function, ...)                                                        \
    do {                                                                                      \
        if (trace_enabled(level) != 0) {                                                      \
            hof_trc_log(__FILE__, __LINE__, function, ::com_valk::si::ruv::detail::COMPONENT, \
                        hof_trc_msg(__VA_ARGS__));                                            \
        }                                                                                     \
    } while (false)

/** Reports a broken protocol or contract at this source line; does not return. */
#define EI_FATAL(function, message)                                                            \
    ::valk::lang::Assertion::fatal(::com_valk::si::ruv::detail::COMPONENT, __FILE__, function, \
                                   __LINE__, message)

#endif
