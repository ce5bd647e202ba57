/*
 * Stands in for the message bus in tests by defining its C functions and routing their calls to
 * the one current RecordingBus. Each call that reaches it is logged with its result, which a test
 * can program by position or by operation, and a send is answered with a reply made on the spot.
 * Tests play the server's part by delivering messages to the callbacks of a started client. One
 * mutex guards the log, clients and programmed results; hooks and callbacks run outside it, so
 * they may call the bus again.
 */
#include "ei_test/RecordingBus.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ei::test {
namespace {

// The C functions carry no context argument, so they find the bus through this pointer.
std::atomic<RecordingBus*> gCurrent{nullptr};

void reportAndAbort(const std::string& what) {
    std::fprintf(stderr, "RecordingBus misused: %s\n", what.c_str());
    std::abort();
}

std::atomic<MisuseReport> gMisuseReport{&reportAndAbort};

// The report may return, as one that merely fails a test does, so callers must leave their own
// state sound afterwards.
void misused(const std::string& what) {
    gMisuseReport.load()(what);
}

// Pads to eight digits, so 42 gives "0x0000002A": ten characters and the terminator, which fit the
// buffer.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The decoy written on a failed send carries this result, so a client that reads it shows it.
constexpr zin_result DECOY_REPLY_RESULT = 0x77;

}  // namespace

const char* toString(BusOp op) {
    switch (op) {
        case BusOp::Register:
            return "register";
        case BusOp::Unregister:
            return "unregister";
        case BusOp::Subscribe:
            return "subscribe";
        case BusOp::Unsubscribe:
            return "unsubscribe";
        case BusOp::Run:
            return "run";
        case BusOp::Stop:
            return "stop";
        case BusOp::Send:
            return "send";
    }
    // Reached just for a value outside the enumeration; without a default label the compiler can
    // warn about a missing case.
    return "?";
}

// Prints the fields that matter to the operation. A subscription on handle 7 to command 18 of
// server 3, instance 0, reads "subscribe(h=7, cmd=0x00000012, server=3/0)". The result is left
// out.
std::string BusCall::describe() const {
    std::ostringstream out;
    out << toString(op) << "(";
    switch (op) {
        case BusOp::Register:
            out << "id=" << clientId << ", reply=" << (replyCallback ? "yes" : "no")
                << ", notify=" << (notifyCallback ? "yes" : "no") << ")";
            break;
        case BusOp::Subscribe:
        case BusOp::Unsubscribe:
            out << "h=" << handle << ", cmd=" << hex(command) << ", server=" << serverId << "/"
                << serverInstance << ")";
            break;
        case BusOp::Run:
            out << "h=" << handle << ", user=" << user << ", flags=" << flags << ")";
            break;
        case BusOp::Stop:
        case BusOp::Unregister:
            out << "h=" << handle << ")";
            break;
        case BusOp::Send:
            out << "h=" << handle << ", code=" << command << ", to=" << serverId << "/"
                << serverInstance << ", fields=" << fields.size() << ")";
            break;
    }
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const BusCall& call) {
    return out << call.describe();
}

BusCall registerCall(std::uint16_t clientId, bool replyCallback, bool notifyCallback) {
    BusCall call;
    call.op = BusOp::Register;
    call.clientId = clientId;
    call.replyCallback = replyCallback;
    call.notifyCallback = notifyCallback;
    return call;
}

BusCall subscribeCall(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                      std::uint16_t serverInstance) {
    BusCall call;
    call.op = BusOp::Subscribe;
    call.handle = handle;
    call.command = command;
    call.serverId = serverId;
    call.serverInstance = serverInstance;
    return call;
}

BusCall unsubscribeCall(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                        std::uint16_t serverInstance) {
    // Both operations carry the same fields, so just the operation differs.
    BusCall call = subscribeCall(handle, command, serverId, serverInstance);
    call.op = BusOp::Unsubscribe;
    return call;
}

BusCall runCall(zin_handle handle, void* user) {
    BusCall call;
    call.op = BusOp::Run;
    call.handle = handle;
    call.user = user;
    return call;
}

