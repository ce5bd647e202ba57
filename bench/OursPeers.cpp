/*
 * Runs the module process of a benchmark pair and the host that drives it. A host call sends a
 * pacing request to the pacer, which queues the work on a worker thread and answers at once; the
 * module then publishes, and the host's observer counts the items and adds up their values. The
 * host keeps running totals of what it has asked for, so each wait compares everything heard so
 * far with everything expected so far. For frame checks, a bus tap in each process notes length
 * and hash, and the host compares these with frames built locally. Both sides tear down in a fixed
 * order: users of the bus first, then the bus, then the translator.
 */
#include "OursPeers.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

#include "BatchWorker.h"
#include "BenchModel.h"
#include "Latency.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_server.h"

namespace ei::bench {
namespace {

using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using com_valk::si::modular_protocol::TARGET_ID;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::LOR_SERVER_ID;

/** The most a pacer publishes at one request: far above a batch, far below a runaway. */
constexpr std::uint32_t MAX_PACED_ITEMS = 1000000;

/** Sums of the values 1 ... n that the observer adds up per item. */
std::int64_t sumUpTo(std::uint32_t n) {
    // Widening n before the arithmetic matters: at n = 70000 the product is 4,900,070,000, which
    // no longer fits in 32 bits. For n = 8 the result is 8 * 9 / 2 = 36, and for n = 0 it is 0.
    return std::int64_t{n} * (std::int64_t{n} + 1) / 2;
}

// A mark takes three consecutive tags: length, low half of the hash, high half. The base tags must
// therefore lie at least three apart; 10 and 20 give 10 to 12 and 20 to 22. readMark relies on the
// same order.
void addMark(zin_msg_tag* msg, std::uint32_t tag, const FrameMark& mark) {
    zin_msg_add_udword(msg, mark.bytes, tag);
    zin_msg_add_udword(msg, static_cast<std::uint32_t>(mark.hash), tag + 1);
    zin_msg_add_udword(msg, static_cast<std::uint32_t>(mark.hash >> 32), tag + 2);
}

FrameMark readMark(const zin_msg_tag* msg, std::uint32_t tag) {
    std::uint32_t words[3] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        zin_msg_get_udword(msg, &words[i], tag + i);
    }
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return FrameMark{words[0], (std::uint64_t{words[2]} << 32) | words[1]};
}

/**
 * Notes the frames that module 300 sends while a probe runs: its first notification and its
 * first reply. It is the bus's tap only meanwhile, so the timed runs pay nothing for it.
 */
class FrameProbe {
public:
    void start() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            // A length of 0 means "nothing noted yet", so clearing both marks is what lets tap
            // record again. It happens before the tap is installed, so a new probe cannot lose its
            // first frame to the reset.
            mItem = mReply = FrameMark{};
        }
        zin_set_monitor_tap(&FrameProbe::tap, this);
    }
    void end(FrameMark& item, FrameMark& reply) {
        // The tap is removed first so that no new frames are sought; the lock then keeps the copy
        // from reading a mark that a tap call is still writing.
        zin_set_monitor_tap(nullptr, nullptr);
        const std::lock_guard<std::mutex> lock(mMutex);
        item = mItem;
        reply = mReply;
    }

private:
    static void tap(void* user, zin_crossing crossing, std::uint16_t serverId, std::uint16_t,
                    std::uint16_t, const zin_msg_tag* msg) {
        auto* const self = static_cast<FrameProbe*>(user);
        if (serverId != LOR_SERVER_ID) {
            return;  // the pacer's own replies
        }
        if (crossing != ZIN_CROSS_NOTIFICATION && crossing != ZIN_CROSS_REPLY) {
            return;
        }
        const std::lock_guard<std::mutex> lock(self->mMutex);
        FrameMark& noted = crossing == ZIN_CROSS_REPLY ? self->mReply : self->mItem;
        // Only the first frame of each kind is kept. A message without a frame leaves the length
        // at 0, so the next one gets its chance.
        if (noted.bytes == 0) {
            noted = markOf(frameOf(msg));
        }
    }

    std::mutex mMutex;
    FrameMark mItem;
    FrameMark mReply;
};

