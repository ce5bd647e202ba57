// The guide's way to see failures: a refused request is not thrown or returned but written to the
// trace, at level 1 (the default). A host that wants the lines installs a sink of its own.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OwnModules.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "hof/hof_trace.h"
#include "resource_model/ResourceModelZINTranslator.h"

using namespace com_valk::si;

// [guide]
/** Keeps every trace line's message; the sink may be called on any thread. */
class TraceLines {
public:
    static void sink(void* user, const char*, int, const char*, const char*, const char* message) {
        auto* const self = static_cast<TraceLines*>(user);
        const std::lock_guard<std::mutex> lock(self->mMutex);
        self->mLines.emplace_back(message);
    }
    bool saw(const std::string& message) {
        const std::lock_guard<std::mutex> lock(mMutex);
        for (const std::string& line : mLines) {
            if (line == message) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
};

int run(const modular_protocol::ResourceModel& model) {
    TraceLines lines;
    hof_trc_set_level(1);  // errors, request entries, markers
    hof_trc_set_sink(&TraceLines::sink, &lines);
    ei::sim::ControlModule wef(ruv::WEF_SERVER_ID, 0, model);
    wef.planReplies({ei::sim::ReplyPlan{0x53}});  // the module refuses the next request
    {
        ruv::EIClient client(0, ruv::WEF_SERVER_ID);
        client.setEngineState(7);  // returns when the reply has come
    }
    hof_trc_set_sink(nullptr, nullptr);  // back to standard error
    return lines.saw("ERROR setEngineState reply [53]") ? 0 : 1;
}
// [/guide]

int main() {
    if (besideAnotherBus("SeeingFailures")) {  // it serves its own module: see OwnModules.h
        return 2;
    }
    std::istringstream text(
        "segment 2 WEF\nsegment 20 pump\nitem 6 pressure\n"
        "entry WEF pump pressure 3\n");
    modular_protocol::ResourceModel model;
    std::string error;
    if (!modular_protocol::ResourceModel::parse(text, model, error)) {
        return 2;
    }
    modular_protocol::ResourceModelZINTranslator::load(model);
    return run(model);
}
