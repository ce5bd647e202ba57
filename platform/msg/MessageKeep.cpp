/**
 * @file
 * @brief The process's message keep.
 */
#include <new>

#include "MessageKeep.h"

namespace zin::detail {

MessageKeep& MessageKeep::process() noexcept {
    // Made in static storage on first use and never destroyed: messages are handed back by threads
    // that may outlive static destruction (and, on Windows, a library's unloading); the kept
    // ones go with the process. Nothing here allocates, so the first message made in a process
    // short of memory fails as any other would, by its own allocation.
    alignas(MessageKeep) static unsigned char storage[sizeof(MessageKeep)];
    static MessageKeep* const instance = new (storage) MessageKeep();
    return *instance;
}

}  // namespace zin::detail
