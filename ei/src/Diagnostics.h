// The client's trace lines and fatal reports, all under its component tag.
#ifndef EI_SRC_DIAGNOSTICS_H
#define EI_SRC_DIAGNOSTICS_H

#include <string>

#include "hof/hof_trace.h"
#include "valk/lang/Assertion.h"

namespace com_valk::si::ruv::detail {

/** The component tag of every trace line and fatal report of the client. */
constexpr const char* COMPONENT = "RUV";

/** The message of a fatal report about @p who: "<who>: <what>". */
inline std::string fatalMessage(const char* who, const std::string& what) {
    return std::string(who) + ": " + what;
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

/**
 * As EI_FATAL, with the message "<who>: <what>": @p who is the module's description, or
 * "EIClient" where there is no client to describe.
 */
#define EI_FATAL_ABOUT(function, who, what) \
    EI_FATAL(function, ::com_valk::si::ruv::detail::fatalMessage(who, what).c_str())

#endif
