// The two sides of a module/host pair over our bus (which the environment puts on NATS): the
// module process, and the host that the benchmark process or a host process is.
#ifndef EI_BENCH_OURS_PEERS_H
#define EI_BENCH_OURS_PEERS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchObservers.h"
#include "NatsFrames.h"
#include "PacedHost.h"
#include "Pacing.h"
#include "ei/EIClient.h"
#include "ei_test/LineChannel.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModel.h"

namespace ei::bench {

using test::LineChannel;  // a role's end of its pipes to the benchmark process

/**
 * The module process: ei::sim::ControlModule 300 with the benchmark model's item, which answers
 * the host's requests (and republishes what they set, as it does), and the pacer (server 900):
 * on a host's request it has the module publish a batch of items on a thread of its own. Says
 * "ready" to its parent, then runs until the parent ends it. Returns the exit status.
 */
int runOursModule(LineChannel& parent);

/**
 * A host: the benchmark model loaded, an EIClient of module 300 whose observer adds up every
 * value it hears, and a client of the pacer. The destructor removes them and shuts the bus down
 * (which closes the process's NATS connection).
 */
class OursHost final : public PacedHost {
public:
    OursHost();
    ~OursHost() override;
    OursHost(const OursHost&) = delete;
    OursHost& operator=(const OursHost&) = delete;

    /** @brief Whether the pacer's client is registered; @p error says why not. */
    bool ready(std::string& error) const;
    bool batch(std::uint32_t count, std::uint32_t valueCount, std::string& error) override;
    bool follow(std::uint32_t count, std::uint32_t valueCount, std::string& error) override;

    /**
     * @brief Has the module publish one item of @p valueCount values with its frame noted, and
     * compares that frame with itemFrame(valueCount).
     */
    bool checkItemFrame(std::uint32_t valueCount, std::string& error);
    /**
     * @brief One setInformationItem with every frame noted: the request (here), the module's
     * reply and the item it republishes (there), compared with requestFrame(), replyFrame() and
     * itemFrame(8).
     */
    bool checkRoundTripFrames(std::string& error);

    /** @brief setInformationItem of values 1 ... 8, which the module answers and republishes. */
    void setItem();
    /** @brief Asks the module to forget the requests it recorded (its record grows otherwise). */
    bool forgetRequests(std::string& error);
    /** @brief Waits (bounded) until the observer has heard every item asked for and set so far. */
    bool waitForAll(std::string& error);

private:
    /** Sends the pacer a request; its reply, or null with @p error. */
    zin_msg_tag* pace(PaceOp op, std::uint32_t count, std::uint32_t valueCount, std::string& error);
    bool expectFrame(const char* what, const FrameMark& seen,
                     const std::vector<std::uint8_t>& wanted, std::string& error) const;

    com_valk::si::modular_protocol::ResourceModel mModel;
    SummingItemObserver mObserver;
    std::unique_ptr<com_valk::si::ruv::EIClient> mClient;  // reset before the bus shuts down
    const com_valk::si::modular_protocol::Mri mMri;
    const std::vector<int> mValues;
    zin_handle mPacer = 0;
    zin_result mPacerRegistered;
    std::uint64_t mExpectedItems = 0;
    std::int64_t mExpectedSum = 0;
};

}  // namespace ei::bench

#endif
