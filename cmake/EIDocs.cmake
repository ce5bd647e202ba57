# The `docs` target: HTML reference pages of the public headers and the host developer's guide,
# made with doxygen (Debian: doxygen). Warnings are errors where EI_DOCS_WARNINGS_AS_ERRORS is ON
# (CI); the target is there only when doxygen is found.
include_guard(GLOBAL)

find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
    message(STATUS "doxygen not found: no docs target")
    return()
endif()
option(EI_DOCS_WARNINGS_AS_ERRORS "Fail the docs target on any doxygen warning" OFF)

set(EI_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
set(EI_DOCS_INPUT_LIST
    ${PROJECT_SOURCE_DIR}/docs/guide.md
    ${PROJECT_SOURCE_DIR}/ei/include
    ${PROJECT_SOURCE_DIR}/platform/include
    ${PROJECT_SOURCE_DIR}/sim/include)
set(EI_DOCS_INCLUDE_ROOTS_LIST
    ${PROJECT_SOURCE_DIR}/ei/include
    ${PROJECT_SOURCE_DIR}/platform/include
    ${PROJECT_SOURCE_DIR}/sim/include)
string(JOIN " " EI_DOCS_INPUT ${EI_DOCS_INPUT_LIST})
string(JOIN " " EI_DOCS_INCLUDE_ROOTS ${EI_DOCS_INCLUDE_ROOTS_LIST})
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
