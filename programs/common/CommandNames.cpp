#include "ei_programs/CommandNames.h"

#include "ei/EICodes.h"

namespace ei::programs {

const char* commandName(std::uint32_t command) {
    namespace codes = com_valk::si::ruv;
    switch (command) {
        case codes::EI_ALL_INFORMATION_DATA:
            return "EI_ALL_INFORMATION_DATA";
        case codes::EI_ENGINE_STATE_DATA:
            return "EI_ENGINE_STATE_DATA";
        case codes::EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA:
            return "EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA";
        case codes::ZIN_DISCONNECTED:
            return "ZIN_DISCONNECTED";
        case codes::EI_START_CONFIGURATION:
            return "EI_START_CONFIGURATION";
        case codes::EI_STOP_CONFIGURATION:
            return "EI_STOP_CONFIGURATION";
        case codes::EI_SET_ENGINE_STATE:
            return "EI_SET_ENGINE_STATE";
        case codes::EI_SET_INFORMATION_ITEM:
            return "EI_SET_INFORMATION_ITEM";
        default:
            return nullptr;
    }
}

}  // namespace ei::programs
