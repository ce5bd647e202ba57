/**
 * @file
 * @brief What the fuzz targets run against: a recording bus, two clients (one made without a
 * model, one with), and observer lists laid out per input, with an oracle for what each
 * observer must hear.
 *
 * A finding ends the process through abort() with a line on stderr, which libFuzzer reports
 * with the input that caused it.
 */
#ifndef EI_FUZZ_FUZZ_HOST_H
#define EI_FUZZ_FUZZ_HOST_H

#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "ei/EIClient.h"
#include "ei_test/FatalCapture.h"
#include "ei_test/RecordingBus.h"

namespace ei::fuzz {

/** Thrown by the throwing observer; leaves the client's callback, as any observer's would. */
struct ObserverFailure {};

/** One event as an observer heard it; compared whole, without building text for each. */
struct Event {
    enum Kind { STATE, DISCONNECTED, ITEM } kind = STATE;
    unsigned char state = 0;
    std::vector<int> values;

    bool operator==(const Event& other) const {
        return kind == other.kind && state == other.state && values == other.values;
    }
    bool operator!=(const Event& other) const { return !(*this == other); }
};

/** What one observer heard during one delivery. */
class Recorder : public com_valk::si::ruv::IEIClient::IEngineStateObserver,
                 public com_valk::si::ruv::IEIClient::IEngineInformationObserver {
public:
    void onEngineState(unsigned char state) override;
    void onDisconnected() override;
    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override;

    std::vector<Event> heard;
};

/** The fixture of every run; made once per process. */
class FuzzHost {
public:
    /** @brief The process's host, made on first use. */
    static FuzzHost& instance();

    /**
     * @brief Lays out the observers per @p flags, hands @p msg to the notification callback of
     * the chosen client, and checks what happened against what the message says must happen.
     */
    void deliverNotification(const FuzzMessage& input, zin_msg_tag* msg);
    /** @brief The same for the reply callback. */
    void deliverReply(const FuzzMessage& input, zin_msg_tag* msg);

private:
    FuzzHost();
    void layOut(const FuzzMessage& input);
    /** The outcome that @p msg must have on client @p client: "" or the fatal message. */
    std::string expectedFatal(const FuzzMessage& input, const zin_msg_tag* msg,
                              const com_valk::si::ruv::EIClient& client) const;
    /** What each recorder must hear from @p msg when no fatal assertion ends the delivery. */
    std::vector<Event> expectedEvents(const FuzzMessage& input, const zin_msg_tag* msg,
                                      bool translated) const;
    void checkHeard(const FuzzMessage& input, const std::vector<Event>& events, bool threw) const;

    ei::test::RecordingBus mBus;
    ei::test::FatalCapture mFatal;
    std::unique_ptr<com_valk::si::ruv::EIClient> mPlain;       // made without a model: LOR
    std::unique_ptr<com_valk::si::ruv::EIClient> mTranslated;  // made with a model: WEF
    Recorder mFirst, mVictim, mLast;
};

/** @brief Reports a finding and aborts. */
[[noreturn]] void finding(const std::string& what);

}  // namespace ei::fuzz

#endif
