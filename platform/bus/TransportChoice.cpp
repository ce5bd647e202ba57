// Which transport a process gets: from its environment, once, when it first touches the bus.
#include <string>

#include "Reports.h"
#include "Transport.h"
#include "hof/hof_trace.h"
#include "inproc/InProcessTransport.h"
#include "nats/NatsSettings.h"
#if defined(ZIN_WITH_NATS)
#include "nats/NatsTransport.h"
#endif

namespace zin::detail {
namespace {

/**
 * A transport that cannot carry anything: ZIN_BUS_URL asks for one that this build or these
 * settings cannot give. Every registration fails with @p result; the reason is traced once, as
 * the first registration fails.
 */
class RefusingTransport final : public Transport {
public:
    RefusingTransport(zin_result result, std::string reason)
        : mResult(result), mReason(std::move(reason)) {}

    zin_result ready() override {
        if (!mTraced.exchange(true) && trace_enabled(1) != 0) {
            hof_trc_log(__FILE__, __LINE__, "zin::detail::RefusingTransport::ready", COMPONENT,
                        hof_trc_msg("%s", mReason.c_str()));
        }
        return mResult;
    }
    zin_result waitForServers(std::uint32_t) override { return ready(); }
    zin_result watch(Address) override { return mResult; }
    void unwatch(Address) override {}
    zin_result openClient(std::uint16_t) override { return mResult; }
    void closeClient(std::uint16_t) override {}
    zin_result openServer(Address, std::unique_ptr<RequestInlet>&) override { return mResult; }
    zin_result publish(Address, std::uint32_t, zin_msg_tag* msg) override {
        zin_msg_release(msg);
        return mResult;
    }
    zin_result request(std::uint16_t, Address, zin_msg_tag* request, zin_msg_tag**,
                       std::uint32_t) override {
        zin_msg_release(request);
        return mResult;
    }
    zin_result replyToClient(Address, std::uint16_t, zin_msg_tag* reply) override {
        zin_msg_release(reply);
        return mResult;
    }
    void close() override {}

private:
    const zin_result mResult;
    const std::string mReason;
    std::atomic<bool> mTraced{false};
};

}  // namespace

std::unique_ptr<Transport> makeTransport(TransportUpcalls& up) {
    const nats::ProcessSettings& read = nats::processSettings();
    if (!read.usable) {
        return std::make_unique<RefusingTransport>(ZIN_E_BAD_SETTINGS, read.error);
    }
    const nats::NatsSettings& settings = read.settings;
    if (settings.servers.empty()) {
        return std::make_unique<InProcessTransport>(up);
    }
#if defined(ZIN_WITH_NATS)
    return std::make_unique<nats::NatsTransport>(up, settings);
#else
    return std::make_unique<RefusingTransport>(
        ZIN_E_NOT_AVAILABLE,
        "ZIN_BUS_URL is set, but this bus was built without its NATS transport");
#endif
}

}  // namespace zin::detail
