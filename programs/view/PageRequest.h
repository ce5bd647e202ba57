/**
 * @file
 * @brief PageRequest: one message from a page of `ei-bus view`, read as untrusted input: at most
 * MAX_BYTES of JSON, every field of the type and range it must be, anything else refused with
 * what was wrong and where.
 */
#ifndef EI_BUS_TOOL_VIEW_PAGE_REQUEST_H
#define EI_BUS_TOOL_VIEW_PAGE_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "BusOptions.h"
#include "ViewModel.h"

namespace ei::bustool::view {

struct PageRequest {
    /** A page's message is short: a filter, a plot's item, one write of at most 64 values. */
    static constexpr std::size_t MAX_BYTES = 4096;
    static constexpr std::size_t MAX_GLOB = 200;
    static constexpr std::size_t MAX_VALUES = 64;

    enum class Type {
        FILTER,   ///< the log's filter
        PLOT,     ///< plot an item at a width
        UNPLOT,   ///< no plot
        HISTORY,  ///< set the history's bound
        LOG,      ///< the log rows after a seq (a paused log catching up)
        WRITE,    ///< a request to a module (only with --allow-write)
        SEEK,     ///< a capture: go to a time
        PLAY,     ///< a capture: play at a speed
        PAUSE,    ///< a capture: stop playing
    };
    Type type = Type::FILTER;
    LogFilter filter;
    std::string item;
    std::size_t width = 0;
    std::size_t historyBytes = 0;
    std::uint64_t sinceSeq = 0;
    std::uint64_t timeNs = 0;
    double speed = 1.0;
    /** WRITE: the page's own number for the answer, and the request as `call` would send it. */
    std::uint64_t id = 0;
    BusOptions call;
};

/**
 * @brief Reads the @p length bytes at @p data; false with @p error ("'width': not a number from
 * 1 to 8192") when they are not one request.
 */
bool readPageRequest(const char* data, std::size_t length, PageRequest& request,
                     std::string& error);

}  // namespace ei::bustool::view

#endif
