/**
 * @file
 * @brief The page's files, built into the program from programs/view/page and npm's uPlot
 * (ViewAssets.cpp is made by the build).
 */
#ifndef EI_BUS_TOOL_VIEW_VIEW_ASSETS_H
#define EI_BUS_TOOL_VIEW_VIEW_ASSETS_H

#include <cstddef>
#include <string>

namespace ei::bustool::view {

struct ViewAsset {
    const char* path;  ///< "/", "/view.js", ...
    const char* type;  ///< its Content-Type, all of them text in UTF-8
    const unsigned char* data;
    std::size_t size;
};

/** @brief The asset served at @p path; null when there is none. */
const ViewAsset* findViewAsset(const std::string& path);

}  // namespace ei::bustool::view

#endif
