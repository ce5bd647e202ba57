# libnats, the NATS C client, for the bus's transport between processes: EI_WITH_NATS is ON by
# default where the library is found (Debian: libnats-dev) and the build is native; the MinGW
# cross build has no libnats and keeps the in-process bus. Found by hand rather than through the
# package's CMake file, which names development files of its own dependencies (protobuf-c, ssl)
# that a machine with only libnats-dev does not have and that linking libnats does not need.
include_guard(GLOBAL)

find_path(EI_NATS_INCLUDE_DIR nats/nats.h)
find_library(EI_NATS_LIBRARY nats)
set(ei_nats_found OFF)
if(EI_NATS_INCLUDE_DIR AND EI_NATS_LIBRARY AND NOT CMAKE_CROSSCOMPILING)
    set(ei_nats_found ON)
endif()
option(EI_WITH_NATS "The bus's NATS transport between processes (needs libnats-dev)" ${ei_nats_found})
if(NOT ei_nats_found AND NOT EI_WITH_NATS AND NOT CMAKE_CROSSCOMPILING)
    ei_part_missing("libnats not found (Debian: libnats-dev): the bus has no transport between "
                    "processes, and its tests and tools are left out")
endif()

if(EI_WITH_NATS AND NOT TARGET ei_nats)
    if(NOT EI_NATS_INCLUDE_DIR OR NOT EI_NATS_LIBRARY)
        message(FATAL_ERROR "EI_WITH_NATS is ON but libnats is not found: install libnats-dev")
    endif()
    add_library(ei_nats UNKNOWN IMPORTED)
    set_target_properties(ei_nats PROPERTIES
        IMPORTED_LOCATION "${EI_NATS_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${EI_NATS_INCLUDE_DIR}")
    add_library(ei::nats ALIAS ei_nats)
endif()
