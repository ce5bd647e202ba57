# The installed package: public headers, the libraries, and a package config, so that a host
# project writes find_package(EIClient) and links ei::client (and ei::sim in its tests). The
# exported names are the build tree's aliases, so a host's CMake code reads the same in both.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EI_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/EIClient")

# target -> exported name (ei::<name>)
set(EI_INSTALLED_TARGETS
    eiclient:client
    ei_sim:sim
    ei_codes:codes
    zin_bus:bus
    zin_msg:msg
    resource_model:resource_model
    valk_lang:lang
    hof_trace:trace)

set(targets)
foreach(pair IN LISTS EI_INSTALLED_TARGETS)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 exported)
    # The libraries find each other in their own folder wherever the tree is installed.
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported} INSTALL_RPATH "$ORIGIN")
    list(APPEND targets ${target})
endforeach()

install(TARGETS ${targets}
    EXPORT EIClientTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(DIRECTORY
        "${PROJECT_SOURCE_DIR}/ei/include/"
        "${PROJECT_SOURCE_DIR}/platform/include/"
        "${PROJECT_SOURCE_DIR}/sim/include/"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
    FILES_MATCHING PATTERN "*.h")

if(MINGW)
    # A host's program loads the DLLs from its own folder or the PATH: the runtime goes with them.
    install(FILES ${EI_MINGW_RUNTIME_DLLS} DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# Programs of this project installed to bin/ find the libraries in lib/.
if(TARGET ei-demo)
    file(RELATIVE_PATH bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(ei-demo PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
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
