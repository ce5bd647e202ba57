#include "ScenarioRunner.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "DemoHost.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/Mri.h"

namespace ei::demo {
namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::TARGET_ID;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::modular_protocol::TARGET_WEF;

const std::vector<std::uint16_t> MODULES = {300, 400};

std::string nameOf(std::uint16_t module) {
    return module == 300 ? "LOR" : "WEF";
}

TARGET_ID targetOf(std::uint16_t module) {
    return module == 300 ? TARGET_LOR : TARGET_WEF;
}

/** The module's item table as the simulator loads it: its entries, in model order. */
std::vector<const ResourceModel::Entry*> tableOf(const ResourceModel& model, std::uint16_t module) {
    std::vector<const ResourceModel::Entry*> table;
    for (const ResourceModel::Entry& entry : model.entries()) {
        if (entry.module == nameOf(module)) {
            table.push_back(&entry);
        }
    }
    return table;
}

/** The table index of @p item, or a problem. */
std::optional<std::size_t> indexOf(const ResourceModel& model, std::uint16_t module,
                                   const ItemRef& item, std::string& problem) {
    const auto table = tableOf(model, module);
    if (item.byIndex) {
        if (item.index < table.size()) {
            return item.index;
        }
        problem = table.empty()
                      ? nameOf(module) + " holds no items"
                      : nameOf(module) + " holds items 0 to " + std::to_string(table.size() - 1) +
                            ", not item " + std::to_string(item.index);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i]->path == item.path && table[i]->item == item.name) {
            return i;
        }
    }
    problem = nameOf(module) + " holds no item " + item.path + " " + item.name +
              " (the model's entry lines say what it holds)";
    return std::nullopt;
}

/** The text of a step after its keyword, for the script's row. */
std::string argumentsOf(const Step& step) {
    const std::size_t blank = step.text.find_first_of(" \t");
    return blank == std::string::npos ? ""
                                      : step.text.substr(step.text.find_first_not_of(" \t", blank));
}

std::string keywordOf(const Step& step) {
    return step.text.substr(0, step.text.find_first_of(" \t"));
}

}  // namespace

ScenarioRunner::ScenarioRunner(const ResourceModel& model, Output& output, TraceLog& trace,
                               std::chrono::milliseconds bound)
    : mModel(model), mOutput(output), mTrace(trace), mBound(bound) {}

bool ScenarioRunner::check(const Scenario& scenario, std::string& error) const {
    for (const Step& step : scenario.steps) {
        // set-item may name an item that the module lacks: that is how a refusal is asked for.
        const bool needsTable =
            step.kind == StepKind::Item || (step.kind == StepKind::SetItem && step.item.byIndex);
        std::string problem;
        if (needsTable && !indexOf(mModel, step.module, step.item, problem)) {
            error = where(scenario, step) + problem;
            return false;
        }
    }
    return true;
}

bool ScenarioRunner::run(const Scenario& scenario, std::string& failure) {
    mMet = 0;
    std::map<std::uint16_t, std::unique_ptr<ei::sim::ControlModule>> modules;
    for (const std::uint16_t module : MODULES) {
        modules[module] = std::make_unique<ei::sim::ControlModule>(module, 0, mModel);
        if (!modules[module]->registered()) {
            failure = "the bus did not register the simulated module " + std::to_string(module);
            return false;
        }
    }
    DemoHost host(mOutput, MODULES);
    std::map<std::uint16_t, std::size_t> nextEvent;

    for (const Step& step : scenario.steps) {
        if (step.kind != StepKind::Expect && step.kind != StepKind::ExpectTrace) {
            mOutput.note("script", keywordOf(step), argumentsOf(step));
        }
        ei::sim::ControlModule* const module =
            step.module != 0 ? modules.at(step.module).get() : nullptr;
        std::string ignored;
        switch (step.kind) {
            case StepKind::PublishInitial:
                module->publishInitialUpdate();
                break;
            case StepKind::EngineState:
                module->publishEngineState(step.state);
                break;
            case StepKind::Item:
                module->publishItem(*indexOf(mModel, step.module, step.item, ignored), step.values);
                break;
            case StepKind::StartConfiguration:
                host.client(step.module).startConfiguration();
                break;
            case StepKind::StopConfiguration:
                host.client(step.module).stopConfiguration();
                break;
            case StepKind::SetEngineState:
                host.client(step.module).setEngineState(step.state);
                break;
            case StepKind::SetItem: {
                ItemRef item = step.item;
                if (item.byIndex) {
                    const auto* entry = tableOf(mModel, step.module).at(item.index);
                    item.path = entry->path;
                    item.name = entry->item;
                }
                host.client(step.module)
                    .setInformationItem(Mri(targetOf(step.module), item.path), item.name,
                                        std::vector<int>(step.values.begin(), step.values.end()));
                break;
            }
            case StepKind::Refuse:
                module->planReplies(
                    {ei::sim::ReplyPlan{step.result, std::chrono::milliseconds(0), true}});
                break;
            case StepKind::Disconnect:
                ei::sim::ControlModule::publishDisconnect();
                break;
            case StepKind::Expect: {
                const auto heard = host.heard(step.module, nextEvent[step.module]++, mBound);
                if (heard != step.expected) {
                    failure =
                        where(scenario, step) + "expected " + nameOf(step.module) + " to hear '" +
                        step.expected + "', but it heard " +
                        (heard ? "'" + *heard + "'"
                               : "nothing more within " + std::to_string(mBound.count()) + " ms");
                    return false;
                }
                ++mMet;
                break;
            }
            case StepKind::ExpectTrace:
                if (!mTrace.take(step.expected, mBound)) {
                    failure = where(scenario, step) + "expected the trace line '" + step.expected +
                              "', but none came within " + std::to_string(mBound.count()) + " ms";
                    return false;
                }
                ++mMet;
                break;
        }
    }
    return true;
}

}  // namespace ei::demo
