/**
 * @file
 * @brief The built-in resource model and scenario (DemoModel.txt and scenarios/tour.txt, compiled
 * in so that the program runs from anywhere) and the version.
 */
#ifndef EI_DEMO_BUILTINS_H
#define EI_DEMO_BUILTINS_H

namespace ei::demo {

/** @brief The text of DemoModel.txt. */
const char* builtinModelText();
/** @brief The text of scenarios/tour.txt. */
const char* builtinScenarioText();
/** @brief The project's version, "major.minor.patch". */
const char* versionText();

}  // namespace ei::demo

#endif
