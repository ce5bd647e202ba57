# 32-bit Windows, the controller's target, cross-compiled with MinGW-w64 and run under wine.
#
# The project's own cross build uses it (the win32 preset), and it is installed with a Windows
# package (share/EIClient/toolchains/), so that a host project builds with the same compilers:
#   cmake -S <host> -B <build> -DCMAKE_PREFIX_PATH=<prefix> \
#         -DCMAKE_TOOLCHAIN_FILE=<prefix>/share/EIClient/toolchains/i686-w64-mingw32.cmake
#
# The -posix compilers: GCC 12's -win32 thread model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(EI_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${EI_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EI_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${EI_MINGW_TRIPLET}-windres)

# Packages, libraries and headers are searched below the root paths only, so that nothing of the
# build machine's own (x86-64 Linux) is taken. The roots: the MinGW-w64 system folder, and each
# CMAKE_PREFIX_PATH entry, so that -DCMAKE_PREFIX_PATH=<prefix> finds an installed Windows
# package here as it does in a native build. Appended: -DCMAKE_FIND_ROOT_PATH=... still adds.
foreach(root /usr/${EI_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
    if(NOT "${root}" IN_LIST CMAKE_FIND_ROOT_PATH)
        list(APPEND CMAKE_FIND_ROOT_PATH "${root}")
    endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and gtest_discover_tests start every Windows program through wine, when it is there; a
# build that runs no program needs no wine.
find_program(EI_WINE_PROGRAM NAMES wine)
if(EI_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${EI_WINE_PROGRAM})
endif()
