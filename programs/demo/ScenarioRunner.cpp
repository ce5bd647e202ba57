#include "ScenarioRunner.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "DemoHost.h"
#include "Text.h"
#include "ei/EICodes.h"
#include "ei_sim/BusDisconnect.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/Mri.h"

namespace ei::demo {
namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::TARGET_ID;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::modular_protocol::TARGET_WEF;
using com_valk::si::ruv::EI_MODULES;
using com_valk::si::ruv::EIModule;
using com_valk::si::ruv::eiModuleDescription;
using com_valk::si::ruv::LOR_SERVER_ID;

/** Every module of the protocol's table, each with a simulator and a client. */
std::vector<std::uint16_t> everyModule() {
    std::vector<std::uint16_t> modules;
    for (const EIModule& module : EI_MODULES) {
        modules.push_back(module.serverId);
    }
    return modules;
}

const std::vector<std::uint16_t> MODULES = everyModule();

/** A step's module is one of the table's (the scenario's reader takes no other). */
std::string nameOf(std::uint16_t module) {
    return eiModuleDescription(module);
}

TARGET_ID targetOf(std::uint16_t module) {
    return module == LOR_SERVER_ID ? TARGET_LOR : TARGET_WEF;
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
    problem = nameOf(module) + " holds no item " + shown(item.path) + " " + shown(item.name) +
              " (the model's entry lines say what it holds)";
    return std::nullopt;
}

/** What is wrong with the item that @p step names, or an empty text. */
std::string itemProblem(const ResourceModel& model, const Step& step) {
    const bool named = step.kind == StepKind::Item || step.kind == StepKind::SetItem ||
                       (step.kind == StepKind::Expect && !step.item.name.empty());
    if (!named) {
        return "";
    }
    if (!step.item.byIndex) {
        // The names must be the model's, or the client would send and hear made-up ids.
        const std::string problem = model.entryProblem(
            ResourceModel::Entry{nameOf(step.module), step.item.path, step.item.name, {}});
        if (!problem.empty()) {
            return problem;
        }
    }
    // set-item of a path may name an item that the module lacks: that is how a refusal is asked
    // for. Any other item must be in the module's table, or it could never be published.
    std::string problem;
    if (!(step.kind == StepKind::SetItem && !step.item.byIndex) &&
        !indexOf(model, step.module, step.item, problem)) {
        return problem;
    }
    return "";
}

/** Whether @p step acts on one of the demo's own modules. */
bool isModuleStep(const Step& step) {
    return step.kind == StepKind::PublishInitial || step.kind == StepKind::EngineState ||
           step.kind == StepKind::Item || step.kind == StepKind::Refuse;
}

/** A publishing call's result, for the message when it is not success. */
std::string publishFailure(zin_result result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(result));
    return std::string("the module could not publish (result ") + code +
           (result == ei::sim::SIM_ITEM_TOO_LARGE ? ": more than 65535 ids or values)" : ")");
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
                               std::chrono::milliseconds bound, bool hostOnly)
    : mModel(model), mOutput(output), mTrace(trace), mBound(bound), mHostOnly(hostOnly) {}

bool ScenarioRunner::check(const Scenario& scenario, std::string& error) const {
    for (const Step& step : scenario.steps) {
        if (mHostOnly && isModuleStep(step)) {
            error = where(scenario, step) + keywordOf(step) +
                    " is a step of the demo's own modules, which --host-only leaves out";
            return false;
        }
        const std::string problem = itemProblem(mModel, step);
        if (!problem.empty()) {
            error = where(scenario, step) + problem;
            return false;
        }
    }
    return true;
}

bool ScenarioRunner::run(const Scenario& scenario, std::string& failure) {
    mMet = 0;
    std::map<std::uint16_t, std::unique_ptr<ei::sim::ControlModule>> modules;
    for (const std::uint16_t module : mHostOnly ? std::vector<std::uint16_t>() : MODULES) {
        modules[module] = std::make_unique<ei::sim::ControlModule>(module, 0, mModel, 0);
        if (!modules[module]->registered()) {
            failure = "the bus did not register the simulated module " + std::to_string(module);
            return false;
        }
    }
    DemoHost host(MODULES);
    std::map<std::uint16_t, std::size_t> printed;  // per module: how many of its events
    const auto print = [&](std::uint16_t module, const HeardEvent& event) {
        mOutput.event(event.when, host.who(module), event.kind, event.resource, event.item,
                      event.values);
        ++printed[module];
    };

    bool ranAsExpected = true;
    for (const Step& step : scenario.steps) {
        if (step.kind != StepKind::Expect && step.kind != StepKind::ExpectTrace) {
            mOutput.note("script", keywordOf(step), argumentsOf(step));
        }
        // Only the module steps use it, and check() keeps them out of a host-only run.
        ei::sim::ControlModule* const module =
            isModuleStep(step) ? modules.at(step.module).get() : nullptr;
        zin_result published = ZIN_NO_ERROR;
        std::string ignored;
        switch (step.kind) {
            case StepKind::PublishInitial:
                published = module->publishInitialUpdate();
                break;
            case StepKind::EngineState:
                published = module->publishEngineState(step.state);
                break;
            case StepKind::Item:
                published = module->publishItem(*indexOf(mModel, step.module, step.item, ignored),
                                                step.values);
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
                published = ei::sim::publishBusDisconnect();
                break;
            case StepKind::Expect: {
                // Printed as it is taken: events heard at once on two delivery threads then
                // come out in the scenario's order, the same in every run.
                const auto heard = host.heard(step.module, printed[step.module], mBound);
                if (heard) {
                    print(step.module, *heard);
                }
                if (!heard || heard->text != step.expected) {
                    failure =
                        where(scenario, step) + "expected " + nameOf(step.module) + " to hear '" +
                        shown(step.expected, SHOWN_TEXT_LENGTH_MAX) + "', but it heard " +
                        (heard ? "'" + shown(heard->text, SHOWN_TEXT_LENGTH_MAX) + "'"
                               : "nothing more within " + std::to_string(mBound.count()) + " ms");
                    ranAsExpected = false;
                } else {
                    ++mMet;
                }
                break;
            }
            case StepKind::ExpectTrace:
                if (!mTrace.take(step.expected, mBound)) {
                    failure = where(scenario, step) + "expected the trace line '" +
                              shown(step.expected, SHOWN_TEXT_LENGTH_MAX) +
                              "', but none came within " + std::to_string(mBound.count()) + " ms";
                    ranAsExpected = false;
                } else {
                    ++mMet;
                }
                break;
        }
        if (published != ZIN_NO_ERROR) {
            failure = where(scenario, step) + publishFailure(published);
            ranAsExpected = false;
        }
        if (!ranAsExpected) {
            break;
        }
    }
    // What the host heard and no expectation took, module by module.
    for (const std::uint16_t module : MODULES) {
        while (const auto event =
                   host.heard(module, printed[module], std::chrono::milliseconds(0))) {
            print(module, *event);
        }
    }
    return ranAsExpected;
}

}  // namespace ei::demo
