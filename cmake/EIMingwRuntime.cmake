# The MinGW C++ runtime as DLLs beside the programs, and installed beside the client.
#
# A shared runtime, not -static: with a static one each DLL has its own unwinder and its own
# std::terminate, and an exception thrown in one DLL and caught in another ends the process.
# The DLLs are asked of the compiler, so the copies match the compiler that built the binaries.
if(NOT MINGW)
    return()
endif()

set(EI_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${dll} (answered '${path}')")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND EI_MINGW_RUNTIME_DLLS "${path}")
endforeach()

file(COPY ${EI_MINGW_RUNTIME_DLLS} DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
