/**
 * @file
 * @brief OwnNatsServer: the nats-server that `ei-bus test` starts for its run, on free ports of
 * 127.0.0.1 that the server picks itself (client and monitoring), in a folder of its own that
 * goes with it; and what its monitoring port says of the subscriptions on it.
 */
#ifndef EI_BUS_TOOL_OWN_NATS_SERVER_H
#define EI_BUS_TOOL_OWN_NATS_SERVER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ChildProgram.h"

namespace ei::bustool {

class OwnNatsServer {
public:
    /**
     * @brief Starts @p program and waits, at most @p bound, until it names its ports; null, said
     * on standard error with the end of its log, when it cannot start or does not in time.
     */
    static std::unique_ptr<OwnNatsServer> start(const std::string& program,
                                                std::chrono::milliseconds bound);
    OwnNatsServer(const OwnNatsServer&) = delete;
    OwnNatsServer& operator=(const OwnNatsServer&) = delete;
    /** @brief Stops the server and removes its folder. */
    ~OwnNatsServer();

    /** @brief nats://127.0.0.1:PORT */
    const std::string& url() const { return mUrl; }

    /** What the server said of a subject's subscribers. */
    enum class Interest { YES, NO, UNKNOWN };
    /**
     * @brief Whether a subscription other than on @p ignored (the caller's own wildcard) would
     * receive a message on @p subject; UNKNOWN, with @p error, when the server did not answer
     * (@p error is cleared when it did).
     */
    Interest interest(const std::string& subject, const std::string& ignored, std::string& error);

private:
    OwnNatsServer() = default;
    std::string mFolder;
    std::string mUrl;
    std::uint16_t mMonitoringPort = 0;
    std::unique_ptr<ChildProgram> mProcess;
};

}  // namespace ei::bustool

#endif