/** The module process's pacer: server 900, which hands batches to the module's publisher. */
class Pacer {
public:
    explicit Pacer(ei::sim::ControlModule& module)
        : mModule(module), mWorker([this](std::uint32_t count, std::uint32_t valueCount) {
            publish(count, valueCount);
        }) {
        // Registering comes last, in the body, because the handler uses the worker and the probe,
        // which must be constructed by then.
        mRegistered = zin_register_server(&mServer, PACER_SERVER_ID, 0, &Pacer::onRequest, this) ==
                      ZIN_NO_ERROR;
    }
    ~Pacer() {
        if (mRegistered) {
            zin_unregister_server(mServer);  // before the worker goes: the handler feeds it
        }
    }
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    bool registered() const { return mRegistered; }

private:
    static zin_result onRequest(void* user, const zin_msg_tag* request, zin_msg_tag* reply) {
        return static_cast<Pacer*>(user)->handle(request, reply);
    }

    zin_result handle(const zin_msg_tag* request, zin_msg_tag* reply) {
        // An op that is not read stays 0, which is no PaceOp (they start at 1), so such a request
        // ends in ZIN_E_INVALID_ARGUMENT below the switch.
        std::uint32_t op = 0;
        std::uint32_t count = 0;
        std::uint32_t valueCount = 0;
        zin_msg_get_udword(request, &op, PACE_TAG_OP);
        zin_msg_get_udword(request, &count, PACE_TAG_COUNT);
        zin_msg_get_udword(request, &valueCount, PACE_TAG_VALUES);
        switch (static_cast<PaceOp>(op)) {
            case PaceOp::PUBLISH:
                // The limits are checked before anything is queued, because the reply goes out
                // without waiting for the publishing and could not report a refusal later. A count
                // of exactly 1000000 still passes.
                if (count > MAX_PACED_ITEMS || valueCount > ei::sim::SIM_MAX_LIST_ENTRIES) {
                    return ZIN_E_INVALID_ARGUMENT;
                }
                // Success here means only that the batch was handed over; the host learns that it
                // was published by hearing its items.
                mWorker.add(count, valueCount);
                return ZIN_NO_ERROR;
            case PaceOp::FORGET_REQUESTS:
                mModule.takeRequests();
                return ZIN_NO_ERROR;
            case PaceOp::PROBE_START:
                mProbe.start();
                return ZIN_NO_ERROR;
            case PaceOp::PROBE_END: {
                FrameMark item;
                FrameMark answer;
                mProbe.end(item, answer);
                addMark(reply, PACE_TAG_ITEM_MARK, item);
                addMark(reply, PACE_TAG_REPLY_MARK, answer);
                return ZIN_NO_ERROR;
            }
        }
        return ZIN_E_INVALID_ARGUMENT;
    }

    /** On the worker's thread alone, as are its items. */
    void publish(std::uint32_t count, std::uint32_t valueCount) {
        // One item is built per distinct value count and reused, so later batches of the same size
        // spend their time on publishing alone. The map needs no lock because no other thread
        // touches it.
        auto found = mItems.find(valueCount);
        if (found == mItems.end()) {
            ei::sim::ItemState item;
            item.ids = PATH_IDS;
            item.itemId = ITEM_ID;
            item.values = valuesOf(valueCount);
            found = mItems.emplace(valueCount, std::move(item)).first;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const zin_result published = mModule.publishItem(found->second);
            if (published != ZIN_NO_ERROR) {
                // The host then misses items and says so; this says why.
                std::fprintf(stderr, "module process: publishing an item failed: 0x%X\n",
                             static_cast<unsigned>(published));
                // The rest of the batch is dropped, so the host's wait runs to its bound and then
                // fails.
                return;
            }
        }
    }

    // Held by reference, so the module must outlive the pacer; runOursModule declares it first for
    // that reason.
    ei::sim::ControlModule& mModule;
    FrameProbe mProbe;
    // Declared before mWorker, and so destroyed after it: the worker's callback reads and fills
    // this map.
    std::map<std::uint32_t, ei::sim::ItemState> mItems;
    BatchWorker mWorker;
    zin_server_handle mServer = 0;
    bool mRegistered = false;
};

