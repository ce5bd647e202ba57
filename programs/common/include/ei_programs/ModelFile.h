/**
 * @file
 * @brief Loading a resource model for the programs that serve or follow simulated modules: a
 * file in the format of ResourceModel.h, or the demo's model compiled in.
 */
#ifndef EI_PROGRAMS_MODEL_FILE_H
#define EI_PROGRAMS_MODEL_FILE_H

#include <string>

#include "resource_model/ResourceModel.h"

namespace ei::programs {

/**
 * @brief The text of programs/common/DemoModel.txt, compiled in so that a program runs from
 * anywhere.
 */
const char* builtinModelText();

/**
 * @brief Reads and parses the model in @p file ("-": standard input; empty: the built-in model,
 * named "built-in model" in messages).
 * @return false with @p error "file:line: what" at the first bad line, or "file: why" when the
 * file cannot be read.
 */
bool loadModel(const std::string& file, com_valk::si::modular_protocol::ResourceModel& model,
               std::string& error);

}  // namespace ei::programs

#endif
