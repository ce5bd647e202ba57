/*
 * Formats one heard event as a line for people or as a JSON object for programs. Both functions
 * choose by the event's kind and read only the members that belong to it; neither adds a line end.
 */
#include "HeardLine.h"

#include <nlohmann/json.hpp>

#include "BusOptions.h"
#include "Colour.h"

namespace ei::bustool {

std::string textLine(std::uint16_t module, const Heard& heard, bool colour) {
    std::string line = std::string(moduleName(module)) + ' ';
    switch (heard.kind) {
        case Heard::Kind::STATE:
            // The uint8_t is promoted to int here, so state 4 prints as "4" and not as a control
            // character.
            return line + painted("state", Hue::CYAN, colour) + ' ' + std::to_string(heard.state);
        case Heard::Kind::DISCONNECTED:
            return line + painted("disconnected", Hue::RED, colour);
        case Heard::Kind::ITEM:
            break;
    }
    line += painted("item", Hue::GREEN, colour) + ' ' + heard.resource + ' ' + heard.item;
    // With no values the line ends after the item's name.
    for (const int value : heard.values) {
        line += ' ' + std::to_string(value);
    }
    return line;
}

std::string jsonLine(std::uint16_t module, const Heard& heard) {
    // The ordered type keeps the keys as inserted, so module, server and event lead each line.
    nlohmann::ordered_json object;
    object["module"] = moduleName(module);
    object["server"] = module;
    switch (heard.kind) {
        case Heard::Kind::STATE:
            object["event"] = "state";
            object["state"] = heard.state;
            break;
        case Heard::Kind::DISCONNECTED:
            object["event"] = "disconnected";
            break;
        case Heard::Kind::ITEM:
            object["event"] = "item";
            object["resource"] = heard.resource;
            object["item"] = heard.item;
            object["values"] = heard.values;
            break;
    }
    // A name that is not UTF-8 is written with U+FFFD in its place rather than ending the watch.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ei::bustool
