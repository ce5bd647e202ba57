#include "PermissionProbe.h"

#include <memory>

#include "NatsConnection.h"
#include "NatsSettings.h"
#include "Subjects.h"
#include "ei/EICodes.h"

namespace ei::tools {
namespace {

/** How long a probe waits for the server's round trip. */
constexpr std::uint32_t ROUND_TRIP_MS = 5000;

/** The connection's events: a refusal is read from the round trip, the rest does not matter. */
class Quiet final : public zin::nats::ConnectionEvents {
    void onDisconnected() override {}
    void onReconnected() override {}
    void onAsyncError(const std::string&) override {}
};

void ignore(void*, const char*, const char*, const std::uint8_t*, std::size_t, bool) {}

/** The root of this process's bus, as its connection would use it. */
std::string processRoot() {
    const zin::nats::ProcessSettings& read = zin::nats::processSettings();
    return read.usable ? read.settings.root : "zin";
}

}  // namespace

Permitted probePermissions(const std::vector<Probe>& probes, std::string& refusal) {
    const zin::nats::ProcessSettings& read = zin::nats::processSettings();
    if (!read.usable) {
        return Permitted::NOT_CHECKED;
    }
    const zin::nats::NatsSettings& settings = read.settings;
    std::string error;
    Quiet events;
    zin_result result = ZIN_NO_ERROR;
    const std::unique_ptr<zin::nats::Connection> connection =
        zin::nats::Connection::open(settings, events, result, error);
    if (connection == nullptr) {
        return Permitted::NOT_CHECKED;
    }
    for (const Probe& probe : probes) {
        // One at a time, and none after a refusal: it stays the connection's last error.
        std::unique_ptr<zin::nats::Subscription> subscription;
        if (probe.kind == Probe::Kind::SUBSCRIBE) {
            subscription = connection->subscribe(probe.subject, nullptr, &ignore, nullptr, result);
        } else {
            connection->publish(probe.subject, nullptr, 0);
        }
        std::string said;
        if (connection->flush(ROUND_TRIP_MS, said) == ZIN_E_NOT_AUTHORIZED) {
            refusal = probe.what + ": " + said;
            return Permitted::NO;
        }
    }
    return Permitted::YES;
}

std::string moduleProbeSubject(std::uint16_t server, std::uint16_t instance) {
    return processRoot() + ".n." + std::to_string(server) + "." + std::to_string(instance);
}

bool isModuleProbe(const std::string& root, const char* subject, std::size_t length) {
    const std::string prefix = root + ".n.";
    const std::string text = subject != nullptr ? subject : "";
    if (length != 0 || text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // "<server>.<instance>": two tokens of digits.
    const std::string rest = text.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    const auto digits = [](const std::string& token) {
        return !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
    };
    return dot != std::string::npos && digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1));
}

std::string moduleName(std::uint16_t server) {
    const char* const name = com_valk::si::ruv::eiModuleDescription(server);
    return std::to_string(server) + " (" + (name != nullptr ? name : "?") + ")";
}

}  // namespace ei::tools
