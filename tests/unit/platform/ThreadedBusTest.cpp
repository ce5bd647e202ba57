// The promises of the threaded bus that need its threads: routing, sharing, delivery threads that
// never overlap and stop cleanly, publishing that never waits, sends with time-outs, the system
// server, the monitor tap and shut-down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BusTestKit.h"
#include "ei_test/AllocationCounter.h"
#include "ei_test/TestNames.h"
#include "ei_test/TraceCapture.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

using ei::test::AllocationFailure;
using ei::test::TraceCapture;
using ::testing::ElementsAre;

constexpr std::uint16_t SERVER_ID = 300;
constexpr std::uint16_t INSTANCE = 1;
constexpr std::uint16_t CLIENT_ID = 401;
constexpr std::uint16_t OTHER_CLIENT_ID = 402;
constexpr std::uint32_t COMMAND = 0x40000201u;
constexpr std::uint32_t FENCE = 0x40000202u;
constexpr std::uint32_t REQUEST_CODE = 0x40000203u;

/** A request handler that a test writes as a lambda; set it before the server is registered. */
struct Handler {
    std::function<zin_result(const zin_msg_tag* request, zin_msg_tag* reply)> answer =
        [](const zin_msg_tag*, zin_msg_tag*) { return ZIN_NO_ERROR; };

    static zin_result call(void* user, const zin_msg_tag* request, zin_msg_tag* reply) {
        return static_cast<Handler*>(user)->answer(request, reply);
    }
};

struct Subscription {
    std::uint32_t command;
    std::uint16_t serverId;
    std::uint16_t serverInstance;
};

/**
 * A client whose callback blocks until released and notes when it has really ended, so that a
 * test can tell whether a stop returned while the callback still ran.
 */
struct BlockingClient {
    Event entered;
    Event release;
    std::atomic<bool> finished{false};

    static void callback(zin_msg_tag*, void* user) {
        auto* self = static_cast<BlockingClient*>(user);
        self->entered.raise();
        EXPECT_TRUE(self->release.wait());
        self->finished.store(true);
    }
};

/**
 * Joins its threads however the test leaves. A list, not a vector: a vector's growth moves the
 * threads, and g++ 12 at -O3 then warns (falsely) that the moved-from thread it destroys lies
 * outside its array.
 */
class Threads {
public:
    Threads() = default;
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads() { joinAll(); }