BusCall stopCall(zin_handle handle) {
    BusCall call;
    call.op = BusOp::Stop;
    call.handle = handle;
    return call;
}

BusCall unregisterCall(zin_handle handle) {
    BusCall call;
    call.op = BusOp::Unregister;
    call.handle = handle;
    return call;
}

// Returns the previous report so that a caller can restore it; null selects the aborting default.
MisuseReport setMisuseReport(MisuseReport report) {
    return gMisuseReport.exchange(report == nullptr ? &reportAndAbort : report);
}

std::vector<std::string> describe(const std::vector<BusCall>& calls) {
    std::vector<std::string> lines;
    lines.reserve(calls.size());
    for (const BusCall& call : calls) {
        lines.push_back(call.describe());
    }
    return lines;
}

RecordingBus::RecordingBus() {
    RecordingBus* expected = nullptr;
    // The exchange succeeds only when no bus is current. If the misuse report returns, this second
    // object exists but the C functions keep using the first.
    if (!gCurrent.compare_exchange_strong(expected, this)) {
        misused("only one RecordingBus may exist at a time");
    }
}

RecordingBus::~RecordingBus() {
    RecordingBus* expected = this;
    // Clears the pointer only if it names this object, so destroying a rejected second bus leaves
    // the first one current.
    gCurrent.compare_exchange_strong(expected, nullptr);
    // The count is read before each release, because the last release may free the message. The
    // loop stops at one hold, and the release after it drops that one.
    for (zin_msg_tag* reply : mReplies) {
        // Drop every hold that is left, the client's share included, so no test leaks.
        while (zin_msg_ref_count(reply) > 1) {
            zin_msg_release(reply);
        }
        zin_msg_release(reply);
    }
}

RecordingBus* RecordingBus::current() {
    return gCurrent.load();
}

// Replaces handles still waiting from an earlier call. Successful registrations take them in
// order, then fall back to the bus's own counter.
void RecordingBus::setNextHandles(std::vector<zin_handle> handles) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mNextHandles.assign(handles.begin(), handles.end());
}

// The index counts from zero over calls of every operation since the last clearCalls(): after two
// logged calls, index 2 selects the next one.
void RecordingBus::failCall(std::size_t index, zin_result result) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mFailures[index] = result;
}

// Stays in force for each later call of this operation, except where failCall() names that call's
// index.
void RecordingBus::setResult(BusOp op, zin_result result) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mResults[op] = result;
}

void RecordingBus::setReplyResult(zin_result result) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mReplyResult = result;
}

void RecordingBus::setHook(BusOp op, Hook hook) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mHooks[op] = std::move(hook);
}

std::vector<BusCall> RecordingBus::calls() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

std::vector<BusCall> RecordingBus::calls(BusOp op) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    std::vector<BusCall> selected;
    for (const BusCall& call : mCalls) {
        if (call.op == op) {
            selected.push_back(call);
        }
    }
    return selected;
}

void RecordingBus::clearCalls() {
    const std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
    // Indexes restart at zero with the empty log, so leftover failures would hit the wrong calls.
    // Clients, hooks, per-operation results and kept replies stay.
    mFailures.clear();
}

std::uint32_t RecordingBus::lastReplyHoldersBesidesBus() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mReplies.empty()) {
        misused("no reply was written");
        return 0;
    }
    // Subtracts the bus's own hold. A fresh reply has two holds and gives 1 here; once the client
    // has released its share, this gives 0.
    return zin_msg_ref_count(mReplies.back()) - 1;
}

// The caller must hold mMutex, since the returned pointer refers into mClients.
const RecordingBus::Client* RecordingBus::findStarted(std::uint16_t clientId) const {
    for (const auto& entry : mClients) {
        if (entry.second.clientId == clientId && entry.second.running) {
            return &entry.second;
        }
    }
    return nullptr;
}

