// The promises that every bus keeps to its clients, run over the bus this program links.
#include "BusContractTest.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ei::test {
namespace {

using ::testing::ElementsAre;

// Many tests end with clients still registered under these ids; the driver's tearDown has to clear
// them before the next test registers the same ones.
constexpr std::uint16_t FIRST_ID = 401;
constexpr std::uint16_t SECOND_ID = 402;

/** Registers @p clientId with both recording callbacks, subscribes it and starts it. */
zin_handle startClient(std::uint16_t clientId, void* user) {
    // The checks here are EXPECT and not ASSERT, because a fatal assertion returns without a value
    // and cannot be used in a function that returns a handle. After a failure the caller still
    // gets whatever handle was written.
    zin_handle handle = 0;
    EXPECT_EQ(zin_register_client(&handle, clientId, &Receiver::reply, &Receiver::notify),
              ZIN_NO_ERROR);
    EXPECT_EQ(zin_subscribe(handle, CONTRACT_COMMAND, CONTRACT_SERVER_ID, CONTRACT_SERVER_INSTANCE),
              ZIN_NO_ERROR);
    // The user argument must not be null: the recording driver takes a null one as the sign of a
    // client that is not started and delivers nothing to it.
    EXPECT_EQ(zin_run_client(handle, user, 0), ZIN_NO_ERROR);
    return handle;
}

TEST_P(BusContract, WritesNonZeroDistinctHandlesWhateverCallbacksAreGiven) {
    struct Callbacks {
        zin_callback reply;
        zin_callback notify;
    };
    const Callbacks table[] = {{&Receiver::reply, &Receiver::notify},
                               {&Receiver::reply, nullptr},
                               {nullptr, &Receiver::notify},
                               {nullptr, nullptr}};
    // A set keeps equal handles once, so two clients with the same handle would leave fewer than
    // the four entries expected below.
    std::set<zin_handle> handles;
    std::uint16_t clientId = FIRST_ID;
    for (const Callbacks& callbacks : table) {
        SCOPED_TRACE(std::string("reply ") + (callbacks.reply ? "set" : "null") + ", notify " +
                     (callbacks.notify ? "set" : "null"));
        zin_handle handle = 0;
        // Each round takes the next id, 401 to 404, because all four clients stay registered until
        // the loop is over; only then can their handles be compared.
        ASSERT_EQ(zin_register_client(&handle, clientId++, callbacks.reply, callbacks.notify),
                  ZIN_NO_ERROR);
        EXPECT_NE(handle, 0u);
        handles.insert(handle);
    }
    EXPECT_EQ(handles.size(), std::size(table)) << "two clients share a handle";
    for (const zin_handle handle : handles) {
        EXPECT_EQ(zin_unregister_client(handle), ZIN_NO_ERROR);
    }
}

TEST_P(BusContract, RefusesANullHandlePointerAndKeepsTheIdFree) {
    // The refused call names the same id as the good one after it. Had it claimed the id before
    // checking the pointer, the second registration would fail.
    EXPECT_EQ(zin_register_client(nullptr, FIRST_ID, &Receiver::reply, &Receiver::notify),
              ZIN_E_INVALID_ARGUMENT);
    zin_handle handle = 0;
    EXPECT_EQ(zin_register_client(&handle, FIRST_ID, &Receiver::reply, &Receiver::notify),
              ZIN_NO_ERROR);
}

TEST_P(BusContract, AnswersEveryCallOnAHandleItDoesNotKnowWithUnknownClient) {
    zin_handle gone = 0;
    ASSERT_EQ(zin_register_client(&gone, FIRST_ID, nullptr, nullptr), ZIN_NO_ERROR);
    ASSERT_EQ(zin_unregister_client(gone), ZIN_NO_ERROR);
    // The server is made to answer, so a refused send can only come from the handle and not from a
    // missing server.
    driver->answerSends(ZIN_NO_ERROR);

    struct Operation {
        const char* name;
        std::function<zin_result(zin_handle)> call;
    };
    const Operation operations[] = {
        {"subscribe",
         [](zin_handle h) {
             return zin_subscribe(h, CONTRACT_COMMAND, CONTRACT_SERVER_ID,
                                  CONTRACT_SERVER_INSTANCE);
         }},
        {"unsubscribe",
         [](zin_handle h) {
             return zin_unsubscribe(h, CONTRACT_COMMAND, CONTRACT_SERVER_ID,
                                    CONTRACT_SERVER_INSTANCE);
         }},
        {"run", [](zin_handle h) { return zin_run_client(h, nullptr, 0); }},
        {"stop", [](zin_handle h) { return zin_stop_client(h); }},
        {"unregister", [](zin_handle h) { return zin_unregister_client(h); }},
        {"send",
         [](zin_handle h) {
             zin_msg_tag* reply = nullptr;
             // release() gives the request away, and the bus takes it even from a sender it does
             // not know, so nothing is left to free here. A failed send leaves no reply to release
             // either.
             return zin_send_msg(h, valueMessage(CONTRACT_COMMAND).release(), &reply,
                                 CONTRACT_SERVER_ID, CONTRACT_SERVER_INSTANCE);
         }},
    };
    // One handle that was given out and taken back, and one that was never given out.
    for (const zin_handle handle : {gone, zin_handle{0}}) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " on handle " + std::to_string(handle));
            EXPECT_EQ(operation.call(handle), ZIN_E_UNKNOWN_CLIENT);
        }
    }
}

