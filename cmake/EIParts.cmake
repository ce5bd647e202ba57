# Parts of the build that need more than a compiler (the NATS transport and its tests, the tools,
# the test of the pkg-config files) are left out, with a warning, where what they need is missing.
# In CI nothing may be left out quietly: CI sets EI_REQUIRE_ALL_PARTS=ON, which makes a missing
# dependency fail the configure instead. Nothing here reads the environment: a build farm that
# sets CI builds as any machine does.
include_guard(GLOBAL)

option(EI_REQUIRE_ALL_PARTS "Fail the configure when a part's dependency is missing" OFF)

# ei_part_missing(<what is left out and why>): a warning, or an error under EI_REQUIRE_ALL_PARTS.
function(ei_part_missing text)
    if(EI_REQUIRE_ALL_PARTS)
        message(FATAL_ERROR "${text} (EI_REQUIRE_ALL_PARTS is ON)")
    else()
        message(WARNING "${text}")
    endif()
endfunction()
