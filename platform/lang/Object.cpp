#include "valk/lang/Object.h"

#include <chrono>
#include <functional>
#include <thread>

#include "AddressWait.h"
#include "PollFor.h"
#include "ThreadTag.h"
#include "valk/lang/Assertion.h"

namespace valk::lang {

// mOwner may be read by any thread without the lock: a thread finds its own tag there only if it
// stored it itself and has not cleared it since, which is exactly while it holds the monitor.
// Other threads may read a stale value, but never their own tag, so relaxed order is enough;
// the lock orders everything else.
//
// The hot paths (acquire, release) make no call into the C library: an uncontended hold is a load
// of the pollers' count, one compare-and-swap and one exchange (a pthread mutex and two calls for
// the thread's id had cost three times a bare mutex per hold).

namespace {

using detail::currentThreadTag;
using detail::NO_THREAD;
using zin::detail::pollFor;
using zin::detail::SPIN_BEFORE_SLEEP;

constexpr int FREE = 0;
constexpr int HELD = 1;
constexpr int CONTENDED = 2;  // held, and a thread may sleep on it

bool tryLock(std::atomic<int>& lock) {
    int expected = FREE;
    return lock.compare_exchange_strong(expected, HELD, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

// A contended monitor is polled before it is slept on. A client's monitor is held by a request
// for its whole round trip (a few microseconds in process), and the delivery thread that wants it
// meanwhile for a notification used to sleep on it: the request's release then paid a system call
// to wake it, and that wake-up was the round trip's slow tail. The budget is the bus's own poll
// before a sender or a server thread sleeps (SPIN_BEFORE_SLEEP); a longer hold is slept on.

// A thread that gives the monitor back and takes it again at once (a host sending requests back
// to back) wins nearly every release against a poller, which sees the release a cache-line
// transfer later; the poller would then run out of budget and sleep after all. So a poller that
// has not won within CLAIM_AFTER says so (the pollers' count), and a thread that comes to the
// monitor then waits up to DEFER_TO_POLLER for it to take the monitor first: long enough for
// that transfer between far cores, short beside a round trip. A poller that wins early, the
// common case, costs the others nothing.
constexpr std::chrono::microseconds CLAIM_AFTER{10};
constexpr std::chrono::microseconds DEFER_TO_POLLER{2};

/** Polls for the lock, claiming the next release after CLAIM_AFTER; true once it is taken. */
bool pollForLock(std::atomic<int>& lock, std::atomic<int>& pollers) {
    const auto take = [&] { return lock.load(std::memory_order_relaxed) == FREE && tryLock(lock); };
    if (pollFor(CLAIM_AFTER, take)) {
        return true;
    }
    pollers.fetch_add(1, std::memory_order_relaxed);
    const bool taken = pollFor(SPIN_BEFORE_SLEEP - CLAIM_AFTER, take);
    pollers.fetch_sub(1, std::memory_order_relaxed);
    return taken;
}

void lockContended(std::atomic<int>& lock, std::atomic<int>& pollers) {
    pollFor(DEFER_TO_POLLER, [&] { return pollers.load(std::memory_order_relaxed) == 0; });
    if (pollForLock(lock, pollers)) {
        return;
    }
    // Marked CONTENDED before every sleep, so that the release which ends the sleep wakes one.
    while (lock.exchange(CONTENDED, std::memory_order_acquire) != FREE) {
        detail::waitWhileEquals(lock, CONTENDED);
    }
}

// The pollers' count is only a hint (relaxed): a thread that misreads it at worst takes the lock
// ahead of a poller, or waits DEFER_TO_POLLER for nothing.
void lock(std::atomic<int>& lock, std::atomic<int>& pollers) {
    if (pollers.load(std::memory_order_relaxed) == 0 && tryLock(lock)) {
        return;
    }
    lockContended(lock, pollers);
}

void unlock(std::atomic<int>& lock) {
    if (lock.exchange(FREE, std::memory_order_release) == CONTENDED) {
        detail::wakeOne(lock);
    }
}

/** The lock as the condition variable takes it: given up for the wait, taken back after. */
class WaitLock {
public:
    WaitLock(std::atomic<int>& word, std::atomic<int>& pollers) : mWord(word), mPollers(pollers) {}
    void lock() { valk::lang::lock(mWord, mPollers); }
    void unlock() { valk::lang::unlock(mWord); }

private:
    std::atomic<int>& mWord;
    std::atomic<int>& mPollers;
};

bool ownedBySelf(const std::atomic<std::uintptr_t>& owner, std::uintptr_t self) {
    return owner.load(std::memory_order_relaxed) == self;
}

[[noreturn]] void failNotHeld(const char* function, int line) {
    Assertion::fatal("VALK", __FILE__, function, line,
                     "the calling thread does not hold the monitor");
}

/** One release by the holder: the last one clears the owner and unlocks. */
void releaseHeld(std::atomic<int>& lock, std::atomic<std::uintptr_t>& owner, int& holds) {
    if (--holds == 0) {
        owner.store(NO_THREAD, std::memory_order_relaxed);
        unlock(lock);
    }
}

}  // namespace

Object::Object() = default;

Object::~Object() {
    // An object destroyed by its holder (say, from inside a synchronised member) must not leave
    // its lock taken.
    if (heldByCaller()) {
        mHolds = 0;
        mOwner.store(NO_THREAD, std::memory_order_relaxed);
        unlock(mLock);
    }
}

bool Object::heldByCaller() const {
    return ownedBySelf(mOwner, currentThreadTag());
}

void Object::requireHeld(const char* function, int line) const {
    if (!heldByCaller()) {
        failNotHeld(function, line);
    }
}

void Object::acquire(unsigned /*caller*/) const {
    // One tag for the check and the store.
    const std::uintptr_t self = currentThreadTag();
    if (ownedBySelf(mOwner, self)) {
        ++mHolds;
        return;
    }
    lock(mLock, mPollers);
    mOwner.store(self, std::memory_order_relaxed);
    mHolds = 1;
}

void Object::acquireRead(unsigned caller) const {
    acquire(caller);
}

void Object::acquireWrite(unsigned caller) const {
    acquire(caller);
}

bool Object::attempt(unsigned /*caller*/) const {
    const std::uintptr_t self = currentThreadTag();
    if (ownedBySelf(mOwner, self)) {
        ++mHolds;
        return true;
    }
    if (!tryLock(mLock)) {
        return false;
    }
    mOwner.store(self, std::memory_order_relaxed);
    mHolds = 1;
    return true;
}

void Object::release(unsigned /*caller*/) const {
    if (!heldByCaller()) {
        failNotHeld("valk::lang::Object::release", __LINE__);
    }
    releaseHeld(mLock, mOwner, mHolds);
}

// One holder check each (not a second one through release()), under their own names.
void Object::releaseRead(unsigned /*caller*/) const {
    if (!heldByCaller()) {
        failNotHeld("valk::lang::Object::releaseRead", __LINE__);
    }
    releaseHeld(mLock, mOwner, mHolds);
}

void Object::releaseWrite(unsigned /*caller*/) const {
    if (!heldByCaller()) {
        failNotHeld("valk::lang::Object::releaseWrite", __LINE__);
    }
    releaseHeld(mLock, mOwner, mHolds);
}

void Object::wait(unsigned /*caller*/, unsigned timeoutMs) const {
    requireHeld("valk::lang::Object::wait", __LINE__);
    const int holds = mHolds;
    mHolds = 0;
    mOwner.store(NO_THREAD, std::memory_order_relaxed);
    WaitLock lock(mLock, mPollers);
    if (timeoutMs == 0) {
        mSignal.wait(lock);
    } else {
        mSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    }
    mOwner.store(currentThreadTag(), std::memory_order_relaxed);
    mHolds = holds;
}

void Object::waitTimed(unsigned& timeoutMs, unsigned /*caller*/) const {
    requireHeld("valk::lang::Object::waitTimed", __LINE__);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int holds = mHolds;
    mHolds = 0;
    mOwner.store(NO_THREAD, std::memory_order_relaxed);
    WaitLock lock(mLock, mPollers);
    const std::cv_status status = mSignal.wait_until(lock, deadline);
    mOwner.store(currentThreadTag(), std::memory_order_relaxed);
    mHolds = holds;

    const Clock::duration left = deadline - Clock::now();
    if (status == std::cv_status::timeout || left <= Clock::duration::zero()) {
        timeoutMs = 0;
        return;
    }
    // Rounded up, so that a caller woken early never mistakes a fraction of a millisecond left
    // for a time-out.
    const std::chrono::milliseconds leftMs = std::chrono::ceil<std::chrono::milliseconds>(left);
    if (leftMs < std::chrono::milliseconds(timeoutMs)) {
        timeoutMs = static_cast<unsigned>(leftMs.count());
    }
}

void Object::notify(unsigned /*caller*/) const {
    requireHeld("valk::lang::Object::notify", __LINE__);
    mSignal.notify_one();
}

void Object::notifyAll(unsigned /*caller*/) const {
    requireHeld("valk::lang::Object::notifyAll", __LINE__);
    mSignal.notify_all();
}

int Object::nofAcquired() const {
    return heldByCaller() ? mHolds : 0;
}

bool Object::equals(const IObject& other) const {
    return static_cast<const IObject*>(this) == &other;
}

bool Object::less(const IObject& other) const {
    return std::less<const IObject*>()(this, &other);
}

void Object::invariant() const {}

Object& Object::operator=(const IObject& /*other*/) {
    return *this;
}

Object& Object::operator=(const Object& /*other*/) {
    return *this;
}

}  // namespace valk::lang
