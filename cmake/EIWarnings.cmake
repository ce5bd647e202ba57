# The project's warnings, on its own code only; third-party code never gets these flags.
#
# Warnings are errors for the project's own development and CI: every preset turns
# EI_WARNINGS_AS_ERRORS on. Whoever builds the package with a plain `cmake`, or takes the tree in
# as a subproject, gets the warnings without the errors, so that a newer compiler's new warning
# does not break their build.
option(EI_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors (top level only)"
       OFF)

function(ei_set_warnings target)
    if(MSVC)
        set(warnings /W4)
        set(as_errors /WX)
    else()
        set(warnings
            -Wall -Wextra -Wpedantic
            -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
            -Wold-style-cast -Wcast-qual -Wformat=2 -Wundef)
        set(as_errors -Werror)
    endif()
    if(EI_WARNINGS_AS_ERRORS AND EIClient_IS_TOP_LEVEL)
        list(APPEND warnings ${as_errors})
    endif()
    target_compile_options(${target} PRIVATE ${warnings})
endfunction()
