/*
 * Sends one request through a short-lived EIClient and derives its outcome from the trace lines
 * written meanwhile. callProblem() comes first and checks a set-item's names against the model
 * without using the bus. callOutcome() installs the trace catcher, builds the client inside its
 * lifetime, sends, and then searches the caught lines for an error. runCall() adds the send
 * time-out, the printed result line and the exit status around that.
 */
#include "Call.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "BusReport.h"
#include "ei/EIClient.h"
#include "hof/hof_trace.h"
#include "resource_model/Mri.h"
#include "zin/zin_server.h"

namespace ei::bustool {
namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::modular_protocol::TARGET_WEF;
using com_valk::si::ruv::EIClient;

/** The trace lines written while it lives, each also on standard error; the old sink after. */
class CaughtTrace {
public:
    // The sink is given this object's address, so the object must stay where it is until the
    // destructor takes the sink away.
    CaughtTrace() { hof_trc_set_sink(&CaughtTrace::take, this); }
    ~CaughtTrace() { hof_trc_set_sink(nullptr, nullptr); }
    // A copy's destructor would remove the sink while the first object was still catching.
    CaughtTrace(const CaughtTrace&) = delete;
    CaughtTrace& operator=(const CaughtTrace&) = delete;

    // Returns a copy made under the lock, so the result stays valid after this object is gone.
    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    // Static because the sink is a plain function; the object comes back through the user pointer
    // given at registration. The lock covers only the list, not the write to standard error.
    static void take(void* user, const char*, int, const char*, const char*, const char* message) {
        auto& self = *static_cast<CaughtTrace*>(user);
        std::cerr << ("ei-bus: " + std::string(message) + '\n') << std::flush;  // one write
        const std::lock_guard<std::mutex> lock(self.mMutex);
        self.mLines.emplace_back(message);
    }

    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

/** The first segment of @p path or the item that @p model does not define; empty: none. */
std::string undefinedName(const ResourceModel& model, const std::string& path,
                          const std::string& item) {
    // Looks a segment up by name alone, wherever it stands in the path.
    const auto hasSegment = [&](const std::string& name) {
        for (const auto& segment : model.segments()) {
            if (segment.name == name) {
                return true;
            }
        }
        return false;
    };
    // Walks the path slash by slash: "engine/boiler" gives "engine" (start 0, slash 6), then
    // "boiler" from start 7. For the last segment find() yields npos, and the huge length is cut
    // to the rest of the string. An empty path or a trailing slash gives an empty segment, which
    // is looked up like the others.
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash - start);
        if (!hasSegment(segment)) {
            return "the model defines no segment '" + segment + "' (in the path '" + path + "')";
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    for (const auto& defined : model.items()) {
        if (defined.name == item) {
            return "";
        }
    }
    return "the model defines no item '" + item + "'";
}

/** The request as the command line named it: "set-item engine/boiler setpoint 85". */
std::string requestText(const BusOptions& options) {
    switch (options.request) {
        case Request::START_CONFIGURATION:
            return "start-configuration";
        case Request::STOP_CONFIGURATION:
            return "stop-configuration";
        case Request::SET_ENGINE_STATE:
            return "set-engine-state " + std::to_string(options.engineState);
        case Request::SET_ITEM:
            break;
    }
    std::string text = "set-item " + options.path + ' ' + options.item;
    for (const std::int32_t value : options.values) {
        text += ' ' + std::to_string(value);
    }
    return text;
}

void send(EIClient& client, const BusOptions& options) {
    switch (options.request) {
        case Request::START_CONFIGURATION:
            client.startConfiguration();
            return;
        case Request::STOP_CONFIGURATION:
            client.stopConfiguration();
            return;
        case Request::SET_ENGINE_STATE:
            client.setEngineState(options.engineState);
            return;
        case Request::SET_ITEM:
            // Module 300 selects TARGET_LOR and every other number TARGET_WEF.
            client.setInformationItem(
                Mri(options.module == 300 ? TARGET_LOR : TARGET_WEF, options.path), options.item,
                std::vector<int>(options.values.begin(), options.values.end()));
            return;
    }
}

/**
 * What a failure's trace line ("LOR: ERROR setEngineState reply [51]") says: "refused: 51" for
 * the module's reply, "failed: e08 ZIN_E_NO_SUCH_SERVER" for the bus's result, or the line.
 */
std::string outcomeOf(const std::string& line) {
    // The last brackets are taken, since the text before them may hold brackets too. For "LOR:
    // ERROR setEngineState reply [51]" the code is "51", read as hexadecimal 0x51.
    const std::size_t open = line.rfind('[');
    const std::size_t close = line.rfind(']');
    char* end = nullptr;
    const std::string code =
        open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : "";
    const unsigned long result = std::strtoul(code.c_str(), &end, 16);
    // An empty code needs its own test because strtoul() gives 0 for it with end on the
    // terminator, just like a fully read number. A leftover character means the brackets held no
    // number, and the upper bound keeps the cast below to 32 bits.
    if (code.empty() || *end != '\0' || result > 0xffffffffUL) {
        return "failed: " + line;  // a failure without a result: too many values, say
    }
    const char* const name = ei::tools::resultName(static_cast<zin_result>(result));
    // A reply whose code has a bus name still counts as a failure of the bus, so only an unnamed
    // code is reported as the module's refusal.
    if (line.find(" reply [") != std::string::npos && name == nullptr) {
        return "refused: " + code;
    }
    return "failed: " + code + (name != nullptr ? std::string(" ") + name : std::string());
}

}  // namespace

std::string callProblem(const BusOptions& options, const ResourceModel& model) {
    // Other commands and requests name nothing from the model, so they pass without a look at it.
    return options.command == Command::CALL && options.request == Request::SET_ITEM
               ? undefinedName(model, options.path, options.item)
               : std::string();
}

std::string callOutcome(const BusOptions& options) {
    // Only raises the level: a more talkative setting is kept, and the raised level stays after
    // the call.
    if (hof_trc_get_level() < 1) {
        hof_trc_set_level(1);  // a failure is known only by its level-1 line
    }
    std::vector<std::string> lines;
    {
        // The nesting sets the order: the client is destroyed first, so lines traced during its
        // teardown are caught too, and the lines are copied out before the sink goes.
        const CaughtTrace trace;
        {
            EIClient client(0, options.module);
            send(client, options);
        }
        lines = trace.lines();
    }
    // The first error line decides the outcome; later ones are seen only on standard error.
    for (const std::string& line : lines) {
        if (line.find("ERROR") != std::string::npos) {
            return outcomeOf(line);
        }
    }
    return "done";
}

int runCall(const BusOptions& options) {
    // Set before the client exists, so that it holds for the whole request. Without the option the
    // bus keeps its default.
    if (options.timeoutMs && zin_set_send_timeout(*options.timeoutMs) != ZIN_NO_ERROR) {
        std::cerr << "ei-bus: call: --timeout: the bus did not take " << *options.timeoutMs
                  << " ms\n";
        return EXIT_BAD_USAGE;
    }
    const std::string what = std::string(moduleName(options.module)) + ' ' + requestText(options);
    const std::string outcome = callOutcome(options);
    // The flush makes a failed write show in the stream's state, which the last return tests: a
    // request that succeeded still ends in EXIT_FAILED when its result could not be printed.
    std::cout << what << ": " << outcome << std::endl;
    if (outcome != "done") {
        return EXIT_FAILED;
    }
    return std::cout ? EXIT_OK : EXIT_FAILED;
}

}  // namespace ei::bustool
