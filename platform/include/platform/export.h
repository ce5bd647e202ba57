/**
 * @file
 * @brief Symbol export and import for the platform's shared libraries.
 *
 * Each platform library defines its own API macro from these two: exported while the library
 * itself is built, imported by everybody else. On ELF targets the libraries keep default
 * visibility, so both expand to the default-visibility attribute.
 */
#ifndef PLATFORM_EXPORT_H
#define PLATFORM_EXPORT_H

/**
 * @def PLATFORM_EXPORT
 * @brief Exports a symbol from the shared library being built.
 *
 * @def PLATFORM_IMPORT
 * @brief Imports a symbol from a platform library that another module builds.
 */
#if defined(_WIN32) || defined(__CYGWIN__)
#define PLATFORM_EXPORT __declspec(dllexport)
#define PLATFORM_IMPORT __declspec(dllimport)
#elif defined(__GNUC__)
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#define PLATFORM_IMPORT __attribute__((visibility("default")))
#else
#define PLATFORM_EXPORT
#define PLATFORM_IMPORT
#endif

#endif
