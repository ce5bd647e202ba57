/**
 * @file
 * @brief EI_CLIENT_API: exports the client library's classes whole.
 *
 * The library is built with hidden visibility, so this macro alone decides what a host can link.
 */
#ifndef EI_EXPORT_H
#define EI_EXPORT_H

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
