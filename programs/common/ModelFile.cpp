#include "ei_programs/ModelFile.h"

#include <sstream>

#include "ei_programs/InputFile.h"

namespace ei::programs {

using com_valk::si::modular_protocol::ResourceModel;

bool loadModel(const std::string& file, ResourceModel& model, std::string& error) {
    Input input;
    if (!readInputOr(file, builtinModelText(), "built-in model", input, error)) {
        return false;
    }
    std::istringstream text(input.text);
    if (ResourceModel::parse(text, model, error)) {
        return true;
    }
    // The parser says "line N: what"; a message names the file as well, "file:N: what".
    const std::string head = "line ";
    error = error.compare(0, head.size(), head) == 0
                ? input.source + ":" + error.substr(head.size())
                : input.source + ": " + error;
    return false;
}

}  // namespace ei::programs
