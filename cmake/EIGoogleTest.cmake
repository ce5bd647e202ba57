# GoogleTest for the tests: the installed package natively; for a cross build, the sources that the
# googletest package ships, built with the cross compiler. Either way the targets are
# GTest::gtest, GTest::gmock and GTest::gtest_main.
include_guard(GLOBAL)
include(GoogleTest)

if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
    return()
endif()

# The tests of a cross build run through the emulator that the tool chain file sets (wine).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The tests of this cross build run under wine, which was not found: install "
                        "wine (and wine32:i386), or configure with -DEI_BUILD_TESTS=OFF")
endif()

set(EI_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources built for a cross build (Debian package googletest)")
if(NOT EXISTS "${EI_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources at ${EI_GOOGLETEST_SOURCE_DIR}: install googletest")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Static gtest, shared C++ runtime: the runtime DLLs stay the one copy that every DLL shares.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${EI_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL
                 SYSTEM)
