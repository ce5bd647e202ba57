# The MinGW C++ runtime as DLLs beside the programs, and installed beside the client.
#
# A shared runtime, not -static: with a static one each DLL has its own unwinder and its own
# std::terminate, and an exception thrown in one DLL and caught in another ends the process.
# The DLLs are asked of the compiler, so the copies match the compiler that built the binaries.
#
# EI_MINGW_RUNTIME_DLLS lists the DLLs, EI_MINGW_RUNTIME_IMPLIBS their import libraries in the
# same order (the installed package declares the DLLs as imported libraries, which need them).
if(NOT MINGW)
    return()
endif()

set(EI_MINGW_RUNTIME_DLLS)
set(EI_MINGW_RUNTIME_IMPLIBS)
# DLL:import library
foreach(pair libstdc++-6.dll:libstdc++.dll.a libgcc_s_dw2-1.dll:libgcc_s.a
             libwinpthread-1.dll:libwinpthread.dll.a)
    string(REPLACE ":" ";" pair "${pair}")
    foreach(file IN LISTS pair)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${file} (answered '${path}')")
        endif()
        file(REAL_PATH "${path}" path)
        if(file MATCHES "\\.dll$")
            list(APPEND EI_MINGW_RUNTIME_DLLS "${path}")
        else()
            list(APPEND EI_MINGW_RUNTIME_IMPLIBS "${path}")
        endif()
    endforeach()
endforeach()

file(COPY ${EI_MINGW_RUNTIME_DLLS} DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
