#include "ModulePermissions.h"

#include <memory>

#include "NatsConnection.h"
#include "NatsSettings.h"
#include "Subjects.h"
#include "ei/EICodes.h"

namespace ei::simtool {
namespace {

/** How long the check waits for the server's round trip. */
constexpr std::uint32_t ROUND_TRIP_MS = 5000;

/** The connection's events: a refusal is read from the round trip, the rest does not matter. */
class Quiet final : public zin::nats::ConnectionEvents {
    void onDisconnected() override {}
    void onReconnected() override {}
    void onAsyncError(const std::string&) override {}
};

void ignore(void*, const char*, const char*, const std::uint8_t*, std::size_t) {}

std::string named(std::uint16_t module) {
    const char* const name = com_valk::si::ruv::eiModuleDescription(module);
    return std::to_string(module) + " (" + (name != nullptr ? name : "?") + ")";
}

}  // namespace

Permitted checkPermissions(const std::vector<std::uint16_t>& modules, std::string& refusal) {
    zin::nats::NatsSettings settings;
    std::string error;
    if (!zin::nats::readSettings(zin::nats::processEnvironment, settings, error)) {
        return Permitted::NOT_CHECKED;
    }
    Quiet events;
    zin_result result = ZIN_NO_ERROR;
    const std::unique_ptr<zin::nats::Connection> connection =
        zin::nats::Connection::open(settings, events, result, error);
    if (connection == nullptr) {
        return Permitted::NOT_CHECKED;
    }
    const zin::nats::Subjects subjects(settings.root);
    for (const std::uint16_t module : modules) {
        // One probe at a time: a refusal stays the connection's last error from then on.
        const std::unique_ptr<zin::nats::Subscription> requests = connection->subscribe(
            subjects.requestWildcard(module, 0), nullptr, &ignore, nullptr, result);
        std::string said;
        if (connection->flush(ROUND_TRIP_MS, said) == ZIN_E_NOT_AUTHORIZED) {
            refusal = "take the requests of " + named(module) + ": " + said;
            return Permitted::NO;
        }
        const std::string above = subjects.root() + ".n." + std::to_string(module) + ".0";
        connection->publish(above, nullptr, 0);
        if (connection->flush(ROUND_TRIP_MS, said) == ZIN_E_NOT_AUTHORIZED) {
            refusal = "publish as " + named(module) + ": " + said;
            return Permitted::NO;
        }
    }
    return Permitted::YES;
}

}  // namespace ei::simtool
