/*
 * Talks to a NATS server directly through libnats, so that a test can send hand-built frames and
 * see subjects, reply subjects and bytes as they arrive. A RawNats owns one connection and its
 * subscriptions. Publishing and subscribing flush to the server before they report success, and
 * subscribe then reads the connection's last error to learn of a refusal. Handlers run on a
 * libnats thread, not the caller's.
 */
#include "ei_test/RawNats.h"

namespace ei::test {
namespace {

constexpr std::int64_t ROUND_TRIP_MS = 5000;

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int b = 0; b < 4; ++b) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
}

unsigned widthOf(std::uint8_t kind) {
    return kind == 1 ? 1 : kind == 2 ? 2 : 4;
}

}  // namespace

// The heads of all runs come before the first value. The fixed part takes 16 bytes, then comes the
// token as given, then 9 bytes per run; one run of three values of kind 2 with an empty token
// makes 16 + 9 + 6 = 31 bytes.
std::vector<std::uint8_t> handFrame(std::uint8_t version, std::uint32_t command,
                                    std::uint32_t result, const std::vector<HandRun>& runs,
                                    const std::vector<std::uint8_t>& token) {
    std::vector<std::uint8_t> frame{'Z', 'I', 'N', version};
    put32(frame, command);
    put32(frame, result);
    put32(frame, static_cast<std::uint32_t>(runs.size()));
    frame.insert(frame.end(), token.begin(), token.end());
    for (const HandRun& run : runs) {
        put32(frame, run.firstTag);
        put32(frame, static_cast<std::uint32_t>(run.values.size()));
        frame.push_back(run.kind);
    }
    for (const HandRun& run : runs) {
        for (const std::uint32_t value : run.values) {
            for (unsigned b = 0; b < widthOf(run.kind); ++b) {
                frame.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
            }
        }
    }
    return frame;
}

RawNats::RawNats(const std::string& url, const std::string& user, const std::string& password) {
    natsOptions* options = nullptr;
    if (natsOptions_Create(&options) != NATS_OK) {
        return;
    }
    natsStatus status = natsOptions_SetURL(options, url.c_str());
    if (status == NATS_OK && !user.empty()) {
        status = natsOptions_SetUserInfo(options, user.c_str(), password.c_str());
    }
    if (status == NATS_OK) {
        status = natsOptions_SetErrorHandler(options, &RawNats::onError, this);
    }
    if (status == NATS_OK && natsConnection_Connect(&mConnection, options) != NATS_OK) {
        mConnection = nullptr;
    }
    // libnats clones the options on connecting, so they can go whether or not that worked.
    natsOptions_Destroy(options);
}

RawNats::~RawNats() {
    for (const auto& sub : mSubs) {
        natsSubscription_Unsubscribe(sub->sub);
    }
    if (mConnection != nullptr) {
        natsConnection_Close(mConnection);
    }
    // Subscriptions are destroyed only after the close; the Sub objects live until mSubs itself
    // goes, because libnats passes their addresses to onMessage.
    for (const auto& sub : mSubs) {
        natsSubscription_Destroy(sub->sub);
    }
    natsConnection_Destroy(mConnection);
}

bool RawNats::publish(const std::string& subject, const std::vector<std::uint8_t>& bytes,
                      const std::string& reply) {
    const natsStatus status =
        reply.empty() ? natsConnection_Publish(mConnection, subject.c_str(), bytes.data(),
                                               static_cast<int>(bytes.size()))
                      : natsConnection_PublishRequest(mConnection, subject.c_str(), reply.c_str(),
                                                      bytes.data(), static_cast<int>(bytes.size()));
    // The flush shows that the server has read the message, not that a subscriber received it.
    return status == NATS_OK && natsConnection_FlushTimeout(mConnection, ROUND_TRIP_MS) == NATS_OK;
}

bool RawNats::subscribe(const std::string& subject, Handler handler, std::string& refusal) {
    auto sub = std::make_unique<Sub>();
    sub->owner = this;
    sub->handler = std::move(handler);
    if (natsConnection_Subscribe(&sub->sub, mConnection, subject.c_str(), &RawNats::onMessage,
                                 sub.get()) != NATS_OK) {
        refusal = "natsConnection_Subscribe failed";
        return false;
    }
    // The server's refusal comes asynchronously; the round trip lets it arrive before the last
    // error is read.
    natsConnection_FlushTimeout(mConnection, ROUND_TRIP_MS);
    const char* text = nullptr;
    const bool refused = natsConnection_GetLastError(mConnection, &text) == NATS_NOT_PERMITTED;
    refusal = refused && text != nullptr ? text : "";
    // Moving the pointer leaves the Sub at its address, which libnats holds as the closure. A
    // refused one is kept too, for the destructor to release.
    mSubs.push_back(std::move(sub));
    return !refused;
}

void RawNats::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    const auto* const sub = static_cast<Sub*>(closure);
    const auto* const data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg));
    const char* const reply = natsMsg_GetReply(msg);
    sub->handler(natsMsg_GetSubject(msg), reply != nullptr ? reply : "",
                 std::vector<std::uint8_t>(data, data + natsMsg_GetDataLength(msg)));
    // The callback owns the message; the handler got its own copy of the bytes.
    natsMsg_Destroy(msg);
}

void RawNats::onError(natsConnection*, natsSubscription*, natsStatus, void*) {
    // Refusals are read back as the connection's last error; the handler keeps libnats from
    // printing them.
}

}  // namespace ei::test
