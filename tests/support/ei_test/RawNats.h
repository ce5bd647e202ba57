// A NATS client written for the tests with plain libnats calls, not the bus's connection or
// encoder: a peer on the network that no one here wrote, which publishes hand-made bytes.
#ifndef EI_TESTS_RAW_NATS_H
#define EI_TESTS_RAW_NATS_H

#include <nats/nats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ei::test {

/** A frame of the bus's wire format, laid out byte by byte here (zin/zin_wire.h). */
struct HandRun {
    std::uint32_t firstTag;
    std::uint8_t kind;                  // 1 ubyte, 2 uword, 3 udword, 4 dword
    std::vector<std::uint32_t> values;  // written in the kind's width
};
std::vector<std::uint8_t> handFrame(std::uint8_t version, std::uint32_t command,
                                    std::uint32_t result, const std::vector<HandRun>& runs,
                                    const std::vector<std::uint8_t>& token = {});

class RawNats {
public:
    /** Connects to @p url, as @p user when given; connected() says whether it could. */
    explicit RawNats(const std::string& url, const std::string& user = {},
                     const std::string& password = {});
    ~RawNats();
    RawNats(const RawNats&) = delete;
    RawNats& operator=(const RawNats&) = delete;

    bool connected() const { return mConnection != nullptr; }
    /** Publishes @p bytes on @p subject (with @p reply, when given) and waits for the server. */
    bool publish(const std::string& subject, const std::vector<std::uint8_t>& bytes,
                 const std::string& reply = {});

    using Handler = std::function<void(const std::string& subject, const std::string& reply,
                                       const std::vector<std::uint8_t>& data)>;
    /**
     * Subscribes @p handler to @p subject; false with @p refusal the server's words when the
     * server refused it (a permission), checked with a round trip.
     */
    bool subscribe(const std::string& subject, Handler handler, std::string& refusal);

private:
    struct Sub {
        RawNats* owner;
        Handler handler;
        natsSubscription* sub = nullptr;
    };
    static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
    static void onError(natsConnection*, natsSubscription* sub, natsStatus, void* closure);

    natsConnection* mConnection = nullptr;
    std::vector<std::unique_ptr<Sub>> mSubs;
};

}  // namespace ei::test

#endif
