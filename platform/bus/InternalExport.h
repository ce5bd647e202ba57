/**
 * @file
 * @brief ZIN_INTERNAL_API: what libzin_bus exports beside its C API for the project's own
 * programs and tests, not for a host.
 *
 * The library is built with hidden visibility, so only the C API (ZIN_API) and these are seen
 * from outside. ei-bus and the NATS benchmark open the bus's own NATS connection, settings and
 * subjects (so that a tool reaches the servers exactly as the bus does); the delivery tests drive
 * a client's delivery thread. None of this is in the installed headers. The Windows build has no
 * NATS transport and no delivery tests, so nothing here is exported from the DLL.
 */
#ifndef ZIN_BUS_INTERNAL_EXPORT_H
#define ZIN_BUS_INTERNAL_EXPORT_H

#if defined(__GNUC__) && !defined(_WIN32)
#define ZIN_INTERNAL_API __attribute__((visibility("default")))
#else
#define ZIN_INTERNAL_API
#endif

#endif
