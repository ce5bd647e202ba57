/**
 * @file
 * @brief LoadedModel: a program's resource model in the translator for the length of a scope.
 */
#ifndef EI_PROGRAMS_LOADED_MODEL_H
#define EI_PROGRAMS_LOADED_MODEL_H

#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"

namespace ei::programs {

/**
 * Loads the translator as the platform does before any client is made, and forgets the model
 * at the end of the scope: declared before the clients, so none outlives it.
 */
class LoadedModel {
public:
    explicit LoadedModel(const com_valk::si::modular_protocol::ResourceModel& model) {
        com_valk::si::modular_protocol::ResourceModelZINTranslator::load(model);
    }
    ~LoadedModel() { com_valk::si::modular_protocol::ResourceModelZINTranslator::unload(); }
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;
};

}  // namespace ei::programs

#endif
