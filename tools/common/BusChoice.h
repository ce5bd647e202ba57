/**
 * @file
 * @brief The bus of a program that serves or follows modules in other processes: --bus URL or
 * ZIN_BUS_URL, never the in-process bus, which reaches no other process.
 */
#ifndef EI_TOOLS_BUS_CHOICE_H
#define EI_TOOLS_BUS_CHOICE_H

#include <string>

namespace ei::tools {

/**
 * @brief Sets ZIN_BUS_URL to @p busUrl when it is given, and answers the URL that the bus will
 * use; null, with the reason on standard error under @p program's name, when there is none.
 * Call it before the first bus call: that call chooses the transport from the environment.
 */
const char* chooseBus(const char* program, const std::string& busUrl);

}  // namespace ei::tools

#endif