TEST_P(BusContract, CallsBackWithTheUserArgumentOfTheLatestRun) {
    Receiver::setTarget(&receiver);  // the user arguments below are tokens, not receivers
    int firstToken = 0;
    int secondToken = 0;
    const zin_handle handle = startClient(FIRST_ID, &firstToken);
    driver->notify({FIRST_ID}, 1);
    driver->reply(FIRST_ID, 2);
    // Both messages of the first run must have arrived before the stop, since a stopped client is
    // called back for nothing and they would be lost.
    ASSERT_TRUE(receiver.waitForCount(2));

    ASSERT_EQ(zin_stop_client(handle), ZIN_NO_ERROR);
    ASSERT_EQ(zin_run_client(handle, &secondToken, 0), ZIN_NO_ERROR);
    driver->notify({FIRST_ID}, 3);
    driver->reply(FIRST_ID, 4);
    ASSERT_TRUE(receiver.waitForCount(4));

    for (const Seen& seen : receiver.seen.get()) {
        SCOPED_TRACE("value " + std::to_string(seen.value));
        // Values 1 and 2 were sent during the first run, 3 and 4 during the second, so the value
        // tells which token belongs to it, in whatever order the calls came.
        EXPECT_EQ(seen.user, seen.value <= 2 ? &firstToken : &secondToken);
    }
}

TEST_P(BusContract, HandsRepliesToTheReplyCallbackAndNotificationsToTheOther) {
    startClient(FIRST_ID, &receiver);
    driver->reply(FIRST_ID, 7);
    driver->notify({FIRST_ID}, 8);
    // A bus may call back from a thread of its own, so the test waits for the count before it
    // looks. The loop tells the two messages apart by value and does not rely on their order.
    ASSERT_TRUE(receiver.waitForCount(2));

    for (const Seen& seen : receiver.seen.get()) {
        SCOPED_TRACE("value " + std::to_string(seen.value));
        EXPECT_EQ(seen.isReply, seen.value == 7);
        EXPECT_EQ(seen.command, CONTRACT_COMMAND);
        EXPECT_EQ(seen.serverId, CONTRACT_SERVER_ID) << "the bus stamps the sender";
    }
}

TEST_P(BusContract, WritesAReplyThatIsTheCallersAndCarriesTheServersResult) {
    zin_handle handle = 0;
    ASSERT_EQ(zin_register_client(&handle, FIRST_ID, nullptr, nullptr), ZIN_NO_ERROR);
    // Differs from the command the driver notifies with, so a reply that carried a fixed command
    // in place of the request's would be caught.
    constexpr std::uint32_t REQUEST_CODE = CONTRACT_COMMAND + 1;
    for (const zin_result result : {ZIN_NO_ERROR, zin_result{0x0301}, ZIN_E_BAD_STATE}) {
        SCOPED_TRACE("result " + std::to_string(result));
        driver->answerSends(result);
        zin_msg_tag* raw = nullptr;
        // The send itself succeeds in each round, even when the server answers with
        // ZIN_E_BAD_STATE: the return value speaks for the delivery, and the server's own result
        // travels in the reply.
        ASSERT_EQ(zin_send_msg(handle, valueMessage(REQUEST_CODE).release(), &raw,
                               CONTRACT_SERVER_ID, CONTRACT_SERVER_INSTANCE),
                  ZIN_NO_ERROR);
        ASSERT_NE(raw, nullptr);
        // Owns the reply from here on, so it is released at the end of the round whatever the
        // checks say.
        const Message reply(raw);
        // The driver leaves out holds the bus keeps for itself. The recording bus keeps one, so a
        // raw count of 2 there is 1 here.
        EXPECT_EQ(driver->holdersBesidesBus(reply.get()), 1u) << "the caller holds the reply";
        EXPECT_EQ(zin_msg_get_result(reply.get()), result);
        std::uint32_t command = 0;
        EXPECT_EQ(zin_msg_get_command(reply.get(), &command), ZIN_NO_ERROR);
        EXPECT_EQ(command, REQUEST_CODE);
    }
}

