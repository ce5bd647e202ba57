#include "ReplayedModules.h"

#include <iostream>

#include "PermissionProbe.h"

namespace ei::bustool {
namespace {

std::string moduleText(std::uint16_t server, std::uint16_t instance) {
    const std::string name = ei::tools::moduleName(server);  // "300 (LOR)"
    return std::to_string(server) + "." + std::to_string(instance) + name.substr(name.find(' '));
}

}  // namespace

bool ReplayedModules::mayPlay(std::uint16_t server, std::uint16_t instance) {
    const auto key = std::make_pair(server, instance);
    auto found = mModules.find(key);
    if (found == mModules.end()) {
        std::string refusal;
        Module module;
        // Not checked (the servers went away meanwhile): played, and the publication says why.
        module.permitted =
            ei::tools::probePermissions(
                {{ei::tools::Probe::Kind::PUBLISH, ei::tools::moduleProbeSubject(server, instance),
                  "publish as " + moduleText(server, instance)}},
                refusal) != ei::tools::Permitted::NO;
        if (!module.permitted) {
            std::cerr << ("ei-bus: replay: left out, as this user may not " + refusal + '\n')
                      << std::flush;
        }
        found = mModules.emplace(key, module).first;
    }
    ++found->second.messages;
    return found->second.permitted;
}

bool ReplayedModules::anyRefused() const {
    for (const auto& [key, module] : mModules) {
        if (!module.permitted) {
            return true;
        }
    }
    return false;
}

std::string ReplayedModules::summary() const {
    std::string text;
    for (const auto& [key, module] : mModules) {
        text += (text.empty() ? "" : "; ") +
                std::string(module.permitted ? "played " : "refused ") +
                moduleText(key.first, key.second) + ": " + std::to_string(module.messages) +
                (module.messages == 1 ? " message" : " messages") +
                (module.permitted ? "" : " left out");
    }
    return text;
}

}  // namespace ei::bustool
