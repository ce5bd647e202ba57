/**
 * @file
 * @brief The tracing library: a level gate, printf-style messages and a line sink.
 *
 * A caller asks trace_enabled(level) first and builds its message only when it answers non-zero:
 *
 *     if (trace_enabled(1)) {
 *         hof_trc_log(__FILE__, __LINE__, "ns::Class::op", "TAG", hof_trc_msg("%s: done", name));
 *     }
 *
 * Levels run from 1 (the most important) upwards; a line of level L is wanted while the current
 * level is at least L, and level 0 turns tracing off. The level starts from the environment
 * variable HOF_TRACE_LEVEL (a decimal number; 1 when unset or not a number, so errors are
 * written unless tracing is turned off) and can be changed at any time.
 * The default sink writes each line to stderr as
 * "[COMPONENT] file:line function: message".
 *
 * Threads: every function may be called from any thread and runs on the caller's. Only
 * hof_trc_log() and hof_trc_set_sink() take a lock, the trace's one, which hof_trc_log() holds
 * while the sink writes the line; nothing here calls the bus or the client.
 */
#ifndef HOF_TRACE_H
#define HOF_TRACE_H

#include "platform/export.h"

/**
 * @def HOF_TRACE_API
 * @brief Marks the tracing library's functions: exported while it is built, imported by its
 * users.
 */
#if defined(HOF_TRACE_BUILDING)
#define HOF_TRACE_API PLATFORM_EXPORT
#else
#define HOF_TRACE_API PLATFORM_IMPORT
#endif

/**
 * @def HOF_PRINTF_FORMAT
 * @brief Lets GCC and Clang check a printf-style format (argument @p f) against its arguments
 * (from @p a on); empty elsewhere.
 */
#if defined(__GNUC__)
#define HOF_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define HOF_PRINTF_FORMAT(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @brief Non-zero when lines of @p level are wanted. Takes no lock and never blocks. */
HOF_TRACE_API int trace_enabled(int level);

/**
 * @brief Formats a message printf-style and returns its text.
 *
 * The text lives in a buffer of the calling thread and stays valid until that thread's next
 * hof_trc_msg() call. It is never truncated: the buffer grows to fit. If memory runs out or the
 * format is unusable, the text says so instead. Takes no lock; never throws.
 */
HOF_TRACE_API const char* hof_trc_msg(const char* format, ...) HOF_PRINTF_FORMAT(1, 2);

/**
 * @brief Writes one line through the current sink, on the calling thread.
 *
 * Holds the trace's lock while the sink runs, so lines of concurrent callers never mix: a caller
 * waits while another thread's line is written, as long as the sink takes.
 */
HOF_TRACE_API void hof_trc_log(const char* file, int line, const char* function,
                               const char* component, const char* message);

/** @brief Sets the current level (0: off); the next trace_enabled() answers by it. */
HOF_TRACE_API void hof_trc_set_level(int level);

/** @brief The current level. */
HOF_TRACE_API int hof_trc_get_level(void);

/**
 * A line sink: receives the five items of each line, on the thread that traces it, with the
 * trace's lock held (so calls never overlap) and whatever that thread holds (an EIClient writes
 * its request lines with its monitor held). It must not trace itself (that thread holds the lock
 * already), and it delays every tracing thread for as long as it takes.
 */
typedef void (*hof_trc_sink)(void* user, const char* file, int line, const char* function,
                             const char* component, const char* message);

/**
 * @brief Installs @p sink with @p user (null sink: the default stderr sink).
 *
 * Waits for a line that is being written: once it returns, the old sink is not running and is
 * never called again.
 */
HOF_TRACE_API void hof_trc_set_sink(hof_trc_sink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif
