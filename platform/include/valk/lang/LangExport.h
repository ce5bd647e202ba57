/**
 * @file
 * @brief Export macro of the base object library.
 */
#ifndef VALK_LANG_EXPORT_H
#define VALK_LANG_EXPORT_H

#include "platform/export.h"

/**
 * @def VALK_LANG_API
 * @brief Marks the base object library's classes: exported while it is built, imported by its
 * users.
 */
#if defined(VALK_LANG_BUILDING)
#define VALK_LANG_API PLATFORM_EXPORT
#else
#define VALK_LANG_API PLATFORM_IMPORT
#endif

#endif
