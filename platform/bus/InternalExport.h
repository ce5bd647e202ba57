/**
 * @file
 * @brief ZIN_INTERNAL_API: what libzin_bus exports beside its C API for the project's own tests,
 * not for a host.
 *
 * The library is built with hidden visibility, so only the C API (ZIN_API) and these are seen
 * from outside: the delivery tests drive a client's delivery thread. None of this is in the
 * installed headers. The Windows build has no delivery tests, so nothing here is exported from
 * the DLL. (The programs that open the bus's NATS connection link it as a library of its own,
 * ei::bus_nats.)
 */
#ifndef ZIN_BUS_INTERNAL_EXPORT_H
#define ZIN_BUS_INTERNAL_EXPORT_H

#if defined(__GNUC__) && !defined(_WIN32)
#define ZIN_INTERNAL_API __attribute__((visibility("default")))
#else
#define ZIN_INTERNAL_API
#endif

#endif
