# Installs BUILD_DIR into WORK_DIR/prefix, compiles SOURCE with CXX, CXX_FLAGS, LINKER_FLAGS and
# what the README's lines say (`pkg-config --cflags --libs eiclient-sim eiclient` and a run path
# of `pkg-config --variable=libdir eiclient`) alone, and runs the program: it must exit 0.
foreach(name BUILD_DIR WORK_DIR LIBDIR PKG_CONFIG CXX SOURCE)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "${name} is not set")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake")

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# Only the installed files: no other package folder, no system one.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
run("pkg-config" "${PKG_CONFIG}" --cflags --libs eiclient-sim eiclient)
separate_arguments(pc_flags UNIX_COMMAND "${output}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")

run("pkg-config libdir" "${PKG_CONFIG}" --variable=libdir eiclient)
string(STRIP "${output}" libdir)

run("compile and link" "${CXX}" -std=c++17 ${cxx_flags} "${SOURCE}" ${pc_flags}
    "-Wl,-rpath,${libdir}" ${linker_flags} -o "${WORK_DIR}/host")
# The program finds the libraries through its run path alone.
unset(ENV{LD_LIBRARY_PATH})
run("the host" "${WORK_DIR}/host")
if(NOT output MATCHES "heard the module")
    message(FATAL_ERROR "the host did not hear the module:\n${output}")
endif()
message(STATUS "${output}")
