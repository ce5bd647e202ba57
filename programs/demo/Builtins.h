/**
 * @file
 * @brief The built-in scenario (scenarios/tour.txt, compiled in so that the program runs from
 * anywhere) and the version; the built-in model is ei::programs::builtinModelText().
 */
#ifndef EI_DEMO_BUILTINS_H
#define EI_DEMO_BUILTINS_H

namespace ei::demo {

/** @brief The text of scenarios/tour.txt. */
const char* builtinScenarioText();
/** @brief The project's version, "major.minor.patch". */
const char* versionText();

}  // namespace ei::demo

#endif