TEST_P(BusContract, TakesTheRequestWhateverTheSendReturns) {
    zin_handle handle = 0;
    ASSERT_EQ(zin_register_client(&handle, FIRST_ID, nullptr, nullptr), ZIN_NO_ERROR);
    // One row for each way a send can end here. Only one client is registered, so its handle plus
    // 1000 stands for a sender the bus does not know.
    struct Case {
        const char* name;
        bool answered;
        zin_handle sender;
        bool replyPointer;
        zin_result expected;
    };
    const Case table[] = {
        {"answered", true, handle, true, ZIN_NO_ERROR},
        {"refused", false, handle, true, ZIN_E_NO_SUCH_SERVER},
        {"unknown sender", true, handle + 1000, true, ZIN_E_UNKNOWN_CLIENT},
        {"no reply pointer", true, handle, false, ZIN_E_INVALID_ARGUMENT},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        if (c.answered) {
            driver->answerSends(ZIN_NO_ERROR);
        } else {
            driver->refuseSends();
        }
        Message request = valueMessage(CONTRACT_COMMAND);
        // A second hold keeps the request alive after the send, so that its count can still be
        // read. Before the send there are two holders; once the bus has let go of the one it was
        // given, only this one is left.
        const Message ours = retained(request.get());
        zin_msg_tag* raw = nullptr;
        EXPECT_EQ(zin_send_msg(c.sender, request.release(), c.replyPointer ? &raw : nullptr,
                               CONTRACT_SERVER_ID, CONTRACT_SERVER_INSTANCE),
                  c.expected);
        EXPECT_EQ(zin_msg_ref_count(ours.get()), 1u) << "the bus kept its hold of the request";
        // Only a successful send hands over a reply, and the caller must release it. In the other
        // rows there is nothing to release, and in the last one not even a pointer to write to.
        if (c.expected == ZIN_NO_ERROR) {
            zin_msg_release(raw);
        }
    }
}

TEST_P(BusContract, CallsNoCallbackOfAStoppedClient) {
    const zin_handle handle = startClient(FIRST_ID, &receiver);
    driver->notify({FIRST_ID}, 1);
    // Value 1 has to be in before the stop, or it might be dropped and the final list would lack
    // it.
    ASSERT_TRUE(receiver.waitForCount(1));

    ASSERT_EQ(zin_stop_client(handle), ZIN_NO_ERROR);
    EXPECT_EQ(zin_stop_client(handle), ZIN_NO_ERROR) << "a second stop is harmless";
    driver->notify({FIRST_ID}, 2);
    driver->reply(FIRST_ID, 3);
    // Without this wait, 2 and 3 could still be under way when the client runs again and would
    // then be delivered to it, giving a list such as 1, 2, 3, 4.
    driver->settle();  // they have come, while the client stood

    // Started again, the client sees what comes now and nothing of what came while it stood.
    ASSERT_EQ(zin_run_client(handle, &receiver, 0), ZIN_NO_ERROR);
    driver->notify({FIRST_ID}, 4);
    ASSERT_TRUE(receiver.waitForCount(2));
    // The list is compared in order and as a whole, so a late 2 or 3 fails the test just as a
    // missing 4 would.
    EXPECT_THAT(receiver.values(), ElementsAre(1u, 4u));
}

TEST_P(BusContract, UnregistersARunningClientWhoseIdIsThenFree) {
    const zin_handle handle = startClient(FIRST_ID, &first);
    // The second client stays on the bus throughout, to show that taking the first one off does
    // not disturb its neighbour.
    startClient(SECOND_ID, &second);
    driver->notify({FIRST_ID, SECOND_ID}, 1);
    ASSERT_TRUE(first.waitForCount(1));
    ASSERT_TRUE(second.waitForCount(1));

    ASSERT_EQ(zin_unregister_client(handle), ZIN_NO_ERROR);
    driver->notify({FIRST_ID, SECOND_ID}, 2);
    driver->reply(FIRST_ID, 3);
    // The second client's value 2 proves that the notification really went out, so its absence at
    // the first client is not just a message that was never sent.
    ASSERT_TRUE(second.waitForCount(2));
    EXPECT_THAT(first.values(), ElementsAre(1u));
    EXPECT_THAT(second.values(), ElementsAre(1u, 2u));

    // The old handle is dead from the moment of unregistering, while the id may be taken again by
    // a new client.
    EXPECT_EQ(zin_stop_client(handle), ZIN_E_UNKNOWN_CLIENT);
    zin_handle again = 0;
    EXPECT_EQ(zin_register_client(&again, FIRST_ID, nullptr, nullptr), ZIN_NO_ERROR);
}

}  // namespace
}  // namespace ei::test
