#include "valk/lang/Object.h"

#include <chrono>
#include <functional>

#include "AddressWait.h"
#include "ThreadTag.h"
#include "valk/lang/Assertion.h"

namespace valk::lang {

// mOwner may be read by any thread without the lock: a thread finds its own tag there only if it
// stored it itself and has not cleared it since, which is exactly while it holds the monitor.
// Other threads may read a stale value, but never their own tag, so relaxed order is enough;
// the lock orders everything else.
//
// The hot paths (acquire, release) make no call into the C library: an uncontended hold is one
// compare-and-swap and one exchange (a pthread mutex and two calls for the thread's id had cost
// three times a bare mutex per hold).

namespace {

using detail::currentThreadTag;
using detail::NO_THREAD;

constexpr int FREE = 0;
constexpr int HELD = 1;
constexpr int CONTENDED = 2;  // held, and a thread may sleep on it

bool tryLock(std::atomic<int>& lock) {
    int expected = FREE;
    return lock.compare_exchange_strong(expected, HELD, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

void lockContended(std::atomic<int>& lock) {
    // Marked CONTENDED before every sleep, so that the release which ends the sleep wakes one.
    while (lock.exchange(CONTENDED, std::memory_order_acquire) != FREE) {
        detail::waitWhileEquals(lock, CONTENDED);
    }
}

void lock(std::atomic<int>& lock) {
    if (!tryLock(lock)) {
        lockContended(lock);
    }
}

void unlock(std::atomic<int>& lock) {
    if (lock.exchange(FREE, std::memory_order_release) == CONTENDED) {
        detail::wakeOne(lock);
    }
}

/** The lock as the condition variable takes it: given up for the wait, taken back after. */
class WaitLock {
public:
    explicit WaitLock(std::atomic<int>& word) : mWord(word) {}
    void lock() { valk::lang::lock(mWord); }
    void unlock() { valk::lang::unlock(mWord); }

private:
    std::atomic<int>& mWord;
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
    lock(mLock);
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
    WaitLock lock(mLock);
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
    WaitLock lock(mLock);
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