/** The frame that the request tap of the host notes: the client's request to module 300. */
void noteRequest(void* user, zin_crossing crossing, std::uint16_t serverId, std::uint16_t,
                 std::uint16_t, const zin_msg_tag* msg) {
    // The mark belongs to the caller's stack and is written without a lock, which holds as long as
    // the request is sent on the thread that reads the mark afterwards.
    auto* const mark = static_cast<FrameMark*>(user);
    if (crossing == ZIN_CROSS_REQUEST && serverId == LOR_SERVER_ID && mark->bytes == 0) {
        *mark = markOf(frameOf(msg));
    }
}

}  // namespace

int runOursModule(LineChannel& parent) {
    int status = 0;
    std::string error;
    {
        // The inner scope ends the pacer, then the module, then the model before the bus is shut
        // down and the translator unloaded below.
        const ResourceModel model = loadBenchModel();
        ei::sim::ControlModule module(LOR_SERVER_ID, 0, model);
        Pacer pacer(module);
        if (!module.registered() || !pacer.registered()) {
            parent.write("error: the module or its pacer could not register on the bus", error);
            status = 1;
        } else if (!parent.write("ready", error) || !parent.waitForClose(IDLE_BOUND, error)) {
            // Reached when "ready" could not be written or when the wait for the parent's close
            // failed; an orderly close leaves the status at 0.
            std::fprintf(stderr, "module process: %s\n", error.c_str());
            status = 1;
        }
    }
    zin_bus_shutdown();
    ResourceModelZINTranslator::unload();
    return status;
}

OursHost::OursHost()
    : mModel(loadBenchModel())
    , mClient(std::make_unique<EIClient>(0, LOR_SERVER_ID))
    , mMri(static_cast<TARGET_ID>(2), "engine/boiler/pump")
    , mValues(valuesOf(8)) {
    // Attached before any item can be asked for, so the observer's totals and the expected ones
    // both start from zero.
    mClient->attachInformationObserver(mObserver);
    mPacerRegistered = zin_register_client(&mPacer, PACER_CLIENT_ID, nullptr, nullptr);
}

// The client is reset by hand because members are destroyed only after this body, which would be
// after the bus has shut down.
OursHost::~OursHost() {
    if (mPacerRegistered == ZIN_NO_ERROR) {
        zin_unregister_client(mPacer);
    }
    mClient.reset();  // stops its delivery while the observer is still there
    zin_bus_shutdown();
    ResourceModelZINTranslator::unload();
}

bool OursHost::ready(std::string& error) const {
    if (mPacerRegistered != ZIN_NO_ERROR) {
        char text[96];
        std::snprintf(text, sizeof text, "the pacer's client could not register: 0x%X",
                      static_cast<unsigned>(mPacerRegistered));
        error = text;
        return false;
    }
    return true;
}

// Folds two kinds of failure into one result: the send itself failing, and the pacer answering
// with an error. On success the caller owns the reply and must release it, even when it carries
// nothing of interest.
zin_msg_tag* OursHost::pace(PaceOp op, std::uint32_t count, std::uint32_t valueCount,
                            std::string& error) {
    zin_msg_tag* request = nullptr;
    if (zin_msg_create(&request, PACE_COMMAND) != ZIN_NO_ERROR) {
        error = "no memory for a pacing request";
        return nullptr;
    }
    zin_msg_add_udword(request, static_cast<std::uint32_t>(op), PACE_TAG_OP);
    zin_msg_add_udword(request, count, PACE_TAG_COUNT);
    zin_msg_add_udword(request, valueCount, PACE_TAG_VALUES);
    zin_msg_tag* reply = nullptr;
    const zin_result sent = zin_send_msg(mPacer, request, &reply, PACER_SERVER_ID, 0);
    const zin_result result = sent == ZIN_NO_ERROR ? zin_msg_get_result(reply) : sent;
    if (result != ZIN_NO_ERROR) {
        // A refusal arrives with a reply, which is released here since the caller only gets null.
        if (reply != nullptr) {
            zin_msg_release(reply);
        }
        char text[96];
        std::snprintf(text, sizeof text, "the module's pacer did not do op %u: 0x%X",
                      static_cast<unsigned>(op), static_cast<unsigned>(result));
        error = text;
        return nullptr;
    }
    return reply;
}

// The expected totals grow only once the pacer has accepted the request, so a refused batch does
// not spoil later waits.
bool OursHost::batch(std::uint32_t count, std::uint32_t valueCount, std::string& error) {
    zin_msg_tag* const reply = pace(PaceOp::PUBLISH, count, valueCount, error);
    if (reply == nullptr) {
        return false;
    }
    zin_msg_release(reply);
    return follow(count, valueCount, error);
}

