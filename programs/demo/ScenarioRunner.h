/**
 * @file
 * @brief ScenarioRunner: plays a scenario on the in-process bus and checks its expectations.
 *
 * The runner starts the simulated modules 300 ("LOR") and 400 ("WEF") from the model's entries
 * and a host with one client for each, then runs the steps in order on the calling thread:
 * module steps act on the modules, request steps call the host's clients, and expectations wait,
 * each at most the bound, for what the host must hear:
 *
 * - `expect M ...` compares the next event that the observers of module M's client heard with
 *   the one expected: events of one module are checked in order, none skipped, so an event
 *   the host should not have heard (the engine state 9, say) fails the next expectation;
 * - `expect-trace TEXT` waits for a trace line with exactly that message, in any order.
 *
 * With hostOnly the runner starts no modules: the host's clients meet the modules that another
 * process serves on the bus (ei-sim), and a scenario holds only what a host can do.
 *
 * The host's events are printed as the expectations take them, and those that none took at the
 * end, module by module: events of two modules heard at once come out in the same order each run.
 */
#ifndef EI_DEMO_SCENARIO_RUNNER_H
#define EI_DEMO_SCENARIO_RUNNER_H

#include <chrono>
#include <cstddef>
#include <string>

#include "Output.h"
#include "Scenario.h"
#include "TraceLog.h"
#include "resource_model/ResourceModel.h"

namespace ei::demo {

class ScenarioRunner {
public:
    ScenarioRunner(const com_valk::si::modular_protocol::ResourceModel& model, Output& output,
                   TraceLog& trace, std::chrono::milliseconds bound, bool hostOnly = false);

    /**
     * @brief Checks the scenario's items against the model: every path and item name must be
     * the model's, and every item published or expected must be in the module's table (a
     * set-item by path may name one that is not: the module refuses it). With hostOnly, a step
     * of the modules (publish-initial, engine-state, item, refuse) fails the check.
     * @return false with @p error "source:line: what" at the first item that fails.
     */
    bool check(const Scenario& scenario, std::string& error) const;

    /**
     * @brief Plays a checked scenario.
     * @return false with @p failure "source:line: what" at the first expectation not met, or at
     * a step whose module could not publish; the run stops there.
     */
    bool run(const Scenario& scenario, std::string& failure);

    /** @brief How many expectations the last run met. */
    std::size_t expectationsMet() const { return mMet; }

private:
    const com_valk::si::modular_protocol::ResourceModel& mModel;
    Output& mOutput;
    TraceLog& mTrace;
    const std::chrono::milliseconds mBound;
    const bool mHostOnly;
    std::size_t mMet = 0;
};

}  // namespace ei::demo

#endif
