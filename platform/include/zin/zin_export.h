/**
 * @file
 * @brief Export macro of the message-bus library.
 */
#ifndef ZIN_EXPORT_H
#define ZIN_EXPORT_H

#include "platform/export.h"

/**
 * @def ZIN_API
 * @brief Marks the bus's and the message library's C functions: exported while those libraries
 * are built, imported by their users; empty with ZIN_LINK_BY_NAME, where a program links its own
 * stand-in for the bus.
 */
#if defined(ZIN_BUILDING)
#define ZIN_API PLATFORM_EXPORT
#elif defined(ZIN_LINK_BY_NAME)
/* Calls bind at link time to whatever defines the functions: the bus DLL's import library, or a
 * program's own stand-in for the bus (the tests' recording bus). */
#define ZIN_API
#else
#define ZIN_API PLATFORM_IMPORT
#endif

#endif
