/**
 * @file
 * @brief IObject: the monitor interface that every platform object offers.
 */
#ifndef VALK_LANG_IOBJECT_H
#define VALK_LANG_IOBJECT_H

#include <string>

#include "valk/lang/LangExport.h"

namespace valk::lang {

/**
 * @brief A monitor with Java-like semantics, plus identity and a text form.
 *
 * The monitor is reentrant: a thread that holds it may acquire it again and must release it as
 * often. A caller id names who acquires; getNoCaller() names nobody in particular, and this
 * implementation treats every caller id alike (the holder is the calling thread).
 *
 * Every operation runs on the caller's thread. Those that acquire wait as long as another thread
 * holds the monitor: no bound but that thread's release.
 */
struct VALK_LANG_API IObject {
    IObject() = default;
    virtual ~IObject();

    /**
     * @brief Releases the monitor fully, waits for a notify or @p timeoutMs (0: no time-out), and
     * takes it back with the same hold count. May wake spuriously: wait for a condition in a loop.
     * @p caller is the caller id; @p timeoutMs the longest wait in milliseconds.
     */
    virtual void wait(unsigned caller, unsigned timeoutMs) const = 0;

    /**
     * @brief As wait(), but at most @p timeoutMs; on return @p timeoutMs holds the time left
     * (0 when the time ran out).
     */
    virtual void waitTimed(unsigned& timeoutMs, unsigned caller) const = 0;

    /** @brief Wakes one waiter; the caller holds the monitor. */
    virtual void notify(unsigned caller) const = 0;
    /** @brief Wakes every waiter; the caller holds the monitor. */
    virtual void notifyAll(unsigned caller) const = 0;

    /** @brief Blocks until the calling thread holds the monitor. */
    virtual void acquire(unsigned caller) const = 0;
    /** @brief As acquire(); readers are not told apart from writers. */
    virtual void acquireRead(unsigned caller) const = 0;
    /** @brief As acquire(). */
    virtual void acquireWrite(unsigned caller) const = 0;
    /** @brief Gives back one hold; the calling thread must hold the monitor. */
    virtual void release(unsigned caller) const = 0;
    /** @brief As release(). */
    virtual void releaseRead(unsigned caller) const = 0;
    /** @brief As release(). */
    virtual void releaseWrite(unsigned caller) const = 0;
    /** @brief Takes the monitor if that needs no waiting; true when it is held now. */
    virtual bool attempt(unsigned caller) const = 0;

    /** @brief How many holds the calling thread has on the monitor (0 when it holds none). */
    virtual int nofAcquired() const = 0;

    /** @brief Identity: true for the same object. */
    virtual bool equals(const IObject& other) const = 0;
    /** @brief A strict total order of objects (by identity). */
    virtual bool less(const IObject& other) const = 0;

    /** @brief The object's text form. */
    virtual std::string toString() const = 0;

    /** @brief The caller id that names no particular caller. Inline: every monitor hold asks
     * for it, and a call into the library would cost a tenth of the hold. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"  // the platform declares it so
#endif
    static const unsigned getNoCaller() {
        return 0;
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
};

}  // namespace valk::lang

#endif
