# 32-bit Windows, the controller's target, cross-compiled with MinGW-w64 and run under wine.
#
# The -posix compilers: GCC 12's -win32 thread model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(EI_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${EI_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EI_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${EI_MINGW_TRIPLET}-windres)

# Appended, so that -DCMAKE_FIND_ROOT_PATH=<prefix> adds an installed Windows package.
if(NOT "/usr/${EI_MINGW_TRIPLET}" IN_LIST CMAKE_FIND_ROOT_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH /usr/${EI_MINGW_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and gtest_discover_tests start every Windows program through wine.
find_program(EI_WINE_PROGRAM NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${EI_WINE_PROGRAM})
