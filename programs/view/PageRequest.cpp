/*
 * Turns one JSON message of a page into a PageRequest, or into an error text that says what was
 * wrong. readPageRequest() checks the size, parses, and picks a branch by the type field;
 * readFilter() and readWrite() handle the two larger kinds, while readInteger() and readText() do
 * the type and range checks for nearly all fields. Fields that the request type does not use are
 * ignored. The request is filled in as the checks go along, so it is only meaningful when true is
 * returned.
 */
#include "PageRequest.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace ei::bustool::view {
namespace {

using nlohmann::json;

/** Reads field @p name of @p object, an integer from @p low to @p high. */
bool readInteger(const json& object, const char* name, std::uint64_t low, std::uint64_t high,
                 std::uint64_t& value, std::string& error) {
    const auto found = object.find(name);
    // The type is tested before get(), which would throw on a text or an object. The parser marks
    // only integers without a minus sign as unsigned, so -1, 2.0 and "2" are all refused here.
    if (found == object.end() || !found->is_number_unsigned() ||
        found->get<std::uint64_t>() < low || found->get<std::uint64_t>() > high) {
        error = std::string("'") + name + "': not a number from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    value = found->get<std::uint64_t>();
    return true;
}

// Reads a field as a text. The length is counted in bytes of UTF-8, so an accented letter takes at
// least two of those allowed.
bool readText(const json& object, const char* name, std::size_t most, std::string& value,
              std::string& error) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string() ||
        found->get_ref<const std::string&>().size() > most) {
        error = std::string("'") + name + "': not a text of at most " + std::to_string(most) +
                " characters";
        return false;
    }
    value = found->get<std::string>();
    return true;
}

bool readFilter(const json& object, LogFilter& filter, std::string& error) {
    filter = LogFilter();
    // operator[] on a const json needs the key to exist, so contains() has to come first. A
    // missing or null field sets no condition.
    if (object.contains("server") && !object["server"].is_null()) {
        std::uint64_t server = 0;
        if (!readInteger(object, "server", 0, 65535, server, error)) {
            return false;
        }
        filter.server = static_cast<std::uint16_t>(server);
    }
    if (object.contains("kind") && !object["kind"].is_null()) {
        std::string kind;
        if (!readText(object, "kind", 16, kind, error)) {
            return false;
        }
        const BusMessage::Kind kinds[] = {BusMessage::Kind::NOTIFICATION, BusMessage::Kind::REQUEST,
                                          BusMessage::Kind::REPLY, BusMessage::Kind::OTHER};
        for (const BusMessage::Kind each : kinds) {
            if (kind == kindName(each)) {
                filter.kind = each;
            }
        }
        // An empty kind is let through and sets no condition, while an unknown word is an error.
        if (!filter.kind && !kind.empty()) {
            error = "'kind': not one of notification, request, reply, other";
            return false;
        }
    }
    // A missing item leaves the glob empty, which passes() takes as no condition; a null one is
    // refused as not a text, unlike server and kind above.
    return !object.contains("item") ||
           readText(object, "item", PageRequest::MAX_GLOB, filter.itemGlob, error);
}

