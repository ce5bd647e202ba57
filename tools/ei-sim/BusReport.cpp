/*
 * Prepares two texts for messages about the bus: its server list without credentials, and a result
 * code with its meaning where one is known.
 */
#include "BusReport.h"

#include <cstdio>

namespace ei::simtool {

std::string withoutCredentials(const std::string& urls) {
    std::string shown;
    for (std::size_t start = 0;;) {
        const std::size_t comma = urls.find(',', start);
        // With no comma the length is npos less start, still more than what remains, and substr
        // cuts it to the end.
        std::string url = urls.substr(start, comma - start);  // to the end when there is none
        const std::size_t scheme = url.find("://");
        // The last '@' is taken, so a password that holds an '@' itself goes whole.
        const std::size_t at = url.rfind('@');
        if (scheme != std::string::npos && at != std::string::npos && at > scheme) {
            url.erase(scheme + 3, at + 1 - (scheme + 3));
        }
        shown += url;
        if (comma == std::string::npos) {
            return shown;
        }
        shown += ',';
        start = comma + 1;
    }
}

std::string resultText(zin_result result) {
    const char* meaning = nullptr;
    switch (result) {
        case ZIN_E_NOT_AVAILABLE:
            meaning = "the bus's servers cannot be reached";
            break;
        case ZIN_E_NOT_AUTHORIZED:
            meaning = "the bus's servers refused this process's credentials";
            break;
        case ZIN_E_BAD_SETTINGS:
            meaning = "the ZIN_BUS_* settings cannot be used";
            break;
        case ZIN_E_CONNECTION_LOST:
            meaning = "the connection to the bus's servers is lost";
            break;
        default:
            break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(result));
    return meaning != nullptr ? std::string(code) + " (" + meaning + ")" : std::string(code);
}

}  // namespace ei::simtool
