/** @file @brief Export macro of the message-bus library. */
#ifndef ZIN_EXPORT_H
#define ZIN_EXPORT_H

#include "platform/export.h"

#if defined(ZIN_BUILDING)
#define ZIN_API PLATFORM_EXPORT
#else
#define ZIN_API PLATFORM_IMPORT
#endif

#endif
