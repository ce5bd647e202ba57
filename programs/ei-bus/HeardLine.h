/**
 * @file
 * @brief The lines of `ei-bus watch`: one event that a module's observers heard, as text or as
 * one JSON object (the schema of `ei-bus watch --help` and docs/ei-bus.md).
 */
#ifndef EI_BUS_TOOL_HEARD_LINE_H
#define EI_BUS_TOOL_HEARD_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace ei::bustool {

/** One event heard. */
struct Heard {
    enum class Kind { STATE, ITEM, DISCONNECTED };
    Kind kind = Kind::STATE;
    std::uint8_t state = 0;   ///< STATE
    std::string resource;     ///< ITEM: the resource path below the module's root
    std::string item;         ///< ITEM: the item's name
    std::vector<int> values;  ///< ITEM
};

/**
 * @brief "LOR state 4", "LOR item engine/boiler temperature 20 21", "LOR disconnected"; the
 * event's word in colour when @p colour.
 */
std::string textLine(std::uint16_t module, const Heard& heard, bool colour = false);

/** @brief The event as one JSON object, without a line end; names are escaped, never cut. */
std::string jsonLine(std::uint16_t module, const Heard& heard);

}  // namespace ei::bustool

#endif