void RecordingBus::deliverNotification(std::uint16_t clientId, zin_msg_tag* msg) {
    Client client;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        const Client* found = findStarted(clientId);
        if (found == nullptr || found->notify == nullptr) {
            misused("no started client " + std::to_string(clientId) +
                    " with a notification callback");
            return;
        }
        // Copied so that the callback can run after the lock is dropped. A callback that calls the
        // bus would otherwise block on the mutex, and one that unregisters its client would erase
        // the entry in use.
        client = *found;
    }
    client.notify(msg, client.user);
}

void RecordingBus::deliverReply(std::uint16_t clientId, zin_msg_tag* msg) {
    Client client;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        const Client* found = findStarted(clientId);
        if (found == nullptr || found->reply == nullptr) {
            misused("no started client " + std::to_string(clientId) + " with a reply callback");
            return;
        }
        client = *found;
    }
    client.reply(msg, client.user);
}

void* RecordingBus::userOf(std::uint16_t clientId) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const Client* found = findStarted(clientId);
    // Null means either that no such client is started or that it was started with a null user
    // pointer.
    return found == nullptr ? nullptr : found->user;
}

RecordingBus::Callbacks RecordingBus::callbacksOf(std::uint16_t clientId) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    // Unlike findStarted(), this accepts a client that is registered but not running. An unknown
    // id gives empty callbacks.
    for (const auto& entry : mClients) {
        if (entry.second.clientId == clientId) {
            return Callbacks{entry.second.reply, entry.second.notify};
        }
    }
    return Callbacks{};
}

// The caller must hold mMutex. The newest reply goes last, where lastReplyHoldersBesidesBus()
// looks for it.
void RecordingBus::keepReply(zin_msg_tag* reply) {
    zin_msg_retain(reply);  // the bus's own hold, so the test can count the client's
    mReplies.push_back(reply);
}

// Handles every operation in one order: choose the result, update the client table, log the call,
// run the hook, then answer a send. The first part is one locked step, so concurrent calls get
// distinct indexes. handleOut must be valid for a registration and replyOut for a send; other
// operations leave them untouched.
zin_result RecordingBus::record(BusCall call, zin_handle* handleOut, zin_callback reply,
                                zin_callback notify, zin_msg_tag** replyOut) {
    Hook hook;
    zin_result replyResult = ZIN_NO_ERROR;
    zin_result result = ZIN_NO_ERROR;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        const std::size_t index = mCalls.size();
        // A failure set for this index wins over the operation's result. Programming index 3 with
        // ZIN_NO_ERROR therefore lets the fourth call through even while its operation is set to
        // fail.
        if (const auto failure = mFailures.find(index); failure != mFailures.end()) {
            result = failure->second;
        } else if (const auto programmed = mResults.find(call.op); programmed != mResults.end()) {
            result = programmed->second;
        }
        // Checked last, so a programmed error is reported even for an unknown handle. Registration
        // is exempt because it has no handle yet.
        if (result == ZIN_NO_ERROR && call.op != BusOp::Register &&
            mClients.count(call.handle) == 0) {
            result = ZIN_E_UNKNOWN_CLIENT;  // as a bus answers a handle it never wrote or forgot
        }
        call.result = result;
        switch (call.op) {
            case BusOp::Register:
                if (result == ZIN_NO_ERROR) {
                    if (mNextHandles.empty()) {
                        call.handle = mFallbackHandle++;
                    } else {
                        call.handle = mNextHandles.front();
                        mNextHandles.pop_front();
                    }
                    *handleOut = call.handle;
                    // The user pointer arrives with the run call, so the client starts without one
                    // and is not running.
                    mClients[call.handle] = Client{call.clientId, reply, notify, nullptr, false};
                }
                break;
            case BusOp::Run:
                if (result == ZIN_NO_ERROR) {
                    if (auto client = mClients.find(call.handle); client != mClients.end()) {
                        client->second.user = call.user;
                        client->second.running = true;
                    }
                }
                break;
            case BusOp::Stop:
                // Applied whatever the result, as is the removal on unregister: a programmed error
                // changes what the client is told, not what the bus does.
                if (auto client = mClients.find(call.handle); client != mClients.end()) {
                    client->second.running = false;
                }
                break;
            case BusOp::Unregister:
                mClients.erase(call.handle);
                break;
            default:
                break;
        }
        // Read before the hook runs, so a hook that changes the reply result affects the next send
        // and not this one.
        replyResult = mReplyResult;
        mCalls.push_back(call);
        if (const auto found = mHooks.find(call.op); found != mHooks.end()) {
            hook = found->second;
        }
    }
    if (hook) {
        // The call is already logged and the client table updated, so a hook sees the state after
        // the call. It gets the final handle and result.
        hook(call);
    }
    if (call.op == BusOp::Send) {
        zin_msg_tag* answer = nullptr;
        if (zin_msg_create(&answer, call.command) == ZIN_NO_ERROR) {
            // A good send carries the programmed reply result, so a transport success can still
            // hold a server's error.
            zin_msg_set_result(answer, result == ZIN_NO_ERROR ? replyResult : DECOY_REPLY_RESULT);
            const std::lock_guard<std::mutex> lock(mMutex);
            keepReply(answer);
            // A failed send writes a decoy as well: a client must not read or release it.
            *replyOut = answer;
        }
    }
    return result;
}

}  // namespace ei::test

