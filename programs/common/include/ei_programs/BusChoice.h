/**
 * @file
 * @brief The bus of a program: --bus URL or ZIN_BUS_URL. A program that serves or follows modules
 * in other processes never takes the in-process bus, which reaches no other process.
 */
#ifndef EI_PROGRAMS_BUS_CHOICE_H
#define EI_PROGRAMS_BUS_CHOICE_H

#include <string>

namespace ei::programs {

/**
 * @brief Sets ZIN_BUS_URL to @p busUrl when it is given; false, with the reason on standard error
 * under @p program's name, when it cannot be set. Call it before the first bus call: that call
 * chooses the transport from the environment.
 */
bool setBusUrl(const char* program, const std::string& busUrl);

/**
 * @brief Sets ZIN_BUS_URL to @p busUrl when it is given, and answers the URL that the bus will
 * use; null, with the reason on standard error under @p program's name, when there is none.
 * Call it before the first bus call: that call chooses the transport from the environment.
 */
const char* chooseBus(const char* program, const std::string& busUrl);

}  // namespace ei::programs

#endif
