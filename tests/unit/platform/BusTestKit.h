/**
 * @file
 * @brief Helpers of the bus tests: owned messages, state that threads wait on with a bound, and a
 * receiving client that records what its callbacks were given.
 */
#ifndef PLATFORM_TESTS_BUS_TEST_KIT_H
#define PLATFORM_TESTS_BUS_TEST_KIT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ei_test/TestMessage.h"
#include "zin/zin_bus.h"
#include "zin/zin_msg_ext.h"

namespace ei::test {

/** Longest any test waits for something that must happen. */
constexpr std::chrono::seconds BOUND(10);

/** Whether this process's bus is the one between processes (ZIN_BUS_URL is set). */
inline bool overNats() {
    const char* const url = std::getenv("ZIN_BUS_URL");
    return url != nullptr && *url != '\0';
}

/** Skips a test of a promise that only the in-process bus makes, saying why. */
#define SKIP_BETWEEN_PROCESSES(why)                       \
    do {                                                  \
        if (::ei::test::overNats()) {                     \
            GTEST_SKIP() << "in-process only: " << (why); \
        }                                                 \
    } while (false)

/** The tag under which the tests put one value into a message. */
constexpr std::uint32_t TAG_VALUE = 0x00001000u;

/** A message of @p code that carries @p value under TAG_VALUE. */
inline Message valueMessage(std::uint32_t code, std::uint32_t value = 0) {
    Message msg = makeMessage(code);
    EXPECT_EQ(zin_msg_add_udword(msg.get(), value, TAG_VALUE), ZIN_NO_ERROR);
    return msg;
}

/** A second hold of @p msg, for a test that counts holders after the bus has taken the first. */
inline Message retained(zin_msg_tag* msg) {
    EXPECT_EQ(zin_msg_retain(msg), ZIN_NO_ERROR);
    return Message(msg);
}

inline std::uint32_t valueOf(const zin_msg_tag* msg) {
    std::uint32_t value = 0;
    EXPECT_EQ(zin_msg_get_udword(msg, &value, TAG_VALUE), ZIN_NO_ERROR);
    return value;
}

/** A value that threads change and wait on; every wait has a bound. */
template <typename T>
class Watched {
public:
    template <typename Change>
    void change(Change&& apply) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            apply(mValue);
        }
        mChanged.notify_all();
    }

    void set(T value) {
        change([&](T& current) { current = std::move(value); });
    }

    T get() const {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mValue;
    }

    /** @brief Waits until @p holds is true of the value; false when @p bound passed first. */
    template <typename Predicate>
    bool waitUntil(Predicate&& holds, std::chrono::milliseconds bound = BOUND) const {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return holds(mValue); });
    }

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    T mValue{};
};

/** A flag that is raised once and waited for. */
class Event {
public:
    void raise() { mRaised.set(true); }
    bool raised() const { return mRaised.get(); }
    bool wait(std::chrono::milliseconds bound = BOUND) const {
        return mRaised.waitUntil([](bool raised) { return raised; }, bound);
    }

private:
    Watched<bool> mRaised;
};

/** What one callback was handed. */
struct Seen {
    const zin_msg_tag* msg = nullptr;
    void* user = nullptr;
    bool isReply = false;
    std::uint32_t command = 0;
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;
    std::uint32_t value = 0;
};

/**
 * The callbacks of a receiving client. They record what they were handed into the Receiver whose
 * address the bus passes as the user argument (or into the one set by setTarget(), so that a test
 * can pass a user argument of its own), after running `onMessage` when one is set.
 */
class Receiver {
public:
    /** Runs on the delivery thread for each message, before it is recorded. */
    std::function<void(zin_msg_tag* msg, bool isReply)> onMessage;
    Watched<std::vector<Seen>> seen;

    static void notify(zin_msg_tag* msg, void* user) { record(msg, user, false); }
    static void reply(zin_msg_tag* msg, void* user) { record(msg, user, true); }

    /** @brief Makes the callbacks record into @p receiver whatever user argument they get. */
    static void setTarget(Receiver* receiver) { sTarget = receiver; }

    bool waitForCount(std::size_t count) const {
        return seen.waitUntil(
            [count](const std::vector<Seen>& all) { return all.size() >= count; });
    }
    /** @brief Waits until a message carrying @p value was recorded: a fence that later messages
     * of the same inbox cannot pass. */
    bool waitForValue(std::uint32_t value) const {
        return seen.waitUntil([value](const std::vector<Seen>& all) {
            for (const Seen& entry : all) {
                if (entry.value == value) {
                    return true;
                }
            }
            return false;
        });
    }
    std::size_t count() const { return seen.get().size(); }
    /** @brief The values of the messages recorded so far, in the order they came. */
    std::vector<std::uint32_t> values() const {
        std::vector<std::uint32_t> all;
        for (const Seen& entry : seen.get()) {
            all.push_back(entry.value);
        }
        return all;
    }
    Seen at(std::size_t index) const {
        const std::vector<Seen> all = seen.get();
        return index < all.size() ? all[index] : Seen{};
    }

private:
    static void record(zin_msg_tag* msg, void* user, bool isReply) {
        Receiver* self = sTarget != nullptr ? sTarget : static_cast<Receiver*>(user);
        if (self->onMessage) {
            self->onMessage(msg, isReply);
        }
        Seen entry;
        entry.msg = msg;
        entry.user = user;
        entry.isReply = isReply;
        zin_msg_get_command(msg, &entry.command);
        zin_msg_get_source(msg, &entry.serverId, &entry.serverInstance);
        zin_msg_get_udword(msg, &entry.value, TAG_VALUE);
        self->seen.change([&](std::vector<Seen>& all) { all.push_back(entry); });
    }

    static inline Receiver* sTarget = nullptr;
};

}  // namespace ei::test

#endif