bool readWrite(const json& object, PageRequest& request, std::string& error) {
    // Up to 2^53 a JavaScript number, being a double, holds every integer exactly, so the id comes
    // back to the page unchanged.
    if (!readInteger(object, "id", 0, std::uint64_t{1} << 53, request.id, error)) {
        return false;
    }
    BusOptions& call = request.call;
    call.command = Command::CALL;
    std::string module;
    if (!readText(object, "module", 8, module, error)) {
        return false;
    }
    if (module != "LOR" && module != "WEF") {
        error = "'module': not LOR or WEF";
        return false;
    }
    // The same numbers that moduleLabel() turns back into LOR and WEF.
    call.module = module == "LOR" ? 300 : 400;
    std::string operation;
    if (!readText(object, "op", 32, operation, error)) {
        return false;
    }
    if (operation == "start-configuration" || operation == "stop-configuration") {
        call.request = operation == "start-configuration" ? Request::START_CONFIGURATION
                                                          : Request::STOP_CONFIGURATION;
        return true;
    }
    if (operation == "set-engine-state") {
        std::uint64_t state = 0;
        call.request = Request::SET_ENGINE_STATE;
        if (!readInteger(object, "state", 0, 255, state, error)) {
            return false;
        }
        call.engineState = static_cast<std::uint8_t>(state);
        return true;
    }
    if (operation != "set-item") {
        error = "'op': not start-configuration, stop-configuration, set-engine-state or set-item";
        return false;
    }
    call.request = Request::SET_ITEM;
    if (!readText(object, "path", 256, call.path, error) ||
        !readText(object, "item", 128, call.item, error)) {
        return false;
    }
    const auto values = object.find("values");
    if (values == object.end() || !values->is_array() || values->empty() ||
        values->size() > PageRequest::MAX_VALUES) {
        error =
            "'values': not a list of 1 to " + std::to_string(PageRequest::MAX_VALUES) + " numbers";
        return false;
    }
    for (std::size_t i = 0; i < values->size(); ++i) {
        const json& value = (*values)[i];
        if (!value.is_number_integer() ||
            value.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
            value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
            // Positions count from 1 here: a bad second entry is reported as 'values' 2.
            error = "'values' " + std::to_string(i + 1) + ": not a signed 32-bit number";
            return false;
        }
        // Values are appended, so the list is expected to be empty at the start;
        // ViewHub::receive() passes a newly made request.
        call.values.push_back(static_cast<std::int32_t>(value.get<std::int64_t>()));
    }
    return true;
}

}  // namespace

bool readPageRequest(const char* data, std::size_t length, PageRequest& request,
                     std::string& error) {
    // Checked before parsing, so an overlong message costs no parsing at all.
    if (length > PageRequest::MAX_BYTES) {
        error = "a message of " + std::to_string(length) + " bytes: at most " +
                std::to_string(PageRequest::MAX_BYTES);
        return false;
    }
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception.
    const json object = json::parse(data, data + length, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        error = "not a JSON object";
        return false;
    }
    std::string type;
    if (!readText(object, "type", 16, type, error)) {
        return false;
    }
    // Holds width and bytes at 64 bits until their range is checked; only then are they narrowed
    // to size_t.
    std::uint64_t number = 0;
    if (type == "filter") {
        request.type = PageRequest::Type::FILTER;
        return readFilter(object, request.filter, error);
    }
    if (type == "plot") {
        request.type = PageRequest::Type::PLOT;
        if (!readText(object, "item", 200, request.item, error) ||
            !readInteger(object, "width", 1, ViewModel::MAX_PLOT_WIDTH, number, error)) {
            return false;
        }
        request.width = static_cast<std::size_t>(number);
        return true;
    }
    if (type == "unplot" || type == "pause") {
        request.type = type == "unplot" ? PageRequest::Type::UNPLOT : PageRequest::Type::PAUSE;
        return true;
    }
    if (type == "history") {
        request.type = PageRequest::Type::HISTORY;
        if (!readInteger(object, "bytes", ViewModel::MIN_HISTORY_BYTES,
                         ViewModel::MAX_HISTORY_BYTES, number, error)) {
            return false;
        }
        request.historyBytes = static_cast<std::size_t>(number);
        return true;
    }
    if (type == "log") {
        request.type = PageRequest::Type::LOG;
        // The bound of 2^62 leaves room for the sinceSeq + 1 in logSince() without wrapping round
        // to 0.
        return readInteger(object, "since", 0, std::uint64_t{1} << 62, request.sinceSeq, error);
    }
    if (type == "write") {
        request.type = PageRequest::Type::WRITE;
        return readWrite(object, request, error);
    }
    if (type == "seek") {
        request.type = PageRequest::Type::SEEK;
        // 2^62 nanoseconds are about 146 years.
        return readInteger(object, "t", 0, std::uint64_t{1} << 62, request.timeNs, error);
    }
    if (type == "play") {
        request.type = PageRequest::Type::PLAY;
        const auto speed = object.find("speed");
        // Whole numbers count as well, so a speed of 2 is taken like 2.0.
        if (speed == object.end() || !speed->is_number() || !std::isfinite(speed->get<double>()) ||
            speed->get<double>() < 0.01 || speed->get<double>() > 1000.0) {
            error = "'speed': not a number from 0.01 to 1000";
            return false;
        }
        request.speed = speed->get<double>();
        return true;
    }
    // The type echoed here is at most 16 bytes long, as readText() refused longer ones.
    error = "'type': '" + type + "' is not a request of this page";
    return false;
}

}  // namespace ei::bustool::view
