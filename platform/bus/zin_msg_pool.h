/**
 * @file
 * @brief The keep of dead messages that zin_msg_recycle() fills and zin_msg_create() takes from.
 *
 * Private to the message library.
 */
#ifndef ZIN_MSG_POOL_H
#define ZIN_MSG_POOL_H

#include <cstdint>

struct zin_msg_tag;

namespace zin::detail {

/** A kept message made empty with the command @p code and one holder, or null when none is kept.
 */
zin_msg_tag* takeRecycled(std::uint32_t code) noexcept;

}  // namespace zin::detail

#endif
