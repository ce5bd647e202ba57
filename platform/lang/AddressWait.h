// Sleeping on a 32-bit word until another thread changes it: the slow path of the monitor's lock.
// A futex on Linux; WaitOnAddress on Windows (Windows 8 and later).
#ifndef VALK_LANG_ADDRESS_WAIT_H
#define VALK_LANG_ADDRESS_WAIT_H

#include <atomic>

namespace valk::lang::detail {

/**
 * Sleeps while @p word holds @p expected; may return early (spuriously, or because the word
 * changed before the sleep began), so callers re-check in a loop.
 */
void waitWhileEquals(const std::atomic<int>& word, int expected);

/**
 * Wakes one thread sleeping on @p word. Touches no memory of the word's owner beyond its
 * address, so the word may already be gone when this runs (a monitor destroyed by the thread that
 * took it next).
 */
void wakeOne(const std::atomic<int>& word);

}  // namespace valk::lang::detail

#endif
