# Parts of the build that need more than a compiler (the NATS transport and its tests, the tools,
# the test of the pkg-config files) are left out, with a warning, where what they need is missing.
# In CI nothing may be left out quietly: EI_REQUIRE_ALL_PARTS (ON when the environment says CI)
# makes a missing dependency fail the configure instead.
include_guard(GLOBAL)

set(ei_in_ci OFF)
if("$ENV{CI}" MATCHES "^(1|[Tt][Rr][Uu][Ee]|[Yy][Ee][Ss]|[Oo][Nn])$")
    set(ei_in_ci ON)
endif()
option(EI_REQUIRE_ALL_PARTS "Fail the configure when a part's dependency is missing" ${ei_in_ci})

# ei_part_missing(<what is left out and why>): a warning, or an error under EI_REQUIRE_ALL_PARTS.
function(ei_part_missing text)
    if(EI_REQUIRE_ALL_PARTS)
        message(FATAL_ERROR "${text} (EI_REQUIRE_ALL_PARTS is ON)")
    else()
        message(WARNING "${text}")
    endif()
endfunction()
