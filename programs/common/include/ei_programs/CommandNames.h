/**
 * @file
 * @brief The names of the engine information's commands, for programs that print messages.
 */
#ifndef EI_PROGRAMS_COMMAND_NAMES_H
#define EI_PROGRAMS_COMMAND_NAMES_H

#include <cstdint>

namespace ei::programs {

/**
 * @brief The name of @p command as EICodes.h spells it ("EI_SET_ENGINE_STATE"), for the
 * notifications, the requests and the bus's disconnect; null for any other command.
 */
const char* commandName(std::uint32_t command);

}  // namespace ei::programs

#endif
