// The raw peers of a module/host pair: libnats itself, publishing and reading the same frames
// that our transport carries, on the same server with the same options.
#ifndef EI_BENCH_RAW_PEERS_H
#define EI_BENCH_RAW_PEERS_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "BenchObservers.h"
#include "NatsConnection.h"
#include "PacedHost.h"
#include "Subjects.h"
#include "ei_test/LineChannel.h"

namespace ei::bench {

using test::LineChannel;  // a role's end of its pipes to the benchmark process

/** How a raw peer's connection sends its publications. */
enum class RawSending {
    AT_ONCE,  ///< SendAsap on: each publication is one write (libnats's best for a round trip)
    BATCHED   ///< libnats's default: its flusher gathers publications into fewer writes
};

/**
 * A process's one NATS connection for the raw peers: the transport's own Connection, opened with
 * the settings that the bus reads from the environment, so its options (the shared delivery
 * pool, the pings) are ours by construction; it sends as libnats does in the setting given, not
 * as the bus gathers. Publishing, requesting and subscribing on it call libnats straight away;
 * only the subjects' root is the raw pair's.
 */
class RawLink final : private zin::nats::ConnectionEvents {
public:
    RawLink(const std::string& root, RawSending sending);
    ~RawLink() override;
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    /** @brief Whether it is connected; @p error says why not. */
    bool ready(std::string& error) const;
    zin::nats::Connection& connection() { return *mConnection; }
    /** Subjects of our transport's shape (and length) under the raw pair's root. */
    const zin::nats::Subjects& subjects() const { return mSubjects; }

private:
    void onDisconnected() override;
    void onReconnected() override;
    void onAsyncError(const std::string& what) override;

    const zin::nats::Subjects mSubjects;
    std::string mError;
    // Set while the destructor closes the connection: libnats reports that as a disconnection.
    std::atomic<bool> mClosing{false};
    std::unique_ptr<zin::nats::Connection> mConnection;
};

/** What the raw module does before it answers a request. */
enum class RawAnswer {
    REPLY,           ///< replies at once: the plain request and reply
    REPUBLISH_FIRST  ///< publishes itemFrame(8) first, as the simulated module republishes
};

/**
 * The raw module process: publishes batches of itemFrame() on request, each frame as one libnats
 * publication, from a thread of its own, and answers requestFrame() with replyFrame(). Says
 * "ready", then runs until its parent ends it. Returns the exit status.
 */
int runRawModule(LineChannel& parent, const std::string& root, RawAnswer answer,
                 RawSending sending);

/** The raw host: a subscriber that adds up every value of every frame it receives. */
class RawHost final : public PacedHost {
public:
    RawHost(const std::string& root, RawSending sending);
    ~RawHost() override;
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    bool ready(std::string& error) const;
    bool batch(std::uint32_t count, std::uint32_t valueCount, std::string& error) override;
    bool follow(std::uint32_t count, std::uint32_t valueCount, std::string& error) override;
    /** @brief One request of requestFrame()'s bytes, answered with replyFrame()'s. */
    bool roundTrip(std::string& error);

private:
    static void onItem(void* user, const char* subject, const char* reply, const std::uint8_t* data,
                       std::size_t length, bool more);

    RawLink mLink;
    const std::string mPaceSubject;
    const std::string mRequestSubject;
    const std::vector<std::uint8_t> mRequest;
    const std::size_t mReplyBytes;
    std::map<std::uint32_t, std::int64_t> mSumPerItem;  // of itemFrame(values), by values
    EventCount mEvents;
    // Written by the delivery thread alone, read once a batch has been counted in full.
    std::atomic<std::int64_t> mSum{0};
    std::atomic<std::uint64_t> mBadFrames{0};
    std::uint64_t mExpectedItems = 0;
    std::int64_t mExpectedSum = 0;
    std::unique_ptr<zin::nats::Subscription> mItems;  // last: it ends before what it writes
    zin_result mSubscribed = ZIN_E_NOT_AVAILABLE;
};

}  // namespace ei::bench

#endif
