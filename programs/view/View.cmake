# ei-bus view: the page and its server, where civetweb (HTTP and WebSocket) and uPlot are there;
# else ei-bus is built without it, and says so when asked for it. Included from ei-bus's folder.
set(view_dir ${CMAKE_CURRENT_LIST_DIR})
# Not civetweb's CMake config: Debian's names /usr/bin/civetweb, of another package, and fails
# where that is not installed.
find_path(EI_CIVETWEB_INCLUDE civetweb.h)
find_library(EI_CIVETWEB_LIBRARY civetweb)
# uPlot, from npm at the version of package-lock.json (npm ci in programs/view): it draws 50
# series at 1,000 updates a second at the page's frame rate, where Chart.js 3.9 (Debian's) drew
# 6 frames a second (bench/README.md).
set(view_uplot ${view_dir}/node_modules/uplot/dist)
if(NOT EI_CIVETWEB_INCLUDE OR NOT EI_CIVETWEB_LIBRARY OR NOT EXISTS ${view_uplot}/uPlot.iife.min.js)
    ei_part_missing("civetweb or uPlot not found (Debian: libcivetweb-dev; npm ci in programs/view): ei-bus view is left out")
    target_sources(ei_bus_tool PRIVATE ${view_dir}/ViewUnavailable.cpp)
    return()
endif()

set(view_page ${view_dir}/page)
set(view_assets
    "/|text/html|${view_page}/index.html"
    "/view.css|text/css|${view_page}/view.css"
    "/view.js|text/javascript|${view_page}/view.js"
    "/uPlot.iife.min.js|text/javascript|${view_uplot}/uPlot.iife.min.js"
    "/uPlot.min.css|text/css|${view_uplot}/uPlot.min.css")
set(view_asset_files ${view_page}/index.html ${view_page}/view.css ${view_page}/view.js
    ${view_uplot}/uPlot.iife.min.js ${view_uplot}/uPlot.min.css)
set(view_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/ViewAssets.cpp)
add_custom_command(OUTPUT ${view_assets_cpp}
    COMMAND ${CMAKE_COMMAND} "-DASSETS=${view_assets}" -DOUTPUT=${view_assets_cpp}
        -P ${view_dir}/EmbedAssets.cmake
    DEPENDS ${view_asset_files} ${view_dir}/EmbedAssets.cmake
    COMMENT "Building the view's page into ei-bus"
    VERBATIM)

# What the view is made of, for ei-bus and for its tests; the rest of ei-bus (the messages'
# reading, call) comes from ei_bus_tool.
add_library(ei_bus_view STATIC
    ${view_dir}/ViewModel.cpp
    ${view_dir}/PageRequest.cpp
    ${view_dir}/ModuleWriter.cpp
    ${view_dir}/CapturePlayback.cpp
    ${view_dir}/ViewHub.cpp
    ${view_dir}/ViewServer.cpp
    ${view_dir}/View.cpp
    ${view_assets_cpp})
add_library(ei::bus_view ALIAS ei_bus_view)
target_include_directories(ei_bus_view PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
    ${view_dir})
target_link_libraries(ei_bus_view PUBLIC
    ei::client ei::programs ei::bus ei::bus_nats ei::capture ei::tool_common
    nlohmann_json::nlohmann_json ${EI_CIVETWEB_LIBRARY})
target_include_directories(ei_bus_view SYSTEM PRIVATE ${EI_CIVETWEB_INCLUDE})
ei_set_warnings(ei_bus_view)
# Each calls the other: CMake repeats the pair on the link line.
target_link_libraries(ei_bus_tool PUBLIC ei::bus_view)
target_link_libraries(ei_bus_view PUBLIC ei_bus_tool)
