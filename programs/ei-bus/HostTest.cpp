#include "HostTest.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "BusLink.h"
#include "BusReport.h"
#include "CaptureFilter.h"
#include "ChildProgram.h"
#include "GoldenFile.h"
#include "OpenCapture.h"
#include "OwnNatsServer.h"
#include "Replay.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace ei::bustool {
namespace {

using ei::capture::CapturedMessage;
using ei::capture::CaptureReader;
using Module = std::pair<std::uint16_t, std::uint16_t>;

constexpr auto SERVER_BOUND = std::chrono::milliseconds(10000);
constexpr auto END_BOUND = std::chrono::milliseconds(5000);
constexpr std::uint32_t FLUSH_BOUND_MS = 5000;
/** How often the conditions without an event of their own are looked at. */
constexpr auto SLICE = std::chrono::milliseconds(20);

void say(const std::string& what) {
    std::cerr << ("ei-bus: test: " + what + '\n') << std::flush;
}

/** What the capture plays, read before the host starts. */
struct Played {
    /** Each module whose notifications it plays, with the subject of its first one. */
    std::map<Module, std::string> firstSubjects;
    /** The modules' replies to requests, in the order recorded, with their commands. */
    std::map<Module, std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>>> replies;
};

int readPlayed(const BusOptions& options, const MessageNames& names,
               const zin::nats::Subjects& subjects, Played& played) {
    OpenCapture open("test", options.captureFile);
    if (open.status != EXIT_OK) {
        return open.status;
    }
    CaptureFilter filter;
    if (!startFiltered(options, open.reader, filter)) {
        return EXIT_BAD_USAGE;
    }
    CapturedMessage message;
    for (;;) {
        switch (open.reader.next(message)) {
            case CaptureReader::Next::MESSAGE:
                break;
            case CaptureReader::Next::END:
                return EXIT_OK;
            case CaptureReader::Next::DAMAGED:
                // Nothing is played of it: a test on part of its messages would pass for all.
                say(options.captureFile + ": " + open.reader.problem() + "; after " +
                    std::to_string(open.reader.messages()) +
                    " messages (ei-bus recover writes the sound ones to a new capture)");
                return EXIT_DAMAGED_CAPTURE;
        }
        if (fromTheSystemServer(message) || message.kind == CapturedMessage::Kind::REQUEST) {
            continue;
        }
        if (filter.pastTheEnd(message)) {
            return EXIT_OK;
        }
        if (!filter.passes(message, names, !options.modelFile.empty())) {
            continue;
        }
        const Module module{message.server, message.instance};
        if (message.kind == CapturedMessage::Kind::REQUEST_REPLY) {
            const std::string subject;
            const std::uint32_t command = readMessage(tappedOf(message, subject)).command;
            played.replies[module].emplace_back(command, message.frame);
        } else if (message.kind == CapturedMessage::Kind::NOTIFICATION &&
                   played.firstSubjects.count(module) == 0) {
            played.firstSubjects[module] = subjectOf(subjects, message);
        }
    }
}

/** A root of this run's own: "test-" and random hex digits. */
std::string runRoot() {
    std::random_device random;
    char root[32];
    std::snprintf(root, sizeof root, "test-%08x%08x", random(), random());
    return root;
}

/** The captured reply @p captured with the token of the request @p request; empty if either
 * frame cannot be read. */
std::vector<std::uint8_t> answerOf(const std::vector<std::uint8_t>& captured,
                                   const std::uint8_t* request, std::size_t length) {
    zin_wire_token token{};
    zin_msg_tag* asked = nullptr;
    if (zin_wire_decode_with_token(request, length, &asked, &token, nullptr) != ZIN_NO_ERROR) {
        return {};
    }
    zin_msg_release(asked);
    zin_msg_tag* reply = nullptr;
    if (zin_wire_decode(captured.data(), captured.size(), &reply, nullptr) != ZIN_NO_ERROR) {
        return {};
    }
    std::vector<std::uint8_t> frame(zin_wire_size(reply) + ZIN_WIRE_TOKEN_SIZE);
    std::uint32_t written = 0;
    const zin_result encoded = zin_wire_encode_with_token(
        reply, &token, frame.data(), static_cast<std::uint32_t>(frame.size()), &written);
    zin_msg_release(reply);
    frame.resize(encoded == ZIN_NO_ERROR ? written : 0);
    return frame;
}

/** What the tap heard of the host, and the replies it still holds; from libnats's thread. */
class Requests {
public:
    Requests(const MessageNames& names, Played& played) : mNames(names), mPlayed(played) {}

