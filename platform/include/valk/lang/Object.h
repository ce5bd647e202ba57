/**
 * @file
 * @brief Object: the platform's monitor base class.
 */
#ifndef VALK_LANG_OBJECT_H
#define VALK_LANG_OBJECT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "valk/lang/IObject.h"

namespace valk::lang {

/**
 * @brief Implements the monitor of IObject: a reentrant lock with a condition.
 *
 * Derive from it virtually. Releasing, waiting on or notifying a monitor that the calling thread
 * does not hold is a broken contract and ends in Assertion::fatal(). An Object can be neither
 * copied nor assigned.
 */
class VALK_LANG_API Object : public virtual IObject {
public:
    Object();
    ~Object() override;

    void wait(unsigned caller, unsigned timeoutMs) const override;
    void waitTimed(unsigned& timeoutMs, unsigned caller) const override;
    void notify(unsigned caller) const override;
    void notifyAll(unsigned caller) const override;
    void acquire(unsigned caller) const override;
    void acquireRead(unsigned caller) const override;
    void acquireWrite(unsigned caller) const override;
    void release(unsigned caller) const override;
    void releaseRead(unsigned caller) const override;
    void releaseWrite(unsigned caller) const override;
    bool attempt(unsigned caller) const override;
    int nofAcquired() const override;
    bool equals(const IObject& other) const override;
    bool less(const IObject& other) const override;

protected:
    /** @brief The class invariant: a hook for derived classes; the base has no condition of its
     * own. */
    virtual void invariant() const;

private:
    virtual Object& operator=(const IObject& other);
    virtual Object& operator=(const Object& other);

    bool heldByCaller() const;
    void requireHeld(const char* function, int line) const;

    /** The lock: 0 free, 1 held, 2 held and perhaps slept on (its release then wakes a
     * sleeper). Taken and given back inline; a thread that finds it held polls for a while before
     * it sleeps on it, so a system call only when it is held long. */
    mutable std::atomic<int> mLock{0};
    /** How many threads have polled for mLock for a while without taking it; a thread that
     * comes to it lets them take it first. */
    mutable std::atomic<int> mPollers{0};
    /** The holder's thread tag, 0 while free. Written only by the thread that holds mLock, so a
     * thread sees its own tag only while it holds it. */
    mutable std::atomic<std::uintptr_t> mOwner{0};
    mutable int mHolds = 0;
    mutable std::condition_variable_any mSignal;
};

}  // namespace valk::lang

#endif
