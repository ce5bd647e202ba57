/*
 * Turns events of the bus into text for the host's trace. The plain trace lines are built only
 * inside the level-1 test, so they cost no formatting while that level is off. An escaped
 * exception goes to stderr instead in that case, and a client stopped from its own callback goes
 * to the fatal assertion whatever the level.
 */
#include "Reports.h"

#include <cstdio>
#include <exception>

#include "hof/hof_trace.h"
#include "valk/lang/Assertion.h"

namespace zin::detail {

void reportEscapedException(const char* function, int line, const char* where) noexcept {
    const char* what = nullptr;
    try {
        // Rethrows the exception that the caller's catch block is handling, to learn its type.
        // With none being handled, this would end the process through std::terminate.
        throw;
    } catch (const std::exception& exception) {
        // The text belongs to the exception object, which the caller's catch block still holds, so
        // the pointer can be used after this handler ends.
        what = exception.what();
    } catch (...) {
        what = nullptr;
    }
    if (trace_enabled(1) != 0) {
        hof_trc_log(__FILE__, line, function, COMPONENT,
                    what != nullptr
                        ? hof_trc_msg("an exception left %s: %s", where, what)
                        : hof_trc_msg("an exception left %s (not a std::exception)", where));
    } else if (what != nullptr) {
        std::fprintf(stderr, "zin: an exception left %s: %s\n", where, what);
    } else {
        std::fprintf(stderr, "zin: an exception left %s (not a std::exception)\n", where);
    }
}

void stoppedFromOwnCallback(std::uint16_t clientId, const char* operation) {
    char message[200];
    // snprintf cuts a long operation name so that the text fits: at most 199 characters and the
    // terminator.
    std::snprintf(message, sizeof message,
                  "%s of client %u from its own callback: a client may not be stopped, "
                  "unregistered or destroyed from its own callbacks",
                  operation, static_cast<unsigned>(clientId));
    valk::lang::Assertion::fatal(COMPONENT, __FILE__, "zin::detail::stopDelivery", __LINE__,
                                 message);
}

void traceClientIdInUse(std::uint16_t clientId) {
    if (trace_enabled(1) != 0) {
        // The caller may say no more than that it failed: this line says why.
        hof_trc_log(__FILE__, __LINE__, "zin::detail::Bus::registerClient", COMPONENT,
                    hof_trc_msg("client id %u is in use: another client holds it until it "
                                "unregisters",
                                static_cast<unsigned>(clientId)));
    }
}

void traceNoModuleInProcess(std::uint16_t serverId, std::uint16_t serverInstance) {
    if (trace_enabled(1) != 0) {
        // For server 7, instance 0, the line begins "no module 7/0 on the in-process bus".
        hof_trc_log(
            __FILE__, __LINE__, "zin::detail::InProcessTransport::request", COMPONENT,
            hof_trc_msg("no module %u/%u on the in-process bus, which reaches no other "
                        "process: ZIN_BUS_URL is not set",
                        static_cast<unsigned>(serverId), static_cast<unsigned>(serverInstance)));
    }
}

}  // namespace zin::detail

namespace zin::detail {

void traceBadSetting(const char* why) {
    if (trace_enabled(1) != 0) {
        // The text in why completes the sentence, so it should start with the setting's name. It
        // is passed as an argument, not as the format, so percent signs in it are printed as they
        // are.
        hof_trc_log(__FILE__, __LINE__, "zin::detail::Bus::registerClient", COMPONENT,
                    hof_trc_msg("refused the setting %s", why));
    }
}

}  // namespace zin::detail
