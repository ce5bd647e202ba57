// A server's directory outlives its server: once a server is killed, the pid in its directory may
// belong to any process by the time a server of the same name starts there (a later run, pids
// reused). Starting that server must end only a server of that directory.
#include <gmock/gmock.h>

#include <filesystem>

#include "ei_test/ChildProcess.h"
#include "ei_test/NatsServer.h"

namespace ei::test {
namespace {

using namespace std::chrono_literals;

TEST(AServerDirectoryThatAKilledServerLeft, KeepsItsOldPidFromEndingTheProcessThatHasItNow) {
    const std::string dir = natsWorkDir() + "/server";
    std::filesystem::create_directories(dir);
    // The process that has the killed server's pid now: it writes its pid where the server's was
    // and echoes its input until it ends.
    ChildOptions options;
    options.inputPipe = true;
    const auto bystander = startProgram(
        "/bin/sh", {"-c", "echo $$ > '" + dir + "/pid' && echo ready && exec cat"}, options);
    ASSERT_TRUE(bystander->waitForOutput("ready", 5s)) << bystander->output();

    const NatsServer next("server", {});
    ASSERT_TRUE(next.started()) << next.error();
    // Still there: it echoes a line.
    EXPECT_TRUE(bystander->writeLine("still here") && bystander->waitForOutput("still here", 5s))
        << "ended by the start of a server";
}

}  // namespace
}  // namespace ei::test
