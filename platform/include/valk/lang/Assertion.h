/**
 * @file
 * @brief Assertion: the report of a broken contract.
 */
#ifndef VALK_LANG_ASSERTION_H
#define VALK_LANG_ASSERTION_H

#include "valk/lang/LangExport.h"

namespace valk::lang {

/**
 * @brief Reports a broken contract and never returns.
 *
 * fatal() hands its five items to the installed handler. The default handler writes one line to
 * stderr and ends the process at once: abort(), or on Windows TerminateProcess with abort()'s
 * exit code 3, since abort() there runs the DLLs' detach code and thread-local destructors after
 * it ended the other threads, and hangs on a lock that one of them held. A test may install a
 * handler that throws, which leaves fatal() by that exception; a handler that returns is followed
 * by the same end.
 */
class VALK_LANG_API Assertion {
public:
    /** Component tag, source file, qualified function name, source line, message. */
    using Handler = void (*)(const char* component, const char* file, const char* function,
                             int line, const char* message);

    /**
     * @brief Hands the report to the installed handler, on the calling thread; ends the process
     * at once if the handler returns.
     *
     * Takes no lock: reports of several threads may come at once. The report is @p message (what
     * broke) from the component @p component ("RUV", "ZIN", "VALK"), in @p function (the
     * qualified name of the function whose contract broke) at @p file : @p line.
     */
    [[noreturn]] static void fatal(const char* component, const char* file, const char* function,
                                   int line, const char* message);

    /** @brief Installs @p handler (null: the default) and returns the one it replaces. */
    static Handler setHandler(Handler handler);

    /** @brief The default handler: one line on stderr, then the process ends at once. */
    [[noreturn]] static void reportAndAbort(const char* component, const char* file,
                                            const char* function, int line, const char* message);
};

}  // namespace valk::lang

#endif