    template <typename Body>
    void start(Body&& body) {
        mThreads.emplace_back(std::forward<Body>(body));
    }
    void joinAll() {
        for (std::thread& thread : mThreads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    std::list<std::thread> mThreads;
};

class AThreadedBus : public ::testing::Test {
protected:
    void SetUp() override {
        Receiver::setTarget(nullptr);
        zin_set_send_timeout(5000);
    }

    void TearDown() override {
        zin_set_monitor_tap(nullptr, nullptr);
        zin_bus_shutdown();
        zin_set_send_timeout(5000);
    }

    zin_server_handle serve(std::uint16_t serverId = SERVER_ID,
                            std::uint16_t serverInstance = INSTANCE) {
        zin_server_handle server = 0;
        EXPECT_EQ(zin_register_server(&server, serverId, serverInstance, &Handler::call, &handler),
                  ZIN_NO_ERROR);
        return server;
    }

    /** Registers, subscribes and starts a client whose callbacks record into @p receiver. */
    static zin_handle start(std::uint16_t clientId, Receiver& receiver,
                            std::initializer_list<Subscription> subscriptions = {
                                {COMMAND, SERVER_ID, INSTANCE}}) {
        zin_handle handle = 0;
        EXPECT_EQ(zin_register_client(&handle, clientId, &Receiver::reply, &Receiver::notify),
                  ZIN_NO_ERROR);
        for (const Subscription& s : subscriptions) {
            EXPECT_EQ(zin_subscribe(handle, s.command, s.serverId, s.serverInstance), ZIN_NO_ERROR);
        }
        EXPECT_EQ(zin_run_client(handle, &receiver, 0), ZIN_NO_ERROR);
        return handle;
    }

    static void publish(zin_server_handle server, std::uint32_t command, std::uint32_t value) {
        EXPECT_EQ(zin_publish(server, valueMessage(command, value).release()), ZIN_NO_ERROR);
    }

    static zin_result send(zin_handle sender, std::uint32_t value, Message* reply = nullptr,
                           std::uint16_t serverId = SERVER_ID,
                           std::uint16_t serverInstance = INSTANCE) {
        zin_msg_tag* raw = nullptr;
        const zin_result result = zin_send_msg(sender, valueMessage(REQUEST_CODE, value).release(),
                                               &raw, serverId, serverInstance);
        if (result == ZIN_NO_ERROR) {
            Message owned(raw);
            if (reply != nullptr) {
                *reply = std::move(owned);
            }
        }
        return result;
    }

    // Members outlive TearDown's shut-down, so no callback or handler finds them gone.
    Handler handler;
    Receiver first;
    Receiver second;
    BlockingClient blocking;
};

// ---- clients and subscriptions -------------------------------------------------------------

TEST_F(AThreadedBus, RefusesAClientIdInUseUntilItsHolderLeavesAndTracesWhichIdItWas) {
    const TraceCapture trace(1);
    zin_handle holder = 0;
    ASSERT_EQ(zin_register_client(&holder, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    zin_handle other = 0;
    EXPECT_EQ(zin_register_client(&other, CLIENT_ID, nullptr, nullptr), ZIN_E_CLIENT_ID_IN_USE);
    EXPECT_EQ(zin_register_client(&other, OTHER_CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);

    ASSERT_EQ(zin_unregister_client(holder), ZIN_NO_ERROR);
    zin_handle again = 0;
    EXPECT_EQ(zin_register_client(&again, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    // The caller learns only that the registration failed: the bus's line says why.
    EXPECT_THAT(
        trace.messages(),
        ElementsAre("client id 401 is in use: another client holds it until it unregisters"));
}

/** A client's subscriptions to COMMAND, and how often a publication from 300/1 reaches it. */
struct RoutingCase {
    const char* name;
    std::vector<Subscription> subscribe;
    std::vector<Subscription> unsubscribe;
    std::size_t deliveries;
};

void PrintTo(const RoutingCase& c, std::ostream* out) {
    *out << c.name;
}

class ARoutedPublication : public AThreadedBus,
                           public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(ARoutedPublication, ReachesOnlyMatchingSubscribersStampedWithItsServer) {
    const RoutingCase& c = GetParam();
    const zin_server_handle server = serve();
    // Every client also gets the fence, published last: once it is in, the rest is too.
    const zin_handle handle = start(CLIENT_ID, first, {{FENCE, SERVER_ID, INSTANCE}});
    for (const Subscription& s : c.subscribe) {
        ASSERT_EQ(zin_subscribe(handle, s.command, s.serverId, s.serverInstance), ZIN_NO_ERROR)
            << "subscribing " << s.command << " of " << s.serverId << "/" << s.serverInstance;
    }
    for (const Subscription& s : c.unsubscribe) {
        ASSERT_EQ(zin_unsubscribe(handle, s.command, s.serverId, s.serverInstance), ZIN_NO_ERROR)
            << "unsubscribing " << s.command << " of " << s.serverId << "/" << s.serverInstance;
    }

    Message notification = valueMessage(COMMAND, 1);
    zin_msg_set_source(notification.get(), 999, 9);  // the bus stamps the true sender over it
    ASSERT_EQ(zin_publish(server, notification.release()), ZIN_NO_ERROR);
    publish(server, FENCE, 2);
    ASSERT_TRUE(first.waitForValue(2));

    const std::vector<std::uint32_t> values = first.values();
    EXPECT_EQ(static_cast<std::size_t>(std::count(values.begin(), values.end(), 1u)), c.deliveries);
    for (const Seen& seen : first.seen.get()) {
        EXPECT_EQ(seen.serverId, SERVER_ID);
        EXPECT_EQ(seen.serverInstance, INSTANCE);
        EXPECT_FALSE(seen.isReply);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BySubscription, ARoutedPublication,
    ::testing::Values(
        RoutingCase{"exact", {{COMMAND, SERVER_ID, INSTANCE}}, {}, 1},
        RoutingCase{
            "twice", {{COMMAND, SERVER_ID, INSTANCE}, {COMMAND, SERVER_ID, INSTANCE}}, {}, 1},
        RoutingCase{"other command", {{COMMAND + 100, SERVER_ID, INSTANCE}}, {}, 0},
        RoutingCase{"other server", {{COMMAND, SERVER_ID + 1, INSTANCE}}, {}, 0},
        RoutingCase{"other instance", {{COMMAND, SERVER_ID, 0}}, {}, 0},
        RoutingCase{
            "cancelled", {{COMMAND, SERVER_ID, INSTANCE}}, {{COMMAND, SERVER_ID, INSTANCE}}, 0}),
    ei::test::NameMember());

TEST_F(AThreadedBus, StampsEachPublicationWithItsOwnServerWhenOneThreadPublishesForTwo) {
    const zin_server_handle one = serve(SERVER_ID, INSTANCE);
    const zin_server_handle other = serve(SERVER_ID + 1, INSTANCE);
    start(CLIENT_ID, first, {{COMMAND, SERVER_ID, INSTANCE}, {COMMAND, SERVER_ID + 1, INSTANCE}});
    publish(one, COMMAND, 1);
    publish(other, COMMAND, 2);
    publish(one, COMMAND, 3);
    publish(other, COMMAND, 4);
    ASSERT_TRUE(first.waitForCount(4));
    // Across processes the two servers' notifications come on two subscriptions: in any order.
    for (const Seen& seen : first.seen.get()) {
        EXPECT_EQ(seen.serverId, seen.value % 2 == 1 ? SERVER_ID : SERVER_ID + 1)
            << "value " << seen.value;
        EXPECT_EQ(seen.serverInstance, INSTANCE);
    }
}

TEST_F(AThreadedBus, StampsEveryRequestWithNoServerAndEveryReplyWithTheServerThatMadeIt) {
    std::atomic<std::uint32_t> requestSource{0xFFFFFFFFu};
    handler.answer = [&](const zin_msg_tag* request, zin_msg_tag* reply) {
        std::uint16_t serverId = 0;
        std::uint16_t serverInstance = 0;
        zin_msg_get_source(request, &serverId, &serverInstance);
        requestSource.store(std::uint32_t{serverId} << 16 | serverInstance);
        zin_msg_set_source(reply, 999, 9);  // the bus stamps the true sender over it
        return ZIN_NO_ERROR;
    };
    const zin_server_handle server = serve();
    const zin_handle client = start(CLIENT_ID, first);

    Message request = valueMessage(REQUEST_CODE, 1);
    zin_msg_set_source(request.get(), 999, 9);  // a client's request names no server
    zin_msg_tag* raw = nullptr;
    ASSERT_EQ(zin_send_msg(client, request.release(), &raw, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
    const Message answer(raw);
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;
    zin_msg_get_source(answer.get(), &serverId, &serverInstance);
    EXPECT_EQ(serverId, SERVER_ID);
    EXPECT_EQ(serverInstance, INSTANCE);
    EXPECT_EQ(requestSource.load(), 0u) << "the handler saw the client's own stamp";

    Message outside = valueMessage(FENCE, 2);
    zin_msg_set_source(outside.get(), 999, 9);
    ASSERT_EQ(zin_server_send_reply(server, CLIENT_ID, outside.release()), ZIN_NO_ERROR);
    ASSERT_TRUE(first.waitForValue(2));
    const Seen heard = first.at(0);
    EXPECT_TRUE(heard.isReply);
    EXPECT_EQ(heard.serverId, SERVER_ID);
    EXPECT_EQ(heard.serverInstance, INSTANCE);
}

TEST_F(AThreadedBus, RefusesToCancelASubscriptionThatWasNeverMade) {
    zin_handle handle = 0;
    ASSERT_EQ(zin_register_client(&handle, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    ASSERT_EQ(zin_subscribe(handle, COMMAND, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
    EXPECT_EQ(zin_unsubscribe(handle, COMMAND, SERVER_ID, 0), ZIN_E_NOT_SUBSCRIBED);
    EXPECT_EQ(zin_unsubscribe(handle, COMMAND, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
    EXPECT_EQ(zin_unsubscribe(handle, COMMAND, SERVER_ID, INSTANCE), ZIN_E_NOT_SUBSCRIBED);
}

TEST_F(AThreadedBus, HandsEverySubscriberTheOneMessageThatWasPublished) {
    SKIP_BETWEEN_PROCESSES("a receiving process shares a copy of the message, not the publisher's");
    const zin_server_handle server = serve();
    Watched<int> inside;
    Event release;
    const auto holdFirst = [&](zin_msg_tag*, bool) {
        inside.change([](int& n) { ++n; });
        EXPECT_TRUE(release.wait());
    };
    first.onMessage = holdFirst;
    second.onMessage = holdFirst;
    start(CLIENT_ID, first);
    start(OTHER_CLIENT_ID, second);

    Message notification = valueMessage(COMMAND, 1);
    const Message ours = retained(notification.get());
    ASSERT_EQ(zin_publish(server, notification.release()), ZIN_NO_ERROR);
    ASSERT_TRUE(inside.waitUntil([](int n) { return n == 2; }));
    EXPECT_EQ(zin_msg_ref_count(ours.get()), 3u) << "the test's hold and one per subscriber";
    release.raise();

    publish(server, COMMAND, 2);
    ASSERT_TRUE(first.waitForValue(2));
    ASSERT_TRUE(second.waitForValue(2));
    EXPECT_EQ(first.at(0).msg, ours.get());
    EXPECT_EQ(second.at(0).msg, ours.get());
    EXPECT_EQ(zin_msg_ref_count(ours.get()), 1u) << "a subscriber kept its hold";
}

TEST_F(AThreadedBus, TakesBackTheMessagesThatAnIdleClientFreedForTheNextOneMade) {
    SKIP_BETWEEN_PROCESSES("the received message is a copy, not the one published");
    // A delivery thread hands the messages it freed back in batches; an idle client must not sit
    // on a partial batch (the messages may be large).
    const zin_server_handle server = serve();
    start(CLIENT_ID, first);
    Message notification = valueMessage(COMMAND, 1);
    const zin_msg_tag* const published = notification.get();
    ASSERT_EQ(zin_publish(server, notification.release()), ZIN_NO_ERROR);
    ASSERT_TRUE(first.waitForValue(1));

    // Only this thread makes messages now, so the message last handed back is the next one made.
    bool reused = false;
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (!reused && std::chrono::steady_clock::now() < deadline) {
        zin_msg_tag* raw = nullptr;
        ASSERT_EQ(zin_msg_create(&raw, FENCE), ZIN_NO_ERROR);
        const Message made(raw);
        reused = raw == published;
        if (!reused) {
            std::this_thread::yield();  // the delivery thread has yet to go idle
        }
    }
    EXPECT_TRUE(reused) << "the idle client kept the message it had freed";
}

/**
 * A client whose callback counts what it hears and holds the first message of each burst until
 * the test has published the rest: the burst then waits in its inbox whole, as behind a busy
 * callback, on every run alike.
 */
struct BurstClient {
    static constexpr std::uint32_t BURSTS = 2;
    std::atomic<std::uint32_t> heard{0};
    Event entered[BURSTS];
    Event release[BURSTS];

    /** The first message of burst @p burst carries the value @p burst, every other BURSTS. */
    static void callback(zin_msg_tag* msg, void* user) {
        auto* const self = static_cast<BurstClient*>(user);
        std::uint32_t value = BURSTS;
        zin_msg_get_udword(msg, &value, TAG_VALUE);
        if (value < BURSTS) {
            self->entered[value].raise();
            EXPECT_TRUE(self->release[value].wait());
        }
        self->heard.fetch_add(1);
    }
};

TEST_F(AThreadedBus, DeliversABurstAgainWithoutAllocatingOnAnyThread) {
    SKIP_BETWEEN_PROCESSES("a transport between processes makes frames of its own");
    // After one burst a publisher that runs thousands of messages ahead of its subscriber makes
    // its next (no larger by more than a delivery thread's last partial batch of freed messages)
    // from the messages the first freed, and queues them without allocating.
    const zin_server_handle server = serve();
    BurstClient burst;
    zin_handle client = 0;
    ASSERT_EQ(zin_register_client(&client, CLIENT_ID, nullptr, &BurstClient::callback),
              ZIN_NO_ERROR);
    ASSERT_EQ(zin_subscribe(client, COMMAND, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
    ASSERT_EQ(zin_run_client(client, &burst, 0), ZIN_NO_ERROR);
    constexpr std::uint32_t FIRST = 2000;
    constexpr std::uint32_t SECOND = FIRST - 64;
    const auto publishBurst = [&](std::uint32_t index, std::uint32_t count) {
        const std::uint32_t before = burst.heard.load();
        for (std::uint32_t i = 0; i < count; ++i) {
            zin_msg_tag* msg = nullptr;
            ASSERT_EQ(zin_msg_create(&msg, COMMAND), ZIN_NO_ERROR);
            ASSERT_EQ(zin_msg_add_udword(msg, i == 0 ? index : BurstClient::BURSTS, TAG_VALUE),
                      ZIN_NO_ERROR);
            ASSERT_EQ(zin_publish(server, msg), ZIN_NO_ERROR);
            if (i == 0) {
                ASSERT_TRUE(burst.entered[index].wait());
            }
        }
        burst.release[index].raise();
        const auto deadline = std::chrono::steady_clock::now() + BOUND;
        while (burst.heard.load() != before + count &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(burst.heard.load(), before + count) << "burst " << index;
    };
    publishBurst(0, FIRST);
    const GlobalAllocationCounter counter;
    publishBurst(1, SECOND);
    EXPECT_EQ(counter.count(), 0u) << "allocations on all threads during the second burst";
}

/** Records the values it hears, in order, into storage made beforehand. */
struct OrderClient {
    explicit OrderClient(std::size_t expected) { values.reserve(expected); }
    static void callback(zin_msg_tag* msg, void* user) {
        auto* const self = static_cast<OrderClient*>(user);
        if (self->values.empty()) {
            EXPECT_TRUE(self->release.wait());  // the backlog builds up behind the first
        }
        self->values.push_back(valueOf(msg));
        self->heard.fetch_add(1);
    }
    std::vector<std::uint32_t> values;  // the delivery thread's until `heard` says it is done
    std::atomic<std::size_t> heard{0};
    Event release;
};

TEST_F(AThreadedBus, KeepsEachPublishersOrderInABacklogLongerThanTheLockFreeRing) {
    SKIP_BETWEEN_PROCESSES("the backlog of another process's publications is not this inbox's");
    // Two publishers at once, each far more than the ring holds: what overflows waits in the
    // locked inbox behind what the ring took, and neither publisher's order may change.
    const zin_server_handle server = serve();
    constexpr std::uint32_t EACH = 6000;
    OrderClient order(2 * EACH);
    zin_handle client = 0;
    ASSERT_EQ(zin_register_client(&client, CLIENT_ID, nullptr, &OrderClient::callback),
              ZIN_NO_ERROR);
    ASSERT_EQ(zin_subscribe(client, COMMAND, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
    ASSERT_EQ(zin_run_client(client, &order, 0), ZIN_NO_ERROR);
    {
        Threads publishers;
        for (std::uint32_t publisher = 0; publisher < 2; ++publisher) {
            publishers.start([&, publisher] {
                for (std::uint32_t i = 0; i < EACH; ++i) {
                    publish(server, COMMAND, (publisher << 16) | i);
                    if (publisher == 0 && i == EACH / 2) {
                        order.release.raise();  // the rest is delivered while it is queued
                    }
                }
            });
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (order.heard.load() != 2 * EACH && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(order.heard.load(), 2 * EACH);
    std::uint32_t next[2] = {0, 0};
    for (const std::uint32_t value : order.values) {
        const std::uint32_t publisher = value >> 16;
        ASSERT_LT(publisher, 2u);
        ASSERT_EQ(value & 0xFFFFu, next[publisher]) << "publisher " << publisher;
        ++next[publisher];
    }
}

// ---- delivery threads ----------------------------------------------------------------------

TEST_F(AThreadedBus, NeverOverlapsTheCallbacksOfOneClientWhileTwoServersPublish) {
    constexpr std::uint32_t EACH = 500;
    const zin_server_handle servers[] = {serve(SERVER_ID, INSTANCE),
                                         serve(SERVER_ID + 1, INSTANCE)};
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    first.onMessage = [&](zin_msg_tag*, bool) {
        const int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();  // widens the window in which a second callback would start
        inside.fetch_sub(1);
    };
    start(CLIENT_ID, first, {{COMMAND, SERVER_ID, INSTANCE}, {COMMAND, SERVER_ID + 1, INSTANCE}});

    {
        Threads publishers;
        for (const zin_server_handle server : servers) {
            publishers.start([server] {
                for (std::uint32_t i = 0; i < EACH; ++i) {
                    publish(server, COMMAND, i);
                }
            });
        }
    }
    ASSERT_TRUE(first.waitForCount(2 * EACH));
    EXPECT_EQ(most.load(), 1);
}

/** One caller of a StopCase and the results that it may rightly see. */
struct StopCaller {
    std::function<zin_result(zin_handle)> call;
    /**
     * A caller is counted as calling before its call has entered the bus, so a stop beside an
     * unregistration may come after the unregistration has ended and rightly find no client.
     */
    bool mayFindItUnregistered = false;
};

/** A way to stop a client from other threads: each caller runs on a thread of its own. */
struct StopCase {
    const char* name;
    std::vector<StopCaller> callers;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class AStoppedClient : public AThreadedBus, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AStoppedClient, ReturnsOnlyOnceItsRunningCallbackHasEnded) {
    SKIP_BETWEEN_PROCESSES("the test sees that a stop has begun by a refused reply");
    const zin_server_handle server = serve();
    zin_handle handle = 0;
    ASSERT_EQ(zin_register_client(&handle, CLIENT_ID, &BlockingClient::callback,
                                  &BlockingClient::callback),
              ZIN_NO_ERROR);
    ASSERT_EQ(zin_run_client(handle, &blocking, 0), ZIN_NO_ERROR);
    ASSERT_EQ(zin_server_send_reply(server, CLIENT_ID, valueMessage(COMMAND).release()),
              ZIN_NO_ERROR);
    ASSERT_TRUE(blocking.entered.wait());

    const std::size_t count = GetParam().callers.size();
    Watched<std::size_t> calling;
    std::vector<zin_result> results(count, ZIN_E_BAD_STATE);
    std::vector<char> endedFirst(count, 0);
    Threads stoppers;
    for (std::size_t i = 0; i < count; ++i) {
        stoppers.start([&, i] {
            calling.change([](std::size_t& n) { ++n; });
            results[i] = GetParam().callers[i].call(handle);
            endedFirst[i] = blocking.finished.load() ? 1 : 0;
        });
    }
    ASSERT_TRUE(calling.waitUntil([count](std::size_t n) { return n == count; }));
    // The bus refuses replies for the client once its stop has begun; then let the callback end.
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (zin_server_send_reply(server, CLIENT_ID, valueMessage(COMMAND).release()) ==
               ZIN_NO_ERROR &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    blocking.release.raise();
    stoppers.joinAll();

    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("caller " + std::to_string(i));
        if (GetParam().callers[i].mayFindItUnregistered) {
            EXPECT_THAT(results[i], ::testing::AnyOf(ZIN_NO_ERROR, ZIN_E_UNKNOWN_CLIENT));
        } else {
            EXPECT_EQ(results[i], ZIN_NO_ERROR);
        }
        EXPECT_TRUE(endedFirst[i]) << "returned while the callback still ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FromOtherThreads, AStoppedClient,
    ::testing::Values(StopCase{"stop", {{&zin_stop_client}}},
                      StopCase{"unregister", {{&zin_unregister_client}}},
                      StopCase{"two_stops_at_once", {{&zin_stop_client}, {&zin_stop_client}}},
                      StopCase{"stop_and_unregister_at_once",
                               {{&zin_stop_client, true}, {&zin_unregister_client}}},
                      StopCase{"shutdown", {{[](zin_handle) {
                                   zin_bus_shutdown();
                                   return ZIN_NO_ERROR;
                               }}}}),
    ei::test::NameMember());

/** A call that a client's own callback must not make, and the fatal report that it ends in. */
struct SelfStopCase {
    const char* name;
    zin_result (*call)(zin_handle);
    const char* report;  // a regular expression
};

void PrintTo(const SelfStopCase& c, std::ostream* out) {
    *out << c.name;
}

class AClientStoppedFromItsOwnCallbackDeathTest
    : public AThreadedBus,
      public ::testing::WithParamInterface<SelfStopCase> {};

// The stop cannot wait for the callback that makes it, and its caller would go on to free what
// the next callback uses (an EIClient destroyed by its own observer): the process ends at once.
TEST_P(AClientStoppedFromItsOwnCallbackDeathTest, EndsTheProcessWithAFatalReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the bus's threads run in this process
    const SelfStopCase& c = GetParam();
    EXPECT_DEATH(
        {
            const zin_server_handle server = serve();
            std::atomic<zin_handle> self{0};
            first.onMessage = [&](zin_msg_tag*, bool) { c.call(self.load()); };
            self.store(start(CLIENT_ID, first));
            publish(server, COMMAND, 1);
            publish(server, COMMAND, 2);  // the next event, which must never be delivered
            static_cast<void>(first.waitForValue(2));
        },
        c.report);
}

INSTANTIATE_TEST_SUITE_P(
    ByCall, AClientStoppedFromItsOwnCallbackDeathTest,
    ::testing::Values(SelfStopCase{"stop", &zin_stop_client,
                                   "FATAL \\[ZIN\\] .*: zin_stop_client of client 401 from its "
                                   "own callback: a client may not be stopped, unregistered or "
                                   "destroyed from its own callbacks"},
                      SelfStopCase{"unregister", &zin_unregister_client,
                                   "FATAL \\[ZIN\\] .*: zin_unregister_client of client 401 "
                                   "from its own callback"}),
    ei::test::NameMember());

/** Where an exception leaves code that a bus thread runs, and the one report that it gets. */
struct EscapeCase {
    const char* name;
    bool fromHandler;  // else from a client's callback
    void (*raise)();
    int traceLevel;
    const char* report;  // a trace line's message, or with level 0 a line on stderr
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class AnEscapingException : public AThreadedBus,
                            public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(AnEscapingException, IsReportedOnceAndTheBusThreadGoesOn) {
    const EscapeCase& c = GetParam();
    handler.answer = [&c](const zin_msg_tag* request, zin_msg_tag*) {
        if (c.fromHandler && valueOf(request) == 1) {
            c.raise();
        }
        return ZIN_NO_ERROR;
    };
    first.onMessage = [&c](zin_msg_tag* msg, bool) {
        if (!c.fromHandler && valueOf(msg) == 1) {
            c.raise();
        }
    };
    const zin_server_handle server = serve();
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, OTHER_CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    start(CLIENT_ID, first);

    const TraceCapture trace(c.traceLevel);
    ::testing::internal::CaptureStderr();
    if (c.fromHandler) {
        zin_set_send_timeout(50);
        EXPECT_EQ(send(sender, 1), ZIN_E_TIMEOUT) << "a handler that threw sends no reply";
        zin_set_send_timeout(5000);
        EXPECT_EQ(send(sender, 2), ZIN_NO_ERROR) << "the server's thread went on";
    } else {
        publish(server, COMMAND, 1);
        publish(server, COMMAND, 2);
        EXPECT_TRUE(first.waitForValue(2)) << "the delivery thread went on";
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();

    if (c.traceLevel >= 1) {
        EXPECT_THAT(trace.messages(), ElementsAre(c.report));
        EXPECT_EQ(errors, "") << "reported twice";
    } else {
        EXPECT_THAT(trace.messages(), ::testing::IsEmpty());
        EXPECT_EQ(errors, std::string("zin: ") + c.report + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByPlace, AnEscapingException,
    ::testing::Values(
        EscapeCase{"callback", false, [] { throw std::runtime_error("boom"); }, 1,
                   "an exception left a callback of client 401: boom"},
        EscapeCase{"callback_not_std", false, [] { throw 7; }, 1,
                   "an exception left a callback of client 401 (not a std::exception)"},
        EscapeCase{"handler", true, [] { throw std::runtime_error("boom"); }, 1,
                   "an exception left the handler of server 300/1: boom"},
        EscapeCase{"callback_tracing_off", false, [] { throw std::runtime_error("boom"); }, 0,
                   "an exception left a callback of client 401: boom"}),
    ei::test::NameMember());

TEST_F(AThreadedBus, NamesWhatIsMissingWhenAServerRepliesOutsideARequest) {
    SKIP_BETWEEN_PROCESSES("a reply outside a request goes out whether or not a client listens");
    const zin_server_handle server = serve();
    zin_handle idle = 0;
    ASSERT_EQ(zin_register_client(&idle, CLIENT_ID, &Receiver::reply, &Receiver::notify),
              ZIN_NO_ERROR);
    // Each refused reply is the bus's all the same: ASan sees one that is not released.
    // An unknown handle is ZIN_E_UNKNOWN_CLIENT whatever it should name, as in every other call.
    EXPECT_EQ(zin_server_send_reply(server + 100, CLIENT_ID, valueMessage(COMMAND).release()),
              ZIN_E_UNKNOWN_CLIENT);
    EXPECT_EQ(zin_server_send_reply(server, CLIENT_ID + 1, valueMessage(COMMAND).release()),
              ZIN_E_NO_SUCH_CLIENT);
    EXPECT_EQ(zin_server_send_reply(server, CLIENT_ID, valueMessage(COMMAND).release()),
              ZIN_E_BAD_STATE);
    EXPECT_EQ(zin_server_send_reply(server, CLIENT_ID, nullptr), ZIN_E_INVALID_ARGUMENT);
}

TEST_F(AThreadedBus, PublishesWithoutWaitingForABlockedSubscriber) {
    constexpr std::uint32_t MANY = 1000;
    const zin_server_handle server = serve();
    Event release;
    first.onMessage = [&](zin_msg_tag* msg, bool) {
        if (valueOf(msg) == 0) {
            EXPECT_TRUE(release.wait());
        }
    };
    start(CLIENT_ID, first);
    start(OTHER_CLIENT_ID, second);
    publish(server, COMMAND, 0);

    Event published;
    {
        Threads publisher;
        publisher.start([&] {
            for (std::uint32_t i = 1; i <= MANY; ++i) {
                publish(server, COMMAND, i);
            }
            published.raise();
        });
        EXPECT_TRUE(published.wait()) << "publishing waits for the blocked subscriber";
        EXPECT_TRUE(second.waitForCount(MANY + 1));
        release.raise();
    }
    ASSERT_TRUE(first.waitForCount(MANY + 1));
    EXPECT_EQ(first.values(), second.values());
}

// ---- requests ------------------------------------------------------------------------------

/** A send that fails, and the server arrangement that makes it fail. */
struct FailedSend {
    const char* name;
    bool serverUp;
    bool serverLeftFirst;
    std::uint16_t toServer;
    std::uint16_t toInstance;
    zin_result answer;
    std::uint32_t timeoutMs;
    zin_result expected;
};

void PrintTo(const FailedSend& c, std::ostream* out) {
    *out << c.name;
}

class AFailedSend : public AThreadedBus, public ::testing::WithParamInterface<FailedSend> {};

TEST_P(AFailedSend, ReturnsItsOwnCodeAndTakesTheRequest) {
    const FailedSend& c = GetParam();
    handler.answer = [&c](const zin_msg_tag*, zin_msg_tag*) { return c.answer; };
    if (c.serverUp) {
        const zin_server_handle server = serve();
        if (c.serverLeftFirst) {
            ASSERT_EQ(zin_unregister_server(server), ZIN_NO_ERROR);
        }
    }
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    ASSERT_EQ(zin_set_send_timeout(c.timeoutMs), ZIN_NO_ERROR);

    Message request = valueMessage(REQUEST_CODE);
    const Message ours = retained(request.get());
    zin_msg_tag* reply = nullptr;
    EXPECT_EQ(zin_send_msg(sender, request.release(), &reply, c.toServer, c.toInstance),
              c.expected);
    if (c.expected != ZIN_E_TIMEOUT) {  // a timed-out request may still be with its server
        EXPECT_EQ(zin_msg_ref_count(ours.get()), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByCause, AFailedSend,
    ::testing::Values(FailedSend{"no_server", false, false, SERVER_ID, INSTANCE, ZIN_NO_ERROR, 5000,
                                 ZIN_E_NO_SUCH_SERVER},
                      FailedSend{"other_instance", true, false, SERVER_ID, 2, ZIN_NO_ERROR, 5000,
                                 ZIN_E_NO_SUCH_SERVER},
                      FailedSend{"other_server", true, false, SERVER_ID + 1, INSTANCE, ZIN_NO_ERROR,
                                 5000, ZIN_E_NO_SUCH_SERVER},
                      FailedSend{"server_left", true, true, SERVER_ID, INSTANCE, ZIN_NO_ERROR, 5000,
                                 ZIN_E_NO_SUCH_SERVER},
                      FailedSend{"no_reply", true, false, SERVER_ID, INSTANCE, ZIN_REPLY_NONE, 50,
                                 ZIN_E_TIMEOUT}),
    ei::test::NameMember());

TEST_F(AThreadedBus, TakesTheRequestWhereverMemoryRunsOutInASend) {
#if defined(_WIN32)
    GTEST_SKIP() << "the bus's DLL allocates with its own operator new, which this program's "
                    "cannot make fail";
#endif
    serve();
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    ASSERT_EQ(send(sender, 0), ZIN_NO_ERROR);  // what a thread allocates once is had now
    // Each allocation of the sending thread fails in turn, until a send allocates no more.
    constexpr std::size_t MOST = 200;
    std::size_t nth = 1;
    for (; nth <= MOST; ++nth) {
        // Larger than the first: across processes its frame needs a larger buffer.
        Message request = valueMessage(REQUEST_CODE, static_cast<std::uint32_t>(nth));
        const std::vector<std::int32_t> values(1000, 1);
        ASSERT_EQ(zin_msg_add_dword_list(request.get(), values.data(), 1000, 0x2000u),
                  ZIN_NO_ERROR);
        const Message ours = retained(request.get());
        zin_msg_tag* reply = nullptr;
        zin_result result = ZIN_NO_ERROR;
        bool struck = false;
        {
            const AllocationFailure failure(nth);
            result = zin_send_msg(sender, request.release(), &reply, SERVER_ID, INSTANCE);
            struck = failure.struck();
        }
        const Message answer(result == ZIN_NO_ERROR ? reply : nullptr);
        EXPECT_EQ(zin_msg_ref_count(ours.get()), 1u)
            << "the bus kept the request when allocation " << nth << " failed (result 0x"
            << std::hex << result << ")";
        if (!struck) {
            EXPECT_EQ(result, ZIN_NO_ERROR);
            break;
        }
    }
    EXPECT_GT(nth, 1u) << "a send allocated nothing: no failure was tried";
    EXPECT_LE(nth, MOST);
}

TEST_F(AThreadedBus, ReleasesAReplyThatCameTooLateAndGivesItToNoOne) {
    Event late;
    std::atomic<zin_msg_tag*> lateReply{nullptr};
    handler.answer = [&](const zin_msg_tag* request, zin_msg_tag* reply) -> zin_result {
        if (valueOf(request) != 1) {
            return 0x22;
        }
        EXPECT_TRUE(late.wait());
        zin_msg_retain(reply);  // the test's own hold, to see that the bus lets go of its one
        lateReply.store(reply);
        return 0x11;
    };
    serve();
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);

    ASSERT_EQ(zin_set_send_timeout(50), ZIN_NO_ERROR);
    Message request = valueMessage(REQUEST_CODE, 1);
    const Message ours = retained(request.get());
    zin_msg_tag* reply = nullptr;
    ASSERT_EQ(zin_send_msg(sender, request.release(), &reply, SERVER_ID, INSTANCE), ZIN_E_TIMEOUT);
    late.raise();

    // The server answers one request at a time: the next answer comes after the late one.
    ASSERT_EQ(zin_set_send_timeout(5000), ZIN_NO_ERROR);
    Message next;
    ASSERT_EQ(send(sender, 2, &next), ZIN_NO_ERROR);
    EXPECT_EQ(zin_msg_get_result(next.get()), 0x22u) << "the late reply went to the next send";

    const Message kept(lateReply.load());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(zin_msg_ref_count(kept.get()), 1u) << "the bus kept the late reply";
    EXPECT_EQ(zin_msg_ref_count(ours.get()), 1u) << "the bus kept the timed-out request";
}

TEST_F(AThreadedBus, RefusesToUnregisterAServerFromItsOwnHandlerAndItGoesOnServing) {
    std::atomic<zin_server_handle> self{0};
    std::atomic<zin_result> fromHandler{ZIN_NO_ERROR};
    handler.answer = [&](const zin_msg_tag* request, zin_msg_tag*) -> zin_result {
        if (valueOf(request) == 1) {
            fromHandler.store(zin_unregister_server(self.load()));
        }
        return 0x44;
    };
    self.store(serve());
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);

    Message reply;
    ASSERT_EQ(send(sender, 1, &reply), ZIN_NO_ERROR);
    EXPECT_EQ(fromHandler.load(), ZIN_E_WOULD_DEADLOCK);
    EXPECT_EQ(zin_msg_get_result(reply.get()), 0x44u);
    ASSERT_EQ(send(sender, 2, &reply), ZIN_NO_ERROR) << "the server left after all";
    EXPECT_EQ(zin_unregister_server(self.load()), ZIN_NO_ERROR);
}

TEST_F(AThreadedBus, UnregistersAServerOnlyOnceItsRunningHandlerHasEnded) {
    Event entered;
    Event release;
    std::atomic<bool> handlerEnded{false};
    handler.answer = [&](const zin_msg_tag*, zin_msg_tag*) -> zin_result {
        entered.raise();
        EXPECT_TRUE(release.wait());
        handlerEnded.store(true);
        return 0x55;
    };
    const zin_server_handle server = serve();
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);

    Threads threads;
    std::atomic<zin_result> sent{ZIN_E_BAD_STATE};
    threads.start([&] { sent.store(send(sender, 1)); });
    ASSERT_TRUE(entered.wait());
    Event unregistered;
    std::atomic<bool> endedFirst{false};
    threads.start([&] {
        EXPECT_EQ(zin_unregister_server(server), ZIN_NO_ERROR);
        endedFirst.store(handlerEnded.load());
        unregistered.raise();
    });
    // Bounded: a bus that does not wait for the handler returns well within it.
    EXPECT_FALSE(unregistered.wait(std::chrono::milliseconds(100)));
    release.raise();
    ASSERT_TRUE(unregistered.wait());
    threads.joinAll();
    EXPECT_TRUE(endedFirst.load()) << "the unregistration returned while the handler ran";
    EXPECT_EQ(sent.load(), ZIN_NO_ERROR) << "the request in hand was answered";
}

TEST_F(AThreadedBus, GivesTheServersHandleToItsCallerBeforeItsHandlerRuns) {
    // A module publishes from its handler with the handle that registration wrote into its own
    // member: a request that comes at once must find it written. Requests are sent before the
    // server exists, so the first is there the moment it does.
    zin_server_handle registered = 0;  // written by the bus, read by the handler, as a module's
    std::atomic<bool> sawIt{false};
    std::atomic<bool> sawNone{false};
    handler.answer = [&](const zin_msg_tag*, zin_msg_tag*) -> zin_result {
        (registered != 0 ? sawIt : sawNone).store(true);
        return 0;
    };
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    std::atomic<bool> stop{false};
    Threads threads;
    threads.start([&] {
        while (!stop.load() && !sawIt.load() && !sawNone.load()) {
            send(sender, 1);
        }
    });
    ASSERT_EQ(zin_register_server(&registered, SERVER_ID, INSTANCE, &Handler::call, &handler),
              ZIN_NO_ERROR);
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (!sawIt.load() && !sawNone.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stop.store(true);
    threads.joinAll();
    EXPECT_FALSE(sawNone.load()) << "a request reached the handler before its handle was written";
    EXPECT_TRUE(sawIt.load());
}

TEST_F(AThreadedBus, UnregistersAServerOnceWhenTwoThreadsUnregisterItAtOnce) {
    // Each round both threads are let go together: a bus that lets both past its look-up stops
    // the server twice and joins its thread twice.
    for (int round = 0; round < 200; ++round) {
        const zin_server_handle server = serve();
        std::atomic<int> ready{0};
        std::array<zin_result, 2> results{ZIN_E_BAD_STATE, ZIN_E_BAD_STATE};
        Threads threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.start([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                    std::this_thread::yield();  // both start together
                }
                results[i] = zin_unregister_server(server);
            });
        }
        threads.joinAll();
        ASSERT_THAT(results, ::testing::UnorderedElementsAre(ZIN_NO_ERROR, ZIN_E_UNKNOWN_CLIENT))
            << "round " << round;
    }
}

class ASenderWithABlockedCallback : public AThreadedBus,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(ASenderWithABlockedCallback, GetsItsReplyWhileTheServerPublishesToIt) {
    const bool fromItsOwnCallback = GetParam();
    zin_server_handle server = 0;
    std::atomic<zin_server_handle> publisher{0};
    handler.answer = [&](const zin_msg_tag*, zin_msg_tag* reply) -> zin_result {
        // The sender's inbox grows while its delivery thread is held.
        publish(publisher.load(), COMMAND, 5);
        zin_msg_add_udword(reply, 6, TAG_VALUE);
        return 0x33;
    };
    server = serve();
    publisher.store(server);

    std::atomic<zin_handle> self{0};
    Event entered;
    Event release;
    Watched<std::vector<std::pair<zin_result, std::uint32_t>>> sends;
    const auto sendOnce = [&] {
        Message reply;
        const zin_result result = send(self.load(), 1, &reply);
        const std::uint32_t value = reply ? valueOf(reply.get()) : 0;
        const std::uint32_t carried = reply ? zin_msg_get_result(reply.get()) : 0;
        EXPECT_EQ(carried, 0x33u);
        sends.change([&](auto& all) { all.emplace_back(result, value); });
    };
    first.onMessage = [&](zin_msg_tag* msg, bool) {
        if (valueOf(msg) != 0) {
            return;
        }
        entered.raise();
        if (fromItsOwnCallback) {
            sendOnce();
        } else {
            EXPECT_TRUE(release.wait());
        }
    };
    self.store(start(CLIENT_ID, first));
    publish(server, COMMAND, 0);

    if (!fromItsOwnCallback) {
        ASSERT_TRUE(entered.wait());
        sendOnce();
        release.raise();
    }
    ASSERT_TRUE(sends.waitUntil([](const auto& all) { return !all.empty(); }));
    EXPECT_THAT(sends.get(), ElementsAre(std::make_pair(ZIN_NO_ERROR, 6u)));
    ASSERT_TRUE(first.waitForCount(2));
    EXPECT_THAT(first.values(), ElementsAre(0u, 5u));
}

INSTANTIATE_TEST_SUITE_P(FromEitherThread, ASenderWithABlockedCallback, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "from_its_own_callback"
                                                            : "from_another_thread");
                         });

// ---- the system server, the monitor tap, shut-down ----------------------------------------

TEST_F(AThreadedBus, PublishesTheDisconnectMarkerToItsSubscribersOnly) {
    constexpr std::uint32_t DISCONNECTED = 0x6000000Eu;
    constexpr std::uint32_t TAG_UPDATE_KIND = 0x8046FFF2u;
    const zin_server_handle server = serve();
    Watched<std::vector<std::uint32_t>> kinds;
    first.onMessage = [&](zin_msg_tag* msg, bool) {
        std::uint32_t kind = 0;
        if (zin_msg_get_udword(msg, &kind, TAG_UPDATE_KIND) == ZIN_NO_ERROR) {
            kinds.change([&](auto& all) { all.push_back(kind); });
        }
    };
    start(CLIENT_ID, first, {{DISCONNECTED, 50, 0}, {FENCE, SERVER_ID, INSTANCE}});
    start(OTHER_CLIENT_ID, second,
          {{DISCONNECTED, 50, 1}, {DISCONNECTED, 51, 0}, {FENCE, SERVER_ID, INSTANCE}});

    ASSERT_EQ(zin_system_publish_disconnect(), ZIN_NO_ERROR);
    publish(server, FENCE, 2);
    ASSERT_TRUE(first.waitForValue(2));
    ASSERT_TRUE(second.waitForValue(2));

    ASSERT_EQ(first.count(), 2u);
    const Seen marker = first.at(0);
    EXPECT_EQ(marker.command, DISCONNECTED);
    EXPECT_EQ(marker.serverId, 50u);
    EXPECT_EQ(marker.serverInstance, 0u);
    EXPECT_THAT(kinds.get(), ElementsAre(0xFFFFFFFFu));
    EXPECT_EQ(second.count(), 1u) << "another server's or instance's subscriber got the marker";
}

/** What the tap saw of one crossing. */
struct Crossing {
    zin_crossing crossing;
    std::uint16_t serverId;
    std::uint16_t serverInstance;
    std::uint16_t clientId;
    std::uint32_t command;
    const zin_msg_tag* msg;

    bool operator==(const Crossing& other) const {
        return crossing == other.crossing && serverId == other.serverId &&
               serverInstance == other.serverInstance && clientId == other.clientId &&
               command == other.command;
    }
};

std::ostream& operator<<(std::ostream& out, const Crossing& c) {
    return out << "{" << c.crossing << ", " << c.serverId << "/" << c.serverInstance << ", client "
               << c.clientId << ", 0x" << std::hex << c.command << std::dec << "}";
}

void recordCrossing(void* user, zin_crossing crossing, std::uint16_t serverId,
                    std::uint16_t serverInstance, std::uint16_t clientId, const zin_msg_tag* msg) {
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    static_cast<Watched<std::vector<Crossing>>*>(user)->change([&](auto& all) {
        all.push_back(Crossing{crossing, serverId, serverInstance, clientId, command, msg});
    });
}

TEST_F(AThreadedBus, ShowsTheMonitorTapEveryNotificationRequestAndReply) {
    const zin_server_handle server = serve();
    const zin_handle client = start(CLIENT_ID, first);
    Watched<std::vector<Crossing>> seen;
    ASSERT_EQ(zin_set_monitor_tap(&recordCrossing, &seen), ZIN_NO_ERROR);

    Message notification = valueMessage(COMMAND, 1);
    const zin_msg_tag* const published = notification.get();
    ASSERT_EQ(zin_publish(server, notification.release()), ZIN_NO_ERROR);
    ASSERT_EQ(send(client, 2), ZIN_NO_ERROR);
    ASSERT_EQ(zin_server_send_reply(server, CLIENT_ID, valueMessage(FENCE, 3).release()),
              ZIN_NO_ERROR);
    ASSERT_EQ(zin_system_publish_disconnect(), ZIN_NO_ERROR);
    ASSERT_TRUE(first.waitForValue(3));

    ASSERT_EQ(zin_set_monitor_tap(nullptr, nullptr), ZIN_NO_ERROR);
    publish(server, COMMAND, 4);
    ASSERT_TRUE(first.waitForValue(4));

    const std::vector<Crossing> all = seen.get();
    EXPECT_THAT(
        all,
        ElementsAre(Crossing{ZIN_CROSS_NOTIFICATION, SERVER_ID, INSTANCE, 0, COMMAND, {}},
                    Crossing{ZIN_CROSS_REQUEST, SERVER_ID, INSTANCE, CLIENT_ID, REQUEST_CODE, {}},
                    Crossing{ZIN_CROSS_REPLY, SERVER_ID, INSTANCE, CLIENT_ID, REQUEST_CODE, {}},
                    Crossing{ZIN_CROSS_REPLY, SERVER_ID, INSTANCE, CLIENT_ID, FENCE, {}},
                    Crossing{ZIN_CROSS_NOTIFICATION, 50, 0, 0, 0x6000000Eu, {}}));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].msg, published) << "the tap saw a copy, not the message";
}

TEST_F(AThreadedBus, ShutsDownCleanlyWhileBusyAndWorksAgainAfterwards) {
    Event handlerEntered;
    Event handlerRelease;
    handler.answer = [&](const zin_msg_tag* request, zin_msg_tag*) -> zin_result {
        if (valueOf(request) == 1) {
            handlerEntered.raise();
            EXPECT_TRUE(handlerRelease.wait());
        }
        return ZIN_NO_ERROR;
    };
    const zin_server_handle server = serve();
    zin_handle blocked = 0;
    ASSERT_EQ(zin_register_client(&blocked, CLIENT_ID, nullptr, &BlockingClient::callback),
              ZIN_NO_ERROR);
    ASSERT_EQ(zin_subscribe(blocked, COMMAND, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
    ASSERT_EQ(zin_run_client(blocked, &blocking, 0), ZIN_NO_ERROR);
    zin_handle sender = 0;
    ASSERT_EQ(zin_register_client(&sender, OTHER_CLIENT_ID, nullptr, nullptr), ZIN_NO_ERROR);
    for (std::uint32_t i = 0; i < 10; ++i) {
        publish(server, COMMAND, i);  // the first blocks the client, the rest wait in its inbox
    }
    ASSERT_TRUE(blocking.entered.wait());

    // The tap tells when the second request is past its look-up, so that it meets the shut-down
    // at its server and not at an empty registry.
    Watched<std::vector<Crossing>> crossings;
    ASSERT_EQ(zin_set_monitor_tap(&recordCrossing, &crossings), ZIN_NO_ERROR);
    zin_result answered = ZIN_E_BAD_STATE;
    zin_result queued = ZIN_E_BAD_STATE;
    {
        Threads threads;
        threads.start([&] { answered = send(sender, 1); });
        ASSERT_TRUE(handlerEntered.wait());
        threads.start([&] { queued = send(sender, 2); });
        ASSERT_TRUE(crossings.waitUntil([](const std::vector<Crossing>& all) {
            return std::count_if(all.begin(), all.end(), [](const Crossing& c) {
                       return c.crossing == ZIN_CROSS_REQUEST;
                   }) == 2;
        }));
        Event shutting;
        threads.start([&] {
            shutting.raise();
            zin_bus_shutdown();
        });
        ASSERT_TRUE(shutting.wait());
        // Once the bus has forgotten its clients the shut-down is under way; then let go.
        const auto deadline = std::chrono::steady_clock::now() + BOUND;
        while (zin_subscribe(sender, FENCE, SERVER_ID, INSTANCE) == ZIN_NO_ERROR &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        handlerRelease.raise();
        blocking.release.raise();
    }
    // A request behind it finds no server, unless it slipped in before the server stopped; it
    // never waits for its time-out.
    if (overNats()) {
        // Between processes a reply may still be on its way when the connection closes; then the
        // request ends with the connection, never with its time-out. The request behind may also
        // reach the NATS server after the stopped server's unsubscription: no one listens then.
        EXPECT_THAT(answered, ::testing::AnyOf(ZIN_NO_ERROR, ZIN_E_CONNECTION_LOST));
        EXPECT_THAT(queued,
                    ::testing::AnyOf(ZIN_E_CONNECTION_LOST, ZIN_E_NO_SUCH_SERVER, ZIN_NO_ERROR));
    } else {
        EXPECT_EQ(answered, ZIN_NO_ERROR) << "the request in hand is answered";
        EXPECT_THAT(queued, ::testing::AnyOf(ZIN_E_NO_SUCH_SERVER, ZIN_NO_ERROR));
    }
    EXPECT_TRUE(blocking.finished.load());

    // Nothing is left of the old bus, and the new one works.
    EXPECT_EQ(zin_stop_client(blocked), ZIN_E_UNKNOWN_CLIENT);
    EXPECT_NE(zin_publish(server, valueMessage(COMMAND).release()), ZIN_NO_ERROR);
    const zin_server_handle again = serve();
    const zin_handle client = start(CLIENT_ID, first);
    publish(again, COMMAND, 7);
    ASSERT_TRUE(first.waitForValue(7));
    Message reply;
    EXPECT_EQ(send(client, 8, &reply), ZIN_NO_ERROR);
}

// ---- the registry under load ---------------------------------------------------------------

TEST_F(AThreadedBus, RegistersAndSubscribesWhileServersPublishWithoutPause) {
    constexpr int PUBLISHERS = 4;
    constexpr int CHANGES = 200;
    std::vector<zin_server_handle> servers;
    for (int i = 0; i < PUBLISHERS; ++i) {
        servers.push_back(serve(SERVER_ID, static_cast<std::uint16_t>(INSTANCE + i)));
    }
    // Subscribers that are not started: each publication walks them, and no inbox grows.
    for (std::uint16_t i = 0; i < 3; ++i) {
        zin_handle handle = 0;
        ASSERT_EQ(zin_register_client(&handle, static_cast<std::uint16_t>(CLIENT_ID + i), nullptr,
                                      nullptr),
                  ZIN_NO_ERROR);
        for (int s = 0; s < PUBLISHERS; ++s) {
            ASSERT_EQ(
                zin_subscribe(handle, COMMAND, SERVER_ID, static_cast<std::uint16_t>(INSTANCE + s)),
                ZIN_NO_ERROR);
        }
    }

    std::atomic<bool> changing{true};
    Event changed;
    Threads threads;
    for (const zin_server_handle server : servers) {
        threads.start([&changing, server] {
            while (changing.load()) {
                publish(server, COMMAND, 0);
            }
        });
    }
    threads.start([&] {
        for (int i = 0; i < CHANGES; ++i) {
            zin_handle handle = 0;
            EXPECT_EQ(zin_register_client(&handle, 500, nullptr, nullptr), ZIN_NO_ERROR);
            EXPECT_EQ(zin_subscribe(handle, COMMAND, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
            EXPECT_EQ(zin_unregister_client(handle), ZIN_NO_ERROR);
        }
        changed.raise();
    });
    EXPECT_TRUE(changed.wait()) << "registrations starve while servers publish";
    changing.store(false);
}

TEST_F(AThreadedBus, TakesAndDropsSubscriptionsWhileTheirServersPublishWithoutPause) {
    // Each client is its server's only subscriber, and it drops the subscription while messages
    // for it arrive: between processes each round takes and drops it at the NATS server.
    constexpr std::size_t PAIRS = 4;
    constexpr int ROUNDS = 500;
    std::atomic<bool> publishing{true};
    std::array<Watched<long>, PAIRS> heard;
    std::array<Watched<int>, PAIRS> roundsDone;
    Threads threads;
    for (std::size_t pair = 0; pair < PAIRS; ++pair) {
        const auto instance = static_cast<std::uint16_t>(INSTANCE + pair);
        const zin_server_handle server = serve(SERVER_ID, instance);
        threads.start([&publishing, server] {
            while (publishing.load()) {
                publish(server, COMMAND, 0);
            }
        });
        threads.start([&heard = heard[pair], &done = roundsDone[pair], pair, instance] {
            const auto count = [](zin_msg_tag*, void* user) {
                static_cast<Watched<long>*>(user)->change([](long& value) { ++value; });
            };
            for (int i = 0; i < ROUNDS; ++i) {
                const long before = heard.get();
                zin_handle handle = 0;
                EXPECT_EQ(zin_register_client(&handle, static_cast<std::uint16_t>(CLIENT_ID + pair),
                                              nullptr, count),
                          ZIN_NO_ERROR);
                EXPECT_EQ(zin_subscribe(handle, COMMAND, SERVER_ID, instance), ZIN_NO_ERROR);
                EXPECT_EQ(zin_run_client(handle, &heard, 0), ZIN_NO_ERROR);
                EXPECT_TRUE(heard.waitUntil([before](long value) { return value > before; }));
                EXPECT_EQ(zin_unregister_client(handle), ZIN_NO_ERROR);
                done.change([](int& rounds) { ++rounds; });
            }
        });
    }
    // Each round has the bound, not all of them together: on a machine with fewer cores than
    // these threads (and under a sanitizer) the rounds are slow, and only a round that hangs fails.
    bool ended = true;
    for (std::size_t pair = 0; pair < PAIRS && ended; ++pair) {
        for (int seen = roundsDone[pair].get(); seen < ROUNDS && ended;
             seen = roundsDone[pair].get()) {
            ended = roundsDone[pair].waitUntil([seen](int rounds) { return rounds > seen; });
            EXPECT_TRUE(ended) << "round " << seen + 1 << " of pair " << pair
                               << " did not end within the bound";
        }
    }
    publishing.store(false);
}

}  // namespace
}  // namespace ei::test
