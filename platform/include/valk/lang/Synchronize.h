/**
 * @file
 * @brief Synchronize: scoped hold of an object's monitor.
 */
#ifndef VALK_LANG_SYNCHRONIZE_H
#define VALK_LANG_SYNCHRONIZE_H

#include "valk/lang/IObject.h"

namespace valk::lang {

/**
 * @brief Holds the monitor of an object for the guard's scope.
 *
 * The constructor returns once the monitor is held; the destructor releases it, also when an
 * exception leaves the scope.
 */
class Synchronize {
public:
    /** @brief Acquires the monitor of @p object for @p caller, waiting as IObject::acquire(). */
    Synchronize(const IObject& object, unsigned caller) : mObject(object), mCaller(caller) {
        mObject.acquire(mCaller);
    }
    /** @brief Releases the hold that the constructor took. */
    ~Synchronize() { mObject.release(mCaller); }

    Synchronize(const Synchronize&) = delete;
    Synchronize& operator=(const Synchronize&) = delete;

private:
    const IObject& mObject;
    const unsigned mCaller;
};

}  // namespace valk::lang

#endif
