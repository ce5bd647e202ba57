# cmake -DDOT=<dot> -DSOURCE=<x.dot> -DCOMMITTED=<x.svg> -DOUTPUT=<build's x.svg> [-DUPDATE=ON]
#   -P EIDiagram.cmake
# Draws SOURCE with graphviz into OUTPUT, with the SHA-256 of SOURCE in a comment on its second
# line; then checks that COMMITTED (the SVG that the README shows, kept in the tree) was drawn
# from this very SOURCE, by that comment, so that a change of the picture's source without its
# drawing fails the docs build. UPDATE=ON copies the new drawing over COMMITTED instead.
foreach(name DOT SOURCE COMMITTED OUTPUT)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "${name} is not set")
    endif()
endforeach()

file(SHA256 "${SOURCE}" source_hash)
set(stamp "<!-- drawn from ${SOURCE_NAME} sha256 ${source_hash} -->")
execute_process(COMMAND "${DOT}" -Tsvg "${SOURCE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE svg ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${DOT} could not draw ${SOURCE} (${result}):\n${errors}")
endif()
# The stamp goes after the XML declaration, which must stay the first line.
string(FIND "${svg}" "\n" end_of_first_line)
string(SUBSTRING "${svg}" 0 ${end_of_first_line} first_line)
math(EXPR rest_start "${end_of_first_line} + 1")
string(SUBSTRING "${svg}" ${rest_start} -1 rest)
file(WRITE "${OUTPUT}" "${first_line}\n${stamp}\n${rest}")

if(UPDATE)
    file(COPY_FILE "${OUTPUT}" "${COMMITTED}")
    message(STATUS "drew ${COMMITTED}")
    return()
endif()
set(committed_hash "")
if(EXISTS "${COMMITTED}")
    file(STRINGS "${COMMITTED}" committed_stamp LIMIT_COUNT 2 REGEX "sha256")
    string(REGEX MATCH "sha256 ([0-9a-f]+)" found "${committed_stamp}")
    set(committed_hash "${CMAKE_MATCH_1}")
endif()
if(NOT committed_hash STREQUAL source_hash)
    message(FATAL_ERROR "${COMMITTED} is not the drawing of ${SOURCE} as it is now: draw it again "
                        "with `cmake --build <build dir> --target diagrams-update` and commit it")
endif()
