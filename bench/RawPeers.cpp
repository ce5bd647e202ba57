/*
 * Two processes exchange prebuilt frames over NATS: a host requests a number of items, a module
 * publishes them, and the host checks what arrives. RawHost::batch() sends a pace request,
 * RawModule::onPace() queues it on a worker and answers at once, and the worker publishes the
 * frames. RawHost::onItem() adds them up on the delivery side, while follow() waits until the
 * count matches and then compares the sums. roundTrip() takes a separate path, answered directly
 * in RawModule::onRequest(). Both ends rest on a RawLink, whose ready() must be true before
 * connection() is used, because that dereferences the pointer.
 */
#include "RawPeers.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "BatchWorker.h"
#include "Latency.h"
#include "NatsFrames.h"
#include "NatsSettings.h"
#include "Pacing.h"
#include "ei/EICodes.h"

namespace ei::bench {
namespace {

using com_valk::si::ruv::EI_ALL_INFORMATION_DATA;
using com_valk::si::ruv::LOR_SERVER_ID;
using zin::nats::Connection;
using zin::nats::Subjects;

/** As for our bus: what a request carries from the sending client of module 300. */
constexpr std::uint16_t SENDING_CLIENT_ID = LOR_SERVER_ID + 2;
/** Our transport's one queue group for servers, which the raw module joins likewise. */
constexpr const char* SERVER_QUEUE = "zin";
/** The most a raw module publishes at one request, as for our pacer. */
constexpr std::uint32_t MAX_PACED_ITEMS = 1000000;

const std::uint32_t BOUND_MS = static_cast<std::uint32_t>(BOUND.count());

/** The raw module process's work: its subscriptions and its publishing thread. */
class RawModule {
public:
    // The link must be ready and must outlive this object. Frames, subject and worker are set up
    // before the subscriptions, because a handler can run as soon as its subscription exists, even
    // before this constructor returns.
    RawModule(RawLink& link, RawAnswer answer)
        : mLink(link)
        , mItemSubject(link.subjects().notification(LOR_SERVER_ID, 0, EI_ALL_INFORMATION_DATA))
        , mReply(replyFrame())
        , mAnswer(answer)
        , mRepublished(itemFrame(8))
        , mWorker([this](std::uint32_t count, std::uint32_t valueCount) {
            publish(count, valueCount);
        }) {
        Connection& connection = mLink.connection();
        mPaces = connection.subscribe(link.subjects().request(PACER_SERVER_ID, 0, PACER_CLIENT_ID),
                                      nullptr, &RawModule::onPace, this, mResult);
        // The second subscription is tried only after the first succeeded, so mRequests alone
        // tells subscribed() about both.
        if (mPaces != nullptr) {
            // The wildcard stands in for the client, so this also matches the subject with
            // SENDING_CLIENT_ID that RawHost::roundTrip() uses.
            mRequests = connection.subscribe(link.subjects().requestWildcard(LOR_SERVER_ID, 0),
                                             SERVER_QUEUE, &RawModule::onRequest, this, mResult);
        }
    }
    RawModule(const RawModule&) = delete;
    RawModule& operator=(const RawModule&) = delete;

    bool subscribed() const { return mRequests != nullptr; }

private:
    // Answers with one byte, 0 for taken and 1 for refused, without waiting for the publishing.
    // The asking host can therefore have its answer while frames are still going out.
    static void onPace(void* user, const char*, const char* reply, const std::uint8_t* data,
                       std::size_t length, bool) {
        auto* const self = static_cast<RawModule*>(user);
        RawPace pace;
        // The limits are tested only after a successful decode. A count of 1000000 with 65535
        // values passes, while 1000001 or 65536 is answered with 1 and queues nothing.
        const bool valid = RawPace::decode(data, length, pace) && pace.count <= MAX_PACED_ITEMS &&
                           pace.values <= 65535;
        if (valid && pace.op == PaceOp::PUBLISH) {
            self->mWorker.add(pace.count, pace.values);
        }
        if (reply != nullptr) {
            const std::uint8_t answer = valid ? 0 : 1;
            self->mLink.connection().publish(reply, &answer, 1);
        }
    }

    static void onRequest(void* user, const char*, const char* reply, const std::uint8_t*,
                          std::size_t, bool) {
        auto* const self = static_cast<RawModule*>(user);
        Connection& connection = self->mLink.connection();
        // The item goes out on the same connection ahead of the reply, so the time until the reply
        // includes this publication.
        if (self->mAnswer == RawAnswer::REPUBLISH_FIRST) {
            connection.publish(self->mItemSubject, self->mRepublished.data(),
                               self->mRepublished.size());
        }
        if (reply != nullptr) {
            connection.publish(reply, self->mReply.data(), self->mReply.size());
        }
    }

