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
 */
#ifndef HOF_TRACE_H
#define HOF_TRACE_H

#include "platform/export.h"

#if defined(HOF_TRACE_BUILDING)
#define HOF_TRACE_API PLATFORM_EXPORT
#else
#define HOF_TRACE_API PLATFORM_IMPORT
#endif

#if defined(__GNUC__)
#define HOF_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define HOF_PRINTF_FORMAT(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @brief Non-zero when lines of @p level are wanted. */
HOF_TRACE_API int trace_enabled(int level);

/**
 * @brief Formats a message printf-style and returns its text.
 *
 * The text lives in a buffer of the calling thread and stays valid until that thread's next
 * hof_trc_msg() call. It is never truncated: the buffer grows to fit. If memory runs out or the
 * format is unusable, the text says so instead.
 */
HOF_TRACE_API const char* hof_trc_msg(const char* format, ...) HOF_PRINTF_FORMAT(1, 2);

/** @brief Writes one line through the current sink. Lines of concurrent callers never mix. */
HOF_TRACE_API void hof_trc_log(const char* file, int line, const char* function,
                               const char* component, const char* message);

/** @brief Sets the current level (0: off). */
HOF_TRACE_API void hof_trc_set_level(int level);

/** @brief The current level. */
HOF_TRACE_API int hof_trc_get_level(void);

/** A line sink: receives the five items of each line. It must not trace itself. */
typedef void (*hof_trc_sink)(void* user, const char* file, int line, const char* function,
                             const char* component, const char* message);

/** @brief Installs @p sink with @p user (null sink: the default stderr sink). */
HOF_TRACE_API void hof_trc_set_sink(hof_trc_sink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif
