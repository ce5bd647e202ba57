# Warnings are errors on the project's own code; third-party code never gets these flags.
function(ei_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Werror
            -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
            -Wold-style-cast -Wcast-qual -Wformat=2 -Wundef)
    endif()
endfunction()
