#include "BusReport.h"

#include <cstdio>

namespace ei::tools {

std::string withoutCredentials(const std::string& urls) {
    std::string shown;
    for (std::size_t start = 0;;) {
        const std::size_t comma = urls.find(',', start);
        std::string url = urls.substr(start, comma - start);  // to the end when there is none
        const std::size_t scheme = url.find("://");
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

const char* resultName(zin_result result) {
    switch (result) {
        case ZIN_NO_ERROR:
            return "ZIN_NO_ERROR";
        case ZIN_E_INVALID_ARGUMENT:
            return "ZIN_E_INVALID_ARGUMENT";
        case ZIN_E_NO_SUCH_FIELD:
            return "ZIN_E_NO_SUCH_FIELD";
        case ZIN_E_WRONG_KIND:
            return "ZIN_E_WRONG_KIND";
        case ZIN_E_DUPLICATE_TAG:
            return "ZIN_E_DUPLICATE_TAG";
        case ZIN_E_NO_MEMORY:
            return "ZIN_E_NO_MEMORY";
        case ZIN_E_UNKNOWN_CLIENT:
            return "ZIN_E_UNKNOWN_CLIENT";
        case ZIN_E_CLIENT_ID_IN_USE:
            return "ZIN_E_CLIENT_ID_IN_USE";
        case ZIN_E_NO_SUCH_SERVER:
            return "ZIN_E_NO_SUCH_SERVER";
        case ZIN_E_TIMEOUT:
            return "ZIN_E_TIMEOUT";
        case ZIN_E_BAD_STATE:
            return "ZIN_E_BAD_STATE";
        case ZIN_E_WOULD_DEADLOCK:
            return "ZIN_E_WOULD_DEADLOCK";
        case ZIN_E_NOT_SUBSCRIBED:
            return "ZIN_E_NOT_SUBSCRIBED";
        case ZIN_E_NOT_AVAILABLE:
            return "ZIN_E_NOT_AVAILABLE";
        case ZIN_E_BAD_FRAME:
            return "ZIN_E_BAD_FRAME";
        case ZIN_E_CONNECTION_LOST:
            return "ZIN_E_CONNECTION_LOST";
        case ZIN_E_NOT_AUTHORIZED:
            return "ZIN_E_NOT_AUTHORIZED";
        case ZIN_E_BAD_SETTINGS:
            return "ZIN_E_BAD_SETTINGS";
        case ZIN_E_NO_SUCH_CLIENT:
            return "ZIN_E_NO_SUCH_CLIENT";
        default:
            return nullptr;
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

}  // namespace ei::tools
