/**
 * @file
 * @brief EI_CLIENT_API: exports the client library's classes whole.
 *
 * The library is built with hidden visibility, so this macro alone decides what a host can link.
 */
#ifndef EI_EXPORT_H
#define EI_EXPORT_H

/**
 * @def EI_CLIENT_API
 * @brief Marks the client library's classes: exported while the library is built
 * (EI_CLIENT_BUILDING), imported by hosts, empty for a static library (EI_CLIENT_STATIC).
 */
#if defined(EI_CLIENT_STATIC)
#define EI_CLIENT_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(EI_CLIENT_BUILDING)
#define EI_CLIENT_API __declspec(dllexport)
#else
#define EI_CLIENT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define EI_CLIENT_API __attribute__((visibility("default")))
#else
#define EI_CLIENT_API
#endif

#endif
