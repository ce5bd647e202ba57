// The contract suite over the recording bus: the test's script plays the server.
#include <memory>

#include "BusContractTest.h"
#include "ei_test/RecordingBus.h"

namespace ei::test {
namespace {

using ei::test::BusOp;
using ei::test::RecordingBus;

class RecordingDriver final : public BusContractDriver {
public:
    void setUp() override { mBus = std::make_unique<RecordingBus>(); }
    void tearDown() override { mBus.reset(); }

    void notify(const std::vector<std::uint16_t>& clientIds, std::uint32_t value) override {
        const Message msg = sourced(value);
        for (const std::uint16_t clientId : clientIds) {
            if (started(clientId)) {
                mBus->deliverNotification(clientId, msg.get());
            }
        }
    }

    void reply(std::uint16_t clientId, std::uint32_t value) override {
        const Message msg = sourced(value);
        if (started(clientId)) {
            mBus->deliverReply(clientId, msg.get());
        }
    }

    void answerSends(zin_result result) override {
        mBus->setResult(BusOp::Send, ZIN_NO_ERROR);
        mBus->setReplyResult(result);
    }

    void refuseSends() override { mBus->setResult(BusOp::Send, ZIN_E_NO_SUCH_SERVER); }

    std::uint32_t holdersBesidesBus(const zin_msg_tag* reply) const override {
        return zin_msg_ref_count(reply) - 1;  // the recording bus keeps a hold of each reply
    }

private:
    static Message sourced(std::uint32_t value) {
        Message msg = valueMessage(CONTRACT_COMMAND, value);
        zin_msg_set_source(msg.get(), CONTRACT_SERVER_ID, CONTRACT_SERVER_INSTANCE);
        return msg;
    }

    /** The contract tests start every client with a user argument that is not null. */
    bool started(std::uint16_t clientId) const { return mBus->userOf(clientId) != nullptr; }

    std::unique_ptr<RecordingBus> mBus;
};

std::unique_ptr<BusContractDriver> makeRecordingDriver() {
    return std::make_unique<RecordingDriver>();
}

INSTANTIATE_TEST_SUITE_P(RecordingBus, BusContract, ::testing::Values(&makeRecordingDriver),
                         [](const auto&) { return std::string("recording_bus"); });

}  // namespace
}  // namespace ei::test
