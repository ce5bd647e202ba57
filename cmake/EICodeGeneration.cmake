# Calls inside one of the project's shared libraries go straight to their target: no symbol of
# ours is meant to be replaced by another library's, and a call through the PLT can be neither
# inlined nor made direct. Not needed for Windows DLLs, which bind their own calls directly.
function(ei_bind_calls_locally target)
    if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -fno-semantic-interposition)
    endif()
endfunction()
