# The installed package: public headers, the libraries, and a package config, so that a host
# project writes find_package(EIClient) and links ei::client (and ei::sim in its tests). The
# exported names are the build tree's aliases, so a host's CMake code reads the same in both.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EI_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/EIClient")

# target -> exported name (ei::<name>). Without EI_INSTALL_PLATFORM the client goes alone: the
# real platform brings its libraries and their headers. The stand-ins are then an export set of
# their own that a plain install leaves out (the `platform` component), and the package config
# names the platform's libraries by their files (-lvalk_lang, ...) under the same target names.
set(EI_CLIENT_TARGETS eiclient:client ei_codes:codes)
set(EI_PLATFORM_TARGETS
    ei_sim:sim
    zin_bus:bus
    zin_msg:msg
    resource_model:resource_model
    valk_lang:lang
    hof_trace:trace)
if(EI_INSTALL_PLATFORM)
    set(EI_INSTALLED_TARGETS ${EI_CLIENT_TARGETS} ${EI_PLATFORM_TARGETS})
else()
    set(EI_INSTALLED_TARGETS ${EI_CLIENT_TARGETS})
    set(platform_targets)
    foreach(pair IN LISTS EI_PLATFORM_TARGETS)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 target)
        list(GET pair 1 exported)
        set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported})
        list(APPEND platform_targets ${target})
    endforeach()
    install(TARGETS ${platform_targets} EXPORT EIPlatformTargets
        COMPONENT platform EXCLUDE_FROM_ALL
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
    install(EXPORT EIPlatformTargets NAMESPACE ei:: DESTINATION "${EI_INSTALL_CMAKEDIR}"
        COMPONENT platform EXCLUDE_FROM_ALL)
endif()
# The platform's libraries by their files, for a package without the stand-ins.
set(EI_PLATFORM_LIBRARY_FILES)
if(NOT EI_INSTALL_PLATFORM)
    foreach(pair IN LISTS EI_PLATFORM_TARGETS)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 target)
        list(GET pair 1 exported)
        if(NOT target STREQUAL "ei_sim")
            list(APPEND EI_PLATFORM_LIBRARY_FILES "${exported}:${target}")
        endif()
    endforeach()
endif()

set(targets)
foreach(pair IN LISTS EI_INSTALLED_TARGETS)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 exported)
    # The libraries find each other in their own folder wherever the tree is installed.
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported} INSTALL_RPATH "$ORIGIN")
    # Every installed shared library carries its ABI version in its name (libzin_bus.so.0).
    get_target_property(type ${target} TYPE)
    get_target_property(soversion ${target} SOVERSION)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT soversion)
        set_target_properties(${target} PROPERTIES
            VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
    list(APPEND targets ${target})
endforeach()

install(TARGETS ${targets}
    EXPORT EIClientTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

set(EI_INSTALLED_HEADERS "${PROJECT_SOURCE_DIR}/ei/include/")
if(EI_INSTALL_PLATFORM)
    list(APPEND EI_INSTALLED_HEADERS
        "${PROJECT_SOURCE_DIR}/platform/include/" "${PROJECT_SOURCE_DIR}/sim/include/")
endif()
install(DIRECTORY ${EI_INSTALLED_HEADERS}
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
    FILES_MATCHING PATTERN "*.h")

# The MinGW C++ runtime of a Windows build: a host's program loads DLLs from its own folder or
# the PATH, so the runtime DLLs go to bin/ with the package's; the package config declares them
# as imported libraries (with their import libraries, kept apart from lib/ so that they shadow
# nothing), which every library of the package links: $<TARGET_RUNTIME_DLLS:program> then lists
# them. The tool chain file goes with them, for a host that builds with the same compilers.
set(EI_MINGW_RUNTIME_INSTALLED)
set(EI_MINGW_IMPLIB_DIR "${CMAKE_INSTALL_LIBDIR}/EIClient/mingw-runtime")
if(MINGW)
    install(FILES ${EI_MINGW_RUNTIME_DLLS} DESTINATION "${CMAKE_INSTALL_BINDIR}")
    install(FILES ${EI_MINGW_RUNTIME_IMPLIBS} DESTINATION "${EI_MINGW_IMPLIB_DIR}")
    foreach(dll implib IN ZIP_LISTS EI_MINGW_RUNTIME_DLLS EI_MINGW_RUNTIME_IMPLIBS)
        get_filename_component(dll "${dll}" NAME)
        get_filename_component(implib "${implib}" NAME)
        list(APPEND EI_MINGW_RUNTIME_INSTALLED "${dll}:${implib}")
    endforeach()
    foreach(pair IN LISTS EI_INSTALLED_TARGETS)
        string(REGEX REPLACE ":.*" "" target "${pair}")
        target_link_libraries(${target} INTERFACE $<INSTALL_INTERFACE:ei::mingw_runtime>)
    endforeach()
    install(FILES "${PROJECT_SOURCE_DIR}/cmake/toolchains/i686-w64-mingw32.cmake"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/EIClient/toolchains")
endif()

# Programs of this project installed to bin/ find the libraries in lib/, and each has its man
# page (ei-rig is a script that comes with ei-sim). The programs run on the stand-ins: without
# them nothing of the programs is installed.
file(RELATIVE_PATH bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
foreach(program IN ITEMS ei-demo ei-sim ei-bus)
    if(TARGET ${program})
        set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
endforeach()
if(EI_INSTALL_PLATFORM)
    set(EI_MAN_PAGES)
    foreach(program IN ITEMS ei-demo ei-sim ei-bus)
        if(TARGET ${program})
            list(APPEND EI_MAN_PAGES "${PROJECT_SOURCE_DIR}/docs/man/${program}.1")
        endif()
    endforeach()
    if(TARGET ei-sim)
        list(APPEND EI_MAN_PAGES "${PROJECT_SOURCE_DIR}/docs/man/ei-rig.1")
    endif()
    install(FILES ${EI_MAN_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

install(EXPORT EIClientTargets
    NAMESPACE ei::
    DESTINATION "${EI_INSTALL_CMAKEDIR}")

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/EIClientConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/EIClientConfig.cmake"
    INSTALL_DESTINATION "${EI_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/EIClientConfigVersion.cmake"
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
        "${PROJECT_BINARY_DIR}/EIClientConfig.cmake"
        "${PROJECT_BINARY_DIR}/EIClientConfigVersion.cmake"
    DESTINATION "${EI_INSTALL_CMAKEDIR}")

# pkg-config files beside the package, for hosts that do not use CMake. eiclient lists the client
# and every platform library: a host's code calls them directly (the translator's load, the
# trace level, the bus's time-out), and a linker that resolves only a program's own libraries'
# symbols needs each one named. ei_sim is a static library, so it names its own position first.
# The prefix is found from the file's own folder, so the files hold wherever the tree goes.
set(EI_PC_CLIENT_LIBS "-leiclient -lresource_model -lzin_bus -lzin_msg -lvalk_lang -lhof_trace")
set(EI_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH EI_PC_TO_PREFIX "/${EI_PC_DIR}" "/")
string(REGEX REPLACE "/$" "" EI_PC_TO_PREFIX "${EI_PC_TO_PREFIX}")
set(EI_PC_FILES eiclient)
if(EI_INSTALL_PLATFORM)
    list(APPEND EI_PC_FILES eiclient-sim)
endif()
foreach(pc IN LISTS EI_PC_FILES)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in" "${PROJECT_BINARY_DIR}/${pc}.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/${pc}.pc" DESTINATION "${EI_PC_DIR}")
endforeach()

