/**
 * @file
 * @brief Loads a small resource model into the translator for a scope, or leaves none loaded.
 */
#ifndef EI_TEST_TEST_MODEL_H
#define EI_TEST_TEST_MODEL_H

#include <string>

#include "resource_model/ResourceModelZINTranslator.h"

namespace ei::test {

/**
 * The model loaded by LoadedModel: segments 1 LOR, 2 WEF, 5 engine, 7 boiler, 12 pump, 30 speed;
 * items 5 temperature, 6 pressure.
 */
const char* testModelText();

class LoadedModel {
public:
    /** @brief Loads @p text (the test model by default); fails the test if it does not parse. */
    explicit LoadedModel(const std::string& text = testModelText());
    ~LoadedModel();
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;

    const com_valk::si::modular_protocol::ResourceModelZINTranslator* translator() const;
};

/** Leaves the translator without a model for a scope. */
class NoModel {
public:
    NoModel();
    ~NoModel();
    NoModel(const NoModel&) = delete;
    NoModel& operator=(const NoModel&) = delete;
};

}  // namespace ei::test

#endif