namespace {

using ei::test::BusCall;
using ei::test::BusOp;
using ei::test::RecordingBus;

zin_result recordCall(BusCall call, zin_handle* handleOut = nullptr, zin_callback reply = nullptr,
                      zin_callback notify = nullptr, zin_msg_tag** replyOut = nullptr) {
    RecordingBus* bus = RecordingBus::current();
    // Without a live RecordingBus nothing is logged and the caller sees the bus as unavailable.
    return bus == nullptr ? ZIN_E_NOT_AVAILABLE
                          : bus->record(std::move(call), handleOut, reply, notify, replyOut);
}

}  // namespace

extern "C" {

zin_result zin_register_client(zin_handle* handle, uint16_t clientId, zin_callback replyCallback,
                               zin_callback notifyCallback) {
    // Rejected before recording, so it takes no index and does not appear in calls().
    if (handle == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    return recordCall(
        ei::test::registerCall(clientId, replyCallback != nullptr, notifyCallback != nullptr),
        handle, replyCallback, notifyCallback);
}

zin_result zin_unregister_client(zin_handle handle) {
    return recordCall(ei::test::unregisterCall(handle));
}

zin_result zin_subscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                         uint16_t serverInstance) {
    return recordCall(ei::test::subscribeCall(handle, command, serverId, serverInstance));
}

zin_result zin_unsubscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                           uint16_t serverInstance) {
    return recordCall(ei::test::unsubscribeCall(handle, command, serverId, serverInstance));
}

zin_result zin_run_client(zin_handle handle, void* user, uint32_t flags) {
    BusCall call = ei::test::runCall(handle, user);
    // runCall() takes no flags, so they are added here to show up in the log.
    call.flags = flags;
    return recordCall(call);
}

zin_result zin_stop_client(zin_handle handle) {
    return recordCall(ei::test::stopCall(handle));
}

// Takes over the request on every path. The log keeps its command and fields, and record() then
// makes the reply.
zin_result zin_send_msg(zin_handle handle, zin_msg_tag* request, zin_msg_tag** reply,
                        uint16_t serverId, uint16_t serverInstance) {
    if (request == nullptr || reply == nullptr) {
        // Ownership passes even when the arguments are rejected, so a request sent with a null
        // reply pointer is released here.
        zin_msg_release(request);
        return ZIN_E_INVALID_ARGUMENT;
    }
    BusCall call;
    call.op = BusOp::Send;
    call.handle = handle;
    call.serverId = serverId;
    call.serverInstance = serverInstance;
    // Everything needed is read out before the release below, which may end the message.
    zin_msg_get_command(request, &call.command);
    const uint32_t count = zin_msg_field_count(request);
    call.fields.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        zin_msg_field_at(request, i, &call.fields[i]);
    }
    zin_msg_release(request);  // the request is the bus's whatever the result
    return recordCall(std::move(call), nullptr, nullptr, nullptr, reply);
}

}  // extern "C"
