/**
 * @file
 * @brief How much a client's inbox may hold: messages waiting for its delivery thread, counted
 * in messages and in bytes, and where the process's bound comes from.
 *
 * A client that falls behind its bound is cut off (ClientDelivery.h): what waits is dropped, the
 * client hears the system server's disconnect notification, and nothing after it. So a host that
 * cannot keep up is told, as for a lost connection, instead of growing without end.
 */
#ifndef ZIN_BUS_INBOX_BOUND_H
#define ZIN_BUS_INBOX_BOUND_H

#include <cstdint>
#include <string>

namespace zin::detail {

struct InboxBound {
    std::uint32_t messages;
    std::uint64_t bytes;
};

/** 65536 messages, 64 MiB: seconds of a busy module's flood, far more than a host that keeps up. */
constexpr InboxBound DEFAULT_INBOX_BOUND{65536, std::uint64_t{64} << 20};
/** The least a bound may be: twice the lock-free ring, 4 MiB (the ring takes 1 KiB messages). */
constexpr InboxBound LEAST_INBOX_BOUND{4096, std::uint64_t{4} << 20};
/** The most: 2^24 messages, 1 TiB. */
constexpr InboxBound MOST_INBOX_BOUND{std::uint32_t{1} << 24, std::uint64_t{1} << 40};

/** Whether @p bound lies within LEAST_INBOX_BOUND and MOST_INBOX_BOUND. */
bool validInboxBound(const InboxBound& bound);

/**
 * The process's bound from ZIN_BUS_INBOX_MESSAGES and ZIN_BUS_INBOX_BYTES (decimal; each one
 * unset keeps its default). False, with @p error naming the variable and its range, for a value
 * that is not a number within them.
 */
bool readInboxBound(InboxBound& bound, std::string& error);

}  // namespace zin::detail

#endif
