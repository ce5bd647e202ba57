/*
 * Swaps the translator's model for the span of a scope: text is parsed and loaded at construction,
 * and the model is unloaded at destruction. Both guards end with unload() instead of restoring an
 * earlier model, so a nested guard leaves the outer one without its model.
 */
#include "ei_test/TestModel.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ei::test {

using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;

const char* testModelText() {
    return "# the unit tests' model\n"
           "segment 1 LOR\n"
           "segment 2 WEF\n"
           "segment 5 engine\n"
           "segment 7 boiler\n"
           "segment 12 pump\n"
           "segment 30 speed\n"
           "item 5 temperature\n"
           "item 6 pressure\n";
}

LoadedModel::LoadedModel(const std::string& text) {
    ResourceModel model;
    std::string error;
    std::istringstream in(text);
    // A non-fatal check, as ASSERT_TRUE cannot be used in a constructor; load() therefore runs
    // even after a failed parse.
    EXPECT_TRUE(ResourceModel::parse(in, model, error)) << error;
    ResourceModelZINTranslator::load(model);
}

LoadedModel::~LoadedModel() {
    ResourceModelZINTranslator::unload();
}

const ResourceModelZINTranslator* LoadedModel::translator() const {
    return ResourceModelZINTranslator::Instance(false);
}

NoModel::NoModel() {
    ResourceModelZINTranslator::unload();
}

NoModel::~NoModel() {
    ResourceModelZINTranslator::unload();
}

}  // namespace ei::test
