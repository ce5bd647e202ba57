# The `docs` target: HTML reference pages of the public headers and the host developer's guide,
# made with doxygen (Debian: doxygen) into <build dir>/docs/html. Warnings are errors where
# EI_DOCS_WARNINGS_AS_ERRORS is ON (CI, the `docs` preset); the target is there only when doxygen
# is found, and the option insists on one that can fail on warnings.
include_guard(GLOBAL)

option(EI_DOCS_WARNINGS_AS_ERRORS "Fail the docs target on any doxygen warning" OFF)
find_package(Doxygen QUIET)
if(EI_DOCS_WARNINGS_AS_ERRORS AND (NOT DOXYGEN_FOUND OR DOXYGEN_VERSION VERSION_LESS 1.9))
    # An older doxygen ignores FAIL_ON_WARNINGS, and the check would pass whatever it printed.
    if(DOXYGEN_FOUND)
        set(found "doxygen ${DOXYGEN_VERSION}")
    else()
        set(found "no doxygen")
    endif()
    message(FATAL_ERROR "EI_DOCS_WARNINGS_AS_ERRORS needs doxygen 1.9 or later; found ${found}")
endif()
if(NOT DOXYGEN_FOUND)
    message(STATUS "doxygen not found: no docs target")
    return()
endif()

set(EI_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)

# The picture of the processes: drawn from its source by graphviz into the pages (docs/images in
# the build tree), and checked against the drawing committed for the README; the
# `diagrams-update` target draws the committed one again. Without graphviz (outside the docs
# preset) the pages show the committed drawing.
find_program(EI_DOT dot)
set(EI_DOCS_IMAGES ${EI_DOCS_OUTPUT}/images)
file(MAKE_DIRECTORY ${EI_DOCS_IMAGES})
set(EI_DIAGRAMS processes)
set(diagram_outputs)
if(EI_DOT)
    foreach(diagram IN LISTS EI_DIAGRAMS)
        set(args -DDOT=${EI_DOT} -DSOURCE=${PROJECT_SOURCE_DIR}/docs/images/${diagram}.dot
            -DSOURCE_NAME=docs/images/${diagram}.dot
            -DCOMMITTED=${PROJECT_SOURCE_DIR}/docs/images/${diagram}.svg
            -DOUTPUT=${EI_DOCS_IMAGES}/${diagram}.svg)
        add_custom_command(OUTPUT ${EI_DOCS_IMAGES}/${diagram}.svg
            COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/EIDiagram.cmake
            DEPENDS ${PROJECT_SOURCE_DIR}/docs/images/${diagram}.dot
                    ${PROJECT_SOURCE_DIR}/docs/images/${diagram}.svg
                    ${PROJECT_SOURCE_DIR}/cmake/EIDiagram.cmake
            COMMENT "Drawing docs/images/${diagram}.svg and checking the committed one"
            VERBATIM)
        list(APPEND diagram_outputs ${EI_DOCS_IMAGES}/${diagram}.svg)
        list(APPEND update_commands
            COMMAND ${CMAKE_COMMAND} ${args} -DUPDATE=ON -P ${PROJECT_SOURCE_DIR}/cmake/EIDiagram.cmake)
    endforeach()
    add_custom_target(diagrams-update ${update_commands} VERBATIM)
elseif(EI_DOCS_WARNINGS_AS_ERRORS)
    message(FATAL_ERROR "EI_DOCS_WARNINGS_AS_ERRORS checks the drawings with graphviz: install graphviz")
else()
    foreach(diagram IN LISTS EI_DIAGRAMS)
        file(COPY ${PROJECT_SOURCE_DIR}/docs/images/${diagram}.svg DESTINATION ${EI_DOCS_IMAGES})
    endforeach()
endif()
add_custom_target(diagrams DEPENDS ${diagram_outputs})

# Every page of docs/, so that a link between two of them always resolves.
file(GLOB ei_docs_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
list(SORT ei_docs_pages)
set(EI_DOCS_INPUT_LIST
    ${ei_docs_pages}
    ${PROJECT_SOURCE_DIR}/ei/include
    ${PROJECT_SOURCE_DIR}/platform/include
    ${PROJECT_SOURCE_DIR}/sim/include)
set(EI_DOCS_INCLUDE_ROOTS_LIST
    ${PROJECT_SOURCE_DIR}/ei/include
    ${PROJECT_SOURCE_DIR}/platform/include
    ${PROJECT_SOURCE_DIR}/sim/include)
# Quoted one by one, so that a path with a blank stays one path.
string(JOIN "\" \"" EI_DOCS_INPUT ${EI_DOCS_INPUT_LIST})
string(JOIN "\" \"" EI_DOCS_INCLUDE_ROOTS ${EI_DOCS_INCLUDE_ROOTS_LIST})
if(EI_DOCS_WARNINGS_AS_ERRORS)
    set(EI_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
    set(EI_DOCS_WARN_AS_ERROR NO)
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${EI_DOCS_OUTPUT}/Doxyfile @ONLY)
add_custom_target(docs
    COMMAND Doxygen::doxygen ${EI_DOCS_OUTPUT}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Reference pages in ${EI_DOCS_OUTPUT}/html"
    VERBATIM)
add_dependencies(docs diagrams)
