# Writes OUTPUT, a C++ file that holds each of ASSETS ("URL|TYPE|FILE;...") as bytes, for
# ViewAssets.h: the page is built into ei-bus, and needs nothing of the disk or the network.
cmake_minimum_required(VERSION 3.16)
set(body "")
set(table "")
set(index 0)
foreach(asset IN LISTS ASSETS)
    string(REPLACE "|" ";" parts "${asset}")
    list(GET parts 0 url)
    list(GET parts 1 type)
    list(GET parts 2 file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char ASSET_${index}[] = {${bytes}0};\n")
    string(APPEND table "    {\"${url}\", \"${type}\", ASSET_${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by EmbedAssets.cmake from the page's files: not to be edited.
#include \"ViewAssets.h\"

namespace ei::bustool::view {
namespace {

${body}
const ViewAsset ASSETS[] = {
${table}};

}  // namespace

const ViewAsset* findViewAsset(const std::string& path) {
    for (const ViewAsset& asset : ASSETS) {
        if (path == asset.path) {
            return &asset;
        }
    }
    return nullptr;
}

}  // namespace ei::bustool::view
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