    /** On the worker's thread alone, as are the frames. */
    void publish(std::uint32_t count, std::uint32_t valueCount) {
        // Each value count is encoded once and then kept: two batches of 8-value items build one
        // frame, and a later batch of 100-value items adds a second.
        auto found = mFrames.find(valueCount);
        if (found == mFrames.end()) {
            found = mFrames.emplace(valueCount, itemFrame(valueCount)).first;
        }
        const std::vector<std::uint8_t>& frame = found->second;
        Connection& connection = mLink.connection();
        for (std::uint32_t i = 0; i < count; ++i) {
            const zin_result published =
                connection.publish(mItemSubject, frame.data(), frame.size());
            // The rest of the batch is dropped. The host was already told that the batch was
            // taken, so it notices only when its wait in follow() runs out.
            if (published != ZIN_NO_ERROR) {
                std::fprintf(stderr, "raw module process: a publication failed: 0x%X\n",
                             static_cast<unsigned>(published));
                return;
            }
        }
    }

    RawLink& mLink;
    const std::string mItemSubject;
    const std::vector<std::uint8_t> mReply;
    const RawAnswer mAnswer;
    const std::vector<std::uint8_t> mRepublished;
    // Declared before mWorker, so that the map exists before the worker's thread can use it and is
    // destroyed after the worker.
    std::map<std::uint32_t, std::vector<std::uint8_t>> mFrames;
    BatchWorker mWorker;
    zin_result mResult = ZIN_NO_ERROR;
    // Last: they end first, each after its last handler, while what the handlers use is there.
    std::unique_ptr<zin::nats::Subscription> mPaces;
    std::unique_ptr<zin::nats::Subscription> mRequests;
};

std::string describe(const char* what, zin_result result) {
    char text[128];
    std::snprintf(text, sizeof text, "%s: 0x%X", what, static_cast<unsigned>(result));
    return text;
}

}  // namespace

// A failure leaves mConnection null and the reason in mError, for ready() to report. The subjects
// are built first and stay usable even then, which RawHost's initialisers rely on.
RawLink::RawLink(const std::string& root, RawSending sending) : mSubjects(root) {
    zin::nats::NatsSettings settings;
    if (!zin::nats::readSettings(zin::nats::processEnvironment, settings, mError)) {
        return;
    }
    if (settings.servers.empty()) {
        mError = "ZIN_BUS_URL is not set";
        return;
    }
    settings.name = "ei_bench_nats raw";
    settings.sending = sending == RawSending::AT_ONCE ? zin::nats::NatsSettings::Sending::AT_ONCE
                                                      : zin::nats::NatsSettings::Sending::FLUSHER;
    zin_result result = ZIN_NO_ERROR;
    mConnection = Connection::open(settings, *this, result, mError);
}

RawLink::~RawLink() {
    // The flag has to be set before the connection closes, or a normal exit would print a lost
    // connection.
    mClosing.store(true);
    mConnection.reset();
}

// Tells whether opening succeeded, not whether the server is reachable now: a connection lost
// later still counts as ready.
bool RawLink::ready(std::string& error) const {
    if (mConnection == nullptr) {
        error = "raw connection: " + mError;
        return false;
    }
    return true;
}

void RawLink::onDisconnected() {
    if (mClosing.load()) {
        return;
    }
    // Goes to standard error because a role's standard output carries the lines to its parent.
    std::fprintf(stderr, "raw peer: lost the connection to the NATS server\n");
}

void RawLink::onReconnected() {
    std::fprintf(stderr, "raw peer: connected again\n");
}

void RawLink::onAsyncError(const std::string& what) {
    std::fprintf(stderr, "raw peer: the NATS server says: %s\n", what.c_str());
}

int runRawModule(LineChannel& parent, const std::string& root, RawAnswer answer,
                 RawSending sending) {
    // Declared before the module, so the module's subscriptions and worker end while the
    // connection still exists.
    RawLink link(root, sending);
    std::string error;
    if (!link.ready(error)) {
        parent.write("error: " + error, error);
        return 1;
    }
    const RawModule module(link, answer);
    if (!module.subscribed()) {
        parent.write("error: the raw module could not subscribe", error);
        return 1;
    }
    // The main thread only waits here; requests are served by the delivery and worker threads.
    // "ready" is written after both subscriptions were made.
    if (!parent.write("ready", error) || !parent.waitForClose(IDLE_BOUND, error)) {
        std::fprintf(stderr, "raw module process: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

RawHost::RawHost(const std::string& root, RawSending sending)
    : mLink(root, sending)
    , mPaceSubject(mLink.subjects().request(PACER_SERVER_ID, 0, PACER_CLIENT_ID))
    , mRequestSubject(mLink.subjects().request(LOR_SERVER_ID, 0, SENDING_CLIENT_ID))
    , mRequest(requestFrame())
    , mReplyBytes(replyFrame().size()) {
    // The reason can be dropped, since ready() asks the link again and passes it on.
    std::string ignored;
    if (mLink.ready(ignored)) {
        mItems = mLink.connection().subscribe(
            mLink.subjects().notification(LOR_SERVER_ID, 0, EI_ALL_INFORMATION_DATA), nullptr,
            &RawHost::onItem, this, mSubscribed);
    }
}

RawHost::~RawHost() {
    mItems.reset();  // its last handler has returned before the counters go
}

bool RawHost::ready(std::string& error) const {
    if (!mLink.ready(error)) {
        return false;
    }
    if (mItems == nullptr) {
        error = describe("the raw host could not subscribe", mSubscribed);
        return false;
    }
    return true;
}

void RawHost::onItem(void* user, const char*, const char*, const std::uint8_t* data,
                     std::size_t length, bool) {
    auto* const self = static_cast<RawHost*>(user);
    // The running total is copied, added to and stored only if the whole frame was readable, so a
    // bad frame leaves mSum unchanged. Plain loads and stores suffice because one thread does all
    // the writing.
    std::int64_t sum = self->mSum.load(std::memory_order_relaxed);
    if (sumFrameValues(data, length, sum)) {
        self->mSum.store(sum, std::memory_order_relaxed);
    } else {
        self->mBadFrames.store(self->mBadFrames.load(std::memory_order_relaxed) + 1,
                               std::memory_order_relaxed);
    }
    // Comes last, so that a waiter that sees the count also sees this frame's sum. Bad frames
    // count too, which lets follow() report them rather than time out.
    self->mEvents.add();
}

// BOUND applies to the answer and then again to the frames, so a call can last about twice that. A
// refused batch leaves the expected totals as they were.
bool RawHost::batch(std::uint32_t count, std::uint32_t valueCount, std::string& error) {
    const auto pace = RawPace{PaceOp::PUBLISH, count, valueCount}.encode();
    zin::nats::Received reply;
    const zin_result sent =
        mLink.connection().request(mPaceSubject, pace.data(), pace.size(), BOUND_MS, reply);
    if (sent != ZIN_NO_ERROR || reply.length() != 1 || reply.data()[0] != 0) {
        // If the request succeeded but its answer was not a single 0 byte, the code shown here is
        // that of success.
        error = describe("the raw module did not take the batch", sent);
        return false;
    }
    return follow(count, valueCount, error);
}

// Totals run over the host's whole life, so frames that arrived before this call still count. If a
// frame's values add up to 36, two batches of 1000 expect 1000 items and 36000, then 2000 and
// 72000. One bad frame makes every later call fail as well.
bool RawHost::follow(std::uint32_t count, std::uint32_t valueCount, std::string& error) {
    auto perItem = mSumPerItem.find(valueCount);
    if (perItem == mSumPerItem.end()) {
        const std::vector<std::uint8_t> frame = itemFrame(valueCount);
        std::int64_t sum = 0;
        // The same reader as in onItem() gives the expected sum, starting from 0 for a single
        // frame.
        sumFrameValues(frame.data(), frame.size(), sum);
        perItem = mSumPerItem.emplace(valueCount, sum).first;
    }
    mExpectedItems += count;
    mExpectedSum += std::int64_t{count} * perItem->second;
    if (!mEvents.waitFor(mExpectedItems, BOUND)) {
        error = "the raw subscriber received " + std::to_string(mEvents.count()) + " of " +
                std::to_string(mExpectedItems) + " frames within " + std::to_string(BOUND.count()) +
                " ms";
        return false;
    }
    if (mBadFrames.load() != 0 || mSum.load() != mExpectedSum) {
        error = "the raw subscriber read " + std::to_string(mBadFrames.load()) +
                " bad frames, values adding up to " + std::to_string(mSum.load()) + ", not " +
                std::to_string(mExpectedSum);
        return false;
    }
    return true;
}

bool RawHost::roundTrip(std::string& error) {
    zin::nats::Received reply;
    const zin_result sent = mLink.connection().request(mRequestSubject, mRequest.data(),
                                                       mRequest.size(), BOUND_MS, reply);
    // Only the length of the reply is compared, not its bytes.
    if (sent != ZIN_NO_ERROR || reply.length() != mReplyBytes) {
        error = describe("the raw request had no reply of the reply frame's size", sent);
        return false;
    }
    return true;
}

}  // namespace ei::bench