    void heard(BusLink& link, const TappedMessage& tapped) {
        if (!tapped.addressed || tapped.address.kind != zin::nats::Subject::Kind::REQUEST) {
            return;  // what the run itself plays, and the answers it gives
        }
        const BusMessage message = readMessage(tapped);
        std::size_t number = 0;
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mSent.push_back(goldenOf(messageJson(message, mNames)));
            number = mSent.size();
            mLast = std::chrono::steady_clock::now();
        }
        const std::string to =
            std::to_string(message.server) + "." + std::to_string(message.instance);
        auto& replies = mPlayed.replies[{message.server, message.instance}];
        if (tapped.replyTo == nullptr) {
            return;
        }
        const auto reply = std::find_if(replies.begin(), replies.end(), [&](const auto& captured) {
            return captured.first == message.command;
        });
        if (reply == replies.end()) {
            say("request " + std::to_string(number) + ", to " + to +
                ", has no reply of its command left in the capture: not answered");
            return;
        }
        const std::vector<std::uint8_t> answer =
            answerOf(reply->second, tapped.frame, tapped.length);
        replies.erase(reply);
        if (answer.empty()) {
            say("request " + std::to_string(number) + ", to " + to +
                ": its frame or the capture's reply cannot be read: not answered");
            return;
        }
        link.connection().publish(tapped.replyTo, answer.data(), answer.size());
    }

    std::vector<GoldenRequest> sent() {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mSent;
    }
    std::chrono::steady_clock::time_point last() {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mLast;
    }

private:
    const MessageNames& mNames;
    Played& mPlayed;  // its replies: this class's alone once the tap runs
    std::mutex mMutex;
    std::vector<GoldenRequest> mSent;
    std::chrono::steady_clock::time_point mLast{};
};

/** What the wait for a condition came to. */
enum class Waited { HELD, HOST_ENDED, STOPPED, TIMED_OUT };

/** Waits until @p holds, the host ends, a stop signal comes or @p until passes, looking each
 * slice. */
template <typename Holds>
Waited waitFor(Holds holds, ChildProgram& host, const ei::tools::StopSignals& signals,
               std::chrono::steady_clock::time_point until) {
    for (;;) {
        if (holds()) {
            return Waited::HELD;
        }
        if (host.ended()) {
            return Waited::HOST_ENDED;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return Waited::TIMED_OUT;
        }
        int signal = 0;
        if (signals.wait(SLICE, signal) == ei::tools::StopSignals::Event::STOP) {
            say(std::string("stopped by ") + ei::tools::signalName(signal) +
                "; nothing was compared");
            return Waited::STOPPED;
        }
    }
}

std::string seconds(std::uint32_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", milliseconds / 1000.0);
    return text;
}

/** Compares what the host sent with the golden file, or writes it; the exit status. */
int judge(const BusOptions& options, const std::vector<GoldenRequest>& golden,
          const std::vector<GoldenRequest>& sent, bool hostFailed) {
    if (options.update) {
        if (hostFailed) {
            say(options.goldenFile + " is left as it was: the host failed");
            return EXIT_FAILED;
        }
        const std::string temporary = options.goldenFile + ".new";
        std::ofstream out(temporary, std::ios::trunc);
        out << goldenText(sent);
        out.close();
        if (!out || std::rename(temporary.c_str(), options.goldenFile.c_str()) != 0) {
            say(options.goldenFile + ": cannot be written: " + std::strerror(errno));
            std::remove(temporary.c_str());
            return EXIT_NO_OUTPUT;
        }
        say("wrote " + std::to_string(sent.size()) + " requests to " + options.goldenFile);
        return EXIT_OK;
    }
    const std::optional<std::string> difference = firstDifference(golden, sent);
    if (difference) {
        say(options.goldenFile + ": " + *difference);
        return EXIT_DIFFERS;
    }
    if (hostFailed) {
        return EXIT_FAILED;
    }
    say("the host's " + std::to_string(sent.size()) + " requests are those of " +
        options.goldenFile);
    return EXIT_OK;
}

}  // namespace

