#include "BusLink.h"

#include <chrono>
#include <iostream>

#include "BusOptions.h"
#include "BusReport.h"
#include "PermissionProbe.h"
#include "ei_programs/BusWait.h"

namespace ei::bustool {
namespace {

/** libnats's reply subjects, where the replies to requests travel: its default inbox prefix. */
const std::string REPLY_SUBJECTS = "_INBOX.>";
/** How long a subscription waits for the server's round trip that tells whether it may. */
constexpr std::uint32_t ROUND_TRIP_MS = 5000;

}  // namespace

BusLink::BusLink(const zin::nats::NatsSettings& settings, const char* what)
    : mWhat(what), mSubjects(settings.root), mWhere(settings.serverList()) {}

std::unique_ptr<BusLink> BusLink::open(const char* what, const ei::tools::StopSignals& signals,
                                       int& status) {
    const zin::nats::ProcessSettings& read = zin::nats::processSettings();
    if (!read.usable) {
        std::cerr << ("ei-bus: " + std::string(what) + ": " + read.error + '\n') << std::flush;
        status = EXIT_BAD_USAGE;
        return nullptr;
    }
    const zin::nats::NatsSettings& settings = read.settings;
    std::string error;
    std::unique_ptr<BusLink> link(new BusLink(settings, what));
    zin_result result = ZIN_NO_ERROR;
    link->mConnection = zin::nats::Connection::openWaiting(settings, *link, result, error);
    if (link->mConnection == nullptr) {
        std::cerr << ("ei-bus: " + std::string(what) + ": " + error + '\n') << std::flush;
        status = result == ZIN_E_BAD_SETTINGS ? EXIT_BAD_USAGE : EXIT_FAILED;
        return nullptr;
    }
    // As the bus's own programs wait: until the servers answer, a refusal or a stop signal.
    zin::nats::Connection& connection = *link->mConnection;
    const auto step = [&](std::uint32_t milliseconds) {
        return connection.waitUntilConnected(milliseconds) ? ZIN_NO_ERROR
               : connection.ended()                        ? ZIN_E_NOT_AUTHORIZED
                                                           : ZIN_E_TIMEOUT;
    };
    int signal = 0;
    const auto stopped = [&] {
        return signals.wait(std::chrono::milliseconds(0), signal) ==
               ei::tools::StopSignals::Event::STOP;
    };
    switch (ei::programs::waitForBus(std::string("ei-bus: ") + what, link->mWhere, std::nullopt,
                                     step, stopped, result)) {
        case ei::programs::BusWait::READY:
            return link;
        case ei::programs::BusWait::STOPPED:
            std::cerr << (std::string("ei-bus: stopped by ") + ei::tools::signalName(signal) + "\n")
                      << std::flush;
            status = EXIT_OK;
            return nullptr;
        case ei::programs::BusWait::REFUSED:
        case ei::programs::BusWait::TIMED_OUT:
            break;  // the refusal was said as it came (onEnded)
    }
    status = EXIT_FAILED;
    return nullptr;
}

BusLink::~BusLink() {
    mClosing.store(true);
    mReplies.reset();
    mTap.reset();
    mConnection.reset();
}

bool BusLink::tap(Handler handler) {
    mHandler = std::move(handler);
    zin_result result = ZIN_NO_ERROR;
    mTap =
        mConnection->subscribe(mSubjects.everything(), nullptr, &BusLink::onMessage, this, result);
    if (mTap == nullptr) {
        say("the bus at " + mWhere + " did not let it listen on " + mSubjects.everything() + ": " +
            ei::tools::resultText(result));
        return false;
    }
    // The server refuses a subscription later, on the connection: its answer comes before the
    // end of a round trip, and stays the connection's last error.
    std::string refusal;
    if (mConnection->flush(ROUND_TRIP_MS, refusal) == ZIN_E_NOT_AUTHORIZED) {
        mListeningRefused = true;
        mTap.reset();
        say("the bus at " + mWhere + " does not let this user listen on " + mSubjects.everything() +
            ": " + refusal);
        return false;
    }
    mReplies = mConnection->subscribe(REPLY_SUBJECTS, nullptr, &BusLink::onReply, this, result);
    if (mReplies != nullptr && mConnection->flush(ROUND_TRIP_MS, refusal) == ZIN_E_NOT_AUTHORIZED) {
        mReplies.reset();
        result = ZIN_E_NOT_AUTHORIZED;
    }
    if (mReplies == nullptr) {
        say(std::string("the replies to requests are not seen: ") + REPLY_SUBJECTS + ": " +
            ei::tools::resultText(result));
    }
    return true;
}

void BusLink::onMessage(void* user, const char* subject, const char* reply,
                        const std::uint8_t* data, std::size_t length, bool) {
    BusLink& self = *static_cast<BusLink*>(user);
    if (ei::tools::isModuleProbe(self.mSubjects.root(), subject, length)) {
        return;  // another tool asking the servers what its user may do
    }
    TappedMessage message;
    message.subject = subject;
    message.addressed = self.mSubjects.parse(subject, message.address);
    if (message.addressed &&
        zin::nats::isSystemServer(message.address.serverId, message.address.serverInstance)) {
        // Not the bus's: each process's bus makes the system server's notifications itself.
        return;
    }
    message.frame = data;
    message.length = length;
    message.replyTo = reply;
    if (message.addressed && message.address.kind == zin::nats::Subject::Kind::REQUEST &&
        reply != nullptr) {
        // Before the handler: the reply may come at once, on the other subscription.
        zin::nats::Subject answer = message.address;
        answer.kind = zin::nats::Subject::Kind::CLIENT_REPLY;
        self.mRequests.asked(reply, answer);
    }
    self.deliver(message);
}

void BusLink::onReply(void* user, const char* subject, const char*, const std::uint8_t* data,
                      std::size_t length, bool) {
    BusLink& self = *static_cast<BusLink*>(user);
    const std::optional<zin::nats::Subject> request = self.mRequests.answered(subject);
    if (!request) {
        return;  // the reply to a request of another bus, or of another NATS client
    }
    TappedMessage message;
    message.subject = subject;
    message.addressed = true;
    message.address = *request;
    message.toRequest = true;
    message.frame = data;
    message.length = length;
    self.deliver(message);
}

void BusLink::deliver(const TappedMessage& message) {
    const std::lock_guard<std::mutex> lock(mHandlerMutex);
    mHandler(message);
}

void BusLink::say(const std::string& what) const {
    // One write: libnats's threads and the main thread write lines of their own meanwhile.
    std::cerr << ("ei-bus: " + mWhat + ": " + what + '\n') << std::flush;
}

void BusLink::onConnected() {}  // the waiting link's owner says it, once its wait is over

void BusLink::onEnded(zin_result, const std::string& why) {
    say(why + "; not tried again");
}

void BusLink::onDisconnected() {
    mConnected.store(false);
    if (mClosing.load()) {
        return;
    }
    say("the connection to " + mWhere + " is lost; reconnecting (messages meanwhile are not seen)");
}

void BusLink::onReconnected() {
    mConnected.store(true);
    // Not the server's URL: the connection is not this thread's to read while it may be closing.
    say("connected again");
}

void BusLink::onAsyncError(const std::string& what) {
    mRefused.store(true);
    say("the bus at " + mWhere + " says: " + what);
}

}  // namespace ei::bustool