bool OursHost::follow(std::uint32_t count, std::uint32_t valueCount, std::string& error) {
    mExpectedItems += count;
    // For 2000 items of 8 values this adds 2000 * 36 = 72000.
    mExpectedSum += std::int64_t{count} * sumUpTo(valueCount);
    return waitForAll(error);
}

bool OursHost::waitForAll(std::string& error) {
    if (!mObserver.events().waitFor(mExpectedItems, BOUND)) {
        error = "the observer heard " + std::to_string(mObserver.events().count()) + " of " +
                std::to_string(mExpectedItems) + " items within " + std::to_string(BOUND.count()) +
                " ms";
        return false;
    }
    // Compared only after the count is reached, since a partial sum would say nothing. It catches
    // items that arrived with wrong or missing values.
    if (mObserver.sum() != mExpectedSum) {
        error = "the values heard add up to " + std::to_string(mObserver.sum()) + ", not " +
                std::to_string(mExpectedSum);
        return false;
    }
    return true;
}

// Does not wait: the caller follows with waitForAll, which then expects one more item and 36 more
// in the sum.
void OursHost::setItem() {
    mClient->setInformationItem(mMri, "temperature", mValues);
    ++mExpectedItems;  // the module republishes what it was set to
    mExpectedSum += sumUpTo(static_cast<std::uint32_t>(mValues.size()));
}

bool OursHost::forgetRequests(std::string& error) {
    zin_msg_tag* const reply = pace(PaceOp::FORGET_REQUESTS, 0, 0, error);
    if (reply == nullptr) {
        return false;
    }
    zin_msg_release(reply);
    return true;
}

bool OursHost::expectFrame(const char* what, const FrameMark& seen,
                           const std::vector<std::uint8_t>& wanted, std::string& error) const {
    const FrameMark mark = markOf(wanted);
    if (seen != mark) {
        error = std::string(what) + " differs from the raw peer's: " + seen.text() + " against " +
                mark.text();
        return false;
    }
    return true;
}

bool OursHost::checkItemFrame(std::uint32_t valueCount, std::string& error) {
    zin_msg_tag* reply = pace(PaceOp::PROBE_START, 0, 0, error);
    if (reply == nullptr) {
        return false;
    }
    zin_msg_release(reply);
    // batch returns true only after the item has been heard here, so the module has sent it before
    // the probe is ended and read.
    if (!batch(1, valueCount, error) || (reply = pace(PaceOp::PROBE_END, 0, 0, error)) == nullptr) {
        return false;
    }
    const FrameMark item = readMark(reply, PACE_TAG_ITEM_MARK);
    zin_msg_release(reply);
    return expectFrame("the module's item frame", item, itemFrame(valueCount), error);
}

bool OursHost::checkRoundTripFrames(std::string& error) {
    zin_msg_tag* reply = pace(PaceOp::PROBE_START, 0, 0, error);
    if (reply == nullptr) {
        return false;
    }
    zin_msg_release(reply);
    // This tap sees the request in the host process, while the module's probe notes the reply and
    // the item in its own. The mark must outlive the tap, which is removed before this function
    // goes on.
    FrameMark request;
    zin_set_monitor_tap(&noteRequest, &request);
    setItem();  // the tap runs on this thread, inside the call
    zin_set_monitor_tap(nullptr, nullptr);
    // The republished item has to be heard before PROBE_END, or the probe could stop before noting
    // it.
    if (!waitForAll(error) || (reply = pace(PaceOp::PROBE_END, 0, 0, error)) == nullptr) {
        return false;
    }
    const FrameMark item = readMark(reply, PACE_TAG_ITEM_MARK);
    const FrameMark answer = readMark(reply, PACE_TAG_REPLY_MARK);
    zin_msg_release(reply);
    // The checks stop at the first difference, so the error names the earliest frame that is off.
    // The item is compared with itemFrame(8) because setItem sends the values 1 to 8.
    return expectFrame("the client's request frame", request, requestFrame(), error) &&
           expectFrame("the module's reply frame", answer, replyFrame(), error) &&
           expectFrame("the module's republished item frame", item, itemFrame(8), error);
}

}  // namespace ei::bench
