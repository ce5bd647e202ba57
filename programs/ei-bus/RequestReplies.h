/**
 * @file
 * @brief RequestReplies: which request a reply answers. A request's reply travels on the
 * requester's own reply subject, which says nothing of the bus; a tap that saw the request knows
 * it by that subject.
 */
#ifndef EI_BUS_TOOL_REQUEST_REPLIES_H
#define EI_BUS_TOOL_REQUEST_REPLIES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "Subjects.h"

namespace ei::bustool {

class RequestReplies {
public:
    /** Requests held awaiting their replies: the oldest is forgotten beyond it (a time-out). */
    static constexpr std::size_t BOUND = 4096;

    /** @brief A request to @p address was seen, to be answered on @p replySubject. Any thread. */
    void asked(const std::string& replySubject, const zin::nats::Subject& address);

    /** @brief The request that a message on @p subject answers, now forgotten; none if unseen. */
    std::optional<zin::nats::Subject> answered(const std::string& subject);

private:
    struct Asked {
        zin::nats::Subject address;
        std::uint64_t number;  ///< which asking of its subject: a requester may reuse one
    };

    std::mutex mMutex;
    std::uint64_t mAskedSoFar = 0;
    std::unordered_map<std::string, Asked> mAsked;
    std::deque<std::pair<std::string, std::uint64_t>> mOrder;  // oldest first
};

}  // namespace ei::bustool

#endif
