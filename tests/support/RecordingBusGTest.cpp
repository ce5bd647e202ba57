// In a GoogleTest program a misuse of the recording bus fails the running test, which goes on.
#include <gtest/gtest.h>

#include "ei_test/RecordingBus.h"

namespace ei::test {
namespace {

void failTheTest(const std::string& what) {
    ADD_FAILURE() << "RecordingBus misused: " << what;
}

/** Installs the report before main() runs, so that no test can misuse the bus unheard. */
struct InstallReport {
    InstallReport() { setMisuseReport(&failTheTest); }
};
const InstallReport gInstalled;

}  // namespace
}  // namespace ei::test
