/** @file @brief Export macro of the resource-model library. */
#ifndef RESOURCE_MODEL_EXPORT_H
#define RESOURCE_MODEL_EXPORT_H

#include "platform/export.h"

#if defined(RESOURCE_MODEL_BUILDING)
#define RESOURCE_MODEL_API PLATFORM_EXPORT
#else
#define RESOURCE_MODEL_API PLATFORM_IMPORT
#endif

#endif
