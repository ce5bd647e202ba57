#include "valk/lang/DbC.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace valk::lang {

namespace {

bool enabledByEnvironment() {
    const char* const value = std::getenv("VALK_DBC");
    if (value == nullptr) {
        return true;
    }
    return std::strcmp(value, "0") != 0 && std::strcmp(value, "off") != 0 &&
           std::strcmp(value, "false") != 0;
}

std::atomic<bool>& contractSwitch() {
    static std::atomic<bool> on{enabledByEnvironment()};
    return on;
}

/** Reads the environment while the library loads, so a later setenv() cannot change the start. */
struct SampleAtLoad {
    SampleAtLoad() { static_cast<void>(contractSwitch()); }
} const sampleAtLoad;

}  // namespace

DbC::DbC() : enabled(isEnabled()) {}

void DbC::setEnabled(bool on) {
    contractSwitch().store(on, std::memory_order_relaxed);
}

bool DbC::isEnabled() {
    return contractSwitch().load(std::memory_order_relaxed);
}

}  // namespace valk::lang
