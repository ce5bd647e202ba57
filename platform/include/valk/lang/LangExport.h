/** @file @brief Export macro of the base object library. */
#ifndef VALK_LANG_EXPORT_H
#define VALK_LANG_EXPORT_H

#include "platform/export.h"

#if defined(VALK_LANG_BUILDING)
#define VALK_LANG_API PLATFORM_EXPORT
#else
#define VALK_LANG_API PLATFORM_IMPORT
#endif

#endif
