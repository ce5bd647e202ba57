#include "valk/lang/Object.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "valk/lang/Assertion.h"

namespace valk::lang {

// mOwner may be read by any thread without the mutex: a thread finds its own id there only if it
// stored it itself and has not cleared it since, which is exactly while it holds the monitor.
// Other threads may read a stale value, but never their own id, so relaxed order is enough;
// the mutex orders everything else.
//
// The hot paths (acquire, release) use the file-local helpers below rather than the exported
// members: a call from the library to its own exported function goes through the PLT and cannot
// be inlined, and acquire and release run on every event's fan-out.

namespace {

bool ownedBySelf(const std::atomic<std::thread::id>& owner, std::thread::id self) {
    return owner.load(std::memory_order_relaxed) == self;
}

[[noreturn]] void failNotHeld(const char* function, int line) {
    Assertion::fatal("VALK", __FILE__, function, line,
                     "the calling thread does not hold the monitor");
}

/** One release by the holder: the last one clears the owner and unlocks. */
void releaseHeld(std::mutex& mutex, std::atomic<std::thread::id>& owner, int& holds) {
    if (--holds == 0) {
        owner.store(std::thread::id(), std::memory_order_relaxed);
        mutex.unlock();
    }
}

}  // namespace

Object::Object() : mOwner(std::thread::id()) {}

Object::~Object() {
    // An object destroyed by its holder (say, from inside a synchronised member) must not leave
    // a locked mutex behind, which would be undefined behaviour.
    if (heldByCaller()) {
        mHolds = 0;
        mOwner.store(std::thread::id(), std::memory_order_relaxed);
        mMutex.unlock();
    }
}

bool Object::heldByCaller() const {
    return ownedBySelf(mOwner, std::this_thread::get_id());
}

void Object::requireHeld(const char* function, int line) const {
    if (!ownedBySelf(mOwner, std::this_thread::get_id())) {
        failNotHeld(function, line);
    }
}

void Object::acquire(unsigned /*caller*/) const {
    // One id for the check and the store.
    const std::thread::id self = std::this_thread::get_id();
    if (ownedBySelf(mOwner, self)) {
        ++mHolds;
        return;
    }
    mMutex.lock();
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
    if (heldByCaller()) {
        ++mHolds;
        return true;
    }
    if (!mMutex.try_lock()) {
        return false;
    }
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    mHolds = 1;
    return true;
}

void Object::release(unsigned /*caller*/) const {
    if (!ownedBySelf(mOwner, std::this_thread::get_id())) {
        failNotHeld("valk::lang::Object::release", __LINE__);
    }
    releaseHeld(mMutex, mOwner, mHolds);
}

// One holder check each (not a second one through release()), under their own names.
void Object::releaseRead(unsigned /*caller*/) const {
    if (!ownedBySelf(mOwner, std::this_thread::get_id())) {
        failNotHeld("valk::lang::Object::releaseRead", __LINE__);
    }
    releaseHeld(mMutex, mOwner, mHolds);
}

void Object::releaseWrite(unsigned /*caller*/) const {
    if (!ownedBySelf(mOwner, std::this_thread::get_id())) {
        failNotHeld("valk::lang::Object::releaseWrite", __LINE__);
    }
    releaseHeld(mMutex, mOwner, mHolds);
}

void Object::wait(unsigned /*caller*/, unsigned timeoutMs) const {
    requireHeld("valk::lang::Object::wait", __LINE__);
    const int holds = mHolds;
    mHolds = 0;
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mMutex, std::adopt_lock);
    if (timeoutMs == 0) {
        mSignal.wait(lock);
    } else {
        mSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    }
    // The mutex stays locked: the monitor, not the unique_lock, owns it from here on.
    lock.release();
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    mHolds = holds;
}

void Object::waitTimed(unsigned& timeoutMs, unsigned /*caller*/) const {
    requireHeld("valk::lang::Object::waitTimed", __LINE__);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int holds = mHolds;
    mHolds = 0;
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mMutex, std::adopt_lock);
    const std::cv_status status = mSignal.wait_until(lock, deadline);
    lock.release();
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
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