int runHostTest(const BusOptions& options, const ei::tools::StopSignals& signals,
                const MessageNames& names) {
    std::vector<GoldenRequest> golden;
    if (!options.update) {
        std::ifstream in(options.goldenFile);
        if (!in) {
            say(options.goldenFile + ": " + std::strerror(errno) + " (--update writes it)");
            return EXIT_FAILED;
        }
        std::string error;
        if (!readGolden(in, golden, error)) {
            say(options.goldenFile + ": " + error);
            return EXIT_BAD_USAGE;
        }
    }
    const std::string root = runRoot();
    const zin::nats::Subjects subjects(root);
    Played played;
    const int read = readPlayed(options, names, subjects, played);
    if (read != EXIT_OK) {
        return read;
    }
    if (played.firstSubjects.empty()) {
        say(options.captureFile + ": no module's message to play (after the filters)");
        return EXIT_FAILED;
    }

    const std::unique_ptr<OwnNatsServer> server =
        OwnNatsServer::start(options.natsServer, SERVER_BOUND);
    if (server == nullptr) {
        return EXIT_FAILED;
    }
    // The tool's own link and the host read the bus from the environment alike.
    ::setenv("ZIN_BUS_URL", server->url().c_str(), 1);
    ::setenv("ZIN_BUS_ROOT", root.c_str(), 1);
    Requests requests(names, played);  // before the link: its tap uses them until it is gone
    int status = EXIT_OK;
    std::unique_ptr<BusLink> link = BusLink::open("test", signals, status);
    if (link == nullptr) {
        return status;
    }
    BusLink& tapping = *link;
    if (!link->tap([&](const TappedMessage& heard) { requests.heard(tapping, heard); })) {
        return EXIT_FAILED;
    }
    std::string error;
    const std::unique_ptr<ChildProgram> host = ChildProgram::start(options.hostCommand, "", error);
    if (host == nullptr) {
        say("cannot start the host: " + error);
        return EXIT_FAILED;
    }
    say("started " + options.hostCommand[0] + " (pid " + std::to_string(host->pid()) + ") on " +
        server->url() + ", ZIN_BUS_ROOT=" + root + "; SIGINT or SIGTERM stops");

    // Playing before the host listens would lose what it should hear: first its subscriptions.
    const auto subscribeBy =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.subscribeWaitMs);
    for (const auto& entry : played.firstSubjects) {
        // Not a structured binding: the lambda below takes the subject, which C++17 forbids.
        const auto& module = entry.first;
        const std::string& subject = entry.second;
        // A monitoring port that does not answer once is asked again, until the bound.
        std::string unanswered;
        const auto subscribed = [&] {
            return server->interest(subject, subjects.everything(), unanswered) ==
                   OwnNatsServer::Interest::YES;
        };
        const std::string what = "module " + std::to_string(module.first) + "." +
                                 std::to_string(module.second) + "'s messages (" + subject + ")";
        switch (waitFor(subscribed, *host, signals, subscribeBy)) {
            case Waited::HELD:
                continue;
            case Waited::STOPPED:
                return EXIT_FAILED;  // a test cut short has not passed
            case Waited::HOST_ENDED:
                say("the host " + endingText(*host->ended()) + " before it subscribed to " + what +
                    "; nothing was played");
                return EXIT_FAILED;
            case Waited::TIMED_OUT:
                say("the host did not subscribe to " + what + " within " +
                    seconds(options.subscribeWaitMs) + "; nothing was played" +
                    (unanswered.empty() ? ""
                                        : " (the server's last word on it: " + unanswered + ")"));
                return EXIT_FAILED;
        }
    }

    PlayCounts counts;
    {
        OpenCapture open("test", options.captureFile);
        status = open.status == EXIT_OK
                     ? playOnto(*link, options, signals, open.reader, names, counts)
                     : open.status;
    }
    if (status != EXIT_OK || counts.stopped) {
        return counts.stopped ? EXIT_FAILED : status;
    }
    say("played " + std::to_string(counts.played) + " messages; waiting for the host");

    // The end: the host exits, or sends nothing new for --idle after the last played message.
    const auto played_at = std::chrono::steady_clock::now();
    const auto idle = std::chrono::milliseconds(options.idleMs);
    const auto idleOver = [&] {
        const auto since = std::max(played_at, requests.last());
        return std::chrono::steady_clock::now() - since >= idle;
    };
    bool hostFailed = false;
    switch (waitFor(idleOver, *host, signals, std::chrono::steady_clock::time_point::max())) {
        case Waited::STOPPED:
            return EXIT_FAILED;
        case Waited::HOST_ENDED: {
            const int ended = *host->ended();
            hostFailed = !WIFEXITED(ended) || WEXITSTATUS(ended) != 0;
            say("the host " + endingText(ended));
            break;
        }
        case Waited::HELD:
        case Waited::TIMED_OUT:
            say("the host sent nothing new for " + seconds(options.idleMs) +
                "; ended it: " + endingText(host->end(END_BOUND)));
            break;
    }
    // What the host sent before it ended is on its way to the tap: a round trip, then the tap
    // ends, with its last handler.
    std::string refusal;
    link->connection().flush(FLUSH_BOUND_MS, refusal);
    link.reset();
    return judge(options, golden, requests.sent(), hostFailed);
}

}  // namespace ei::bustool
