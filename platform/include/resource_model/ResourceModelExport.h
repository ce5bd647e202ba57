/**
 * @file
 * @brief Export macro of the resource-model library.
 */
#ifndef RESOURCE_MODEL_EXPORT_H
#define RESOURCE_MODEL_EXPORT_H

#include "platform/export.h"

/**
 * @def RESOURCE_MODEL_API
 * @brief Marks the resource-model library's classes: exported while it is built, imported by its
 * users.
 */
#if defined(RESOURCE_MODEL_BUILDING)
#define RESOURCE_MODEL_API PLATFORM_EXPORT
#else
#define RESOURCE_MODEL_API PLATFORM_IMPORT
#endif

#endif
