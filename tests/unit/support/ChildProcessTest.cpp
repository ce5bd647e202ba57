// The tests' own child process, with /bin/sh as the child: how an end is told, what is read of
// the output and when, the environment and streams the child gets, and that none is left behind.
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ei_test/ChildProcess.h"
#include "ei_test/ScopedEnvironment.h"
#include "ei_test/TestNames.h"

namespace ei::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Caps waits that should end on an event, so a passing run does not sit it out. It has to stay
// well under the 60 seconds the scripts sleep: a wait that wrongly hung on such a sleep then runs
// out and fails the test.
constexpr auto BOUND = std::chrono::milliseconds(10000);

// The script goes to sh as the single argument of -c, so pipes, redirections and $$ in it are the
// shell's work. The process under test is the shell itself, or what the script puts in its place
// with exec.
std::unique_ptr<ChildProcess> shell(const std::string& script, ChildOptions options = {}) {
    return startProgram("/bin/sh", {"-c", script}, std::move(options));
}

// Accepts whatever line it is offered, so waitForLine(any, ...) returns the next one not yet
// offered.
bool any(const std::string&) {
    return true;
}

/** A way for the child to end, and how the test is told of it. */
struct Ending {
    const char* name;
    const char* script;
    ExitStatus status;
};

class AChildThatEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(AChildThatEnds, IsToldByItsExitStatusOrTheSignalThatEndedIt) {
    const auto child = shell(GetParam().script);
    EXPECT_EQ(child->waitForExit(BOUND), GetParam().status) << child->output();
    EXPECT_FALSE(child->signal(SIGTERM));  // reaped: no pid of it is left to signal
}

// 143 is 128 + 15, what a shell reports for a command that SIGTERM (15) ended. $$ is the shell's
// own pid, so the kill scripts end the child itself and it gets no chance to exit with a status.
INSTANTIATE_TEST_SUITE_P(Ways, AChildThatEnds,
                         ::testing::Values(Ending{"exit_0", "exit 0", exitedWith(0)},
                                           // The shell's status for SIGTERM, told apart from it.
                                           Ending{"exit_143", "exit 143", exitedWith(143)},
                                           Ending{"SIGTERM", "kill -TERM $$", killedBy(SIGTERM)},
                                           Ending{"SIGKILL", "kill -KILL $$", killedBy(SIGKILL)}),
                         NameMember());

// The first wait passes over "one" to reach "two", and the second goes on after that, so a line
// passed over is not offered again. "two" is written to standard error: with the default options
// both streams are expected in one output, in the order written. "last" has no newline and must
// still count as a line.
TEST(AChildsOutput, IsReadAsTextAndAsLinesWithEachLineOfferedOnce) {
    const auto child = shell("echo one; echo two >&2; echo three; printf last");
    const auto startsWithT = [](const std::string& line) { return line.rfind('t', 0) == 0; };
    EXPECT_EQ(child->waitForLine(startsWithT, BOUND), "two");
    EXPECT_EQ(child->waitForLine(startsWithT, BOUND), "three");
    ASSERT_EQ(child->waitForExit(BOUND), exitedWith(0));
    EXPECT_EQ(child->output(), "one\ntwo\nthree\nlast");
    EXPECT_THAT(child->lines(), ElementsAre("one", "two", "three", "last"));
    EXPECT_EQ(child->waitForLine(any, BOUND), "last");
    // The output has ended: nothing more comes, and neither wait lasts for its bound.
    EXPECT_EQ(child->waitForLine(any, BOUND), std::nullopt);
    EXPECT_FALSE(child->waitForOutput("more", BOUND));
    // The search covers the whole output, not just what waitForLine() has left, so text offered
    // long ago still matches, even across a newline.
    EXPECT_TRUE(child->waitForOutput("two\nthree", BOUND));
}

TEST(AChildThatWritesMoreThanAPipeHolds, EndsWithAllThatItWroteRead) {
    // 1048576 bytes are 1 MiB, while a Linux pipe holds 64 KiB by default. Unless the output is
    // read during the wait for the exit, the child blocks in its write and never ends.
    const auto child = shell("head -c 1048576 /dev/zero | tr '\\0' x");
    ASSERT_EQ(child->waitForExit(BOUND), exitedWith(0));
    EXPECT_EQ(child->output(), std::string(1048576, 'x'));
}

TEST(AChildWhoseOwnChildKeepsItsOutput, IsSeenToEndWhenItEnds) {
    // The sleep inherits the shell's output and holds it open after the shell has exited with 5.
    // The end must therefore be learned from the process, not from the end of its output. $! is
    // the sleep's pid, printed so that the test can kill it.
    const auto child = shell("sleep 60 & echo $!; exit 5");
    const auto status = child->waitForExit(BOUND);
    // An ASSERT, since the next line takes the first element: with no line read there is no pid to
    // kill.
    ASSERT_FALSE(child->lines().empty());
    ::kill(static_cast<pid_t>(std::stol(child->lines()[0])), SIGKILL);  // the orphaned sleep
    EXPECT_EQ(status, exitedWith(5));
}

TEST(AChildThatClosesItsOutputAndRunsOn, IsWaitedForNoLongerThanTheBound) {
    // An exec with only redirections closes the shell's own two streams; the second one turns the
    // shell into the sleep under the same pid. The output has then ended while the child runs on,
    // and the short wait below must not take the one for the other.
    const auto child = shell("exec >&- 2>&-; exec sleep 60");
    EXPECT_FALSE(child->waitForOutput("anything", BOUND));
    EXPECT_EQ(child->waitForExit(std::chrono::milliseconds(100)), std::nullopt);
}

TEST(AChildStillRunning, IsEndedAndReapedWithItsOwner) {
    pid_t pid = -1;
    {
        // exec keeps the pid, so the number printed by the shell is that of the sleep. The inner
        // scope destroys the child's owner before the pid is probed.
        const auto child = shell("echo $$; exec sleep 60");
        const auto line = child->waitForLine(any, BOUND);
        ASSERT_TRUE(line);
        pid = static_cast<pid_t>(std::stol(*line));
    }
    // Gone and reaped: a zombie would still take the signal.
    EXPECT_EQ(::kill(pid, 0), -1);
    // ESRCH says that there is no such process; EPERM would mean that one exists but may not be
    // signalled.
    EXPECT_EQ(errno, ESRCH);
}

/** Options of the child's environment, and what its environment then holds and lacks. */
struct Environment {
    const char* name;
    ChildOptions options;
    // Whole NAME=value lines, compared exactly.
    std::vector<std::string> holds;
    // Names alone: the test adds the "=", so a longer name that merely begins the same does not
    // count.
    std::vector<std::string> lacks;
};

// The flag takes away inherited settings, not those in the changes: below, ZIN_BUS_USER is given
// and stays, while the ZIN_BUS_URL of this process goes.
ChildOptions withoutBusSettings(std::map<std::string, std::string> changes) {
    ChildOptions options = ChildOptions::withEnvironment(std::move(changes));
    options.withoutBusSettings = true;
    return options;
}

class AChildsEnvironment : public ::testing::TestWithParam<Environment> {};

TEST_P(AChildsEnvironment, IsThisProcessesChangedAsItsOptionsSay) {
    // Both variables must be set before runToEnd(), as the child inherits what this process has
    // when it starts.
    const ScopedEnvironment bus("ZIN_BUS_URL", "nats://127.0.0.1:1");
    const ScopedEnvironment own("EI_TEST_CHILD_VARIABLE", "inherited");
    const Finished run = runToEnd({"/usr/bin/env"}, GetParam().options, BOUND);
    ASSERT_EQ(run.status, exitedWith(0)) << run.output;
    std::istringstream in(run.output);
    std::vector<std::string> variables;
    for (std::string line; std::getline(in, line);) {
        variables.push_back(line);
    }
    for (const std::string& variable : GetParam().holds) {
        EXPECT_THAT(variables, Contains(variable));
    }
    for (const std::string& name : GetParam().lacks) {
        EXPECT_THAT(variables, Not(Contains(StartsWith(name + "="))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, AChildsEnvironment,
    ::testing::Values(Environment{"inherited",
                                  {},
                                  {"ZIN_BUS_URL=nats://127.0.0.1:1",
                                   "EI_TEST_CHILD_VARIABLE=inherited"},
                                  {}},
                      Environment{"changed_and_unset",
                                  ChildOptions::withEnvironment({{"EI_TEST_CHILD_VARIABLE", ""},
                                                                 {"EI_TEST_CHILD_OTHER", "given"}}),
                                  {"ZIN_BUS_URL=nats://127.0.0.1:1", "EI_TEST_CHILD_OTHER=given"},
                                  {"EI_TEST_CHILD_VARIABLE"}},
                      Environment{"without_bus_settings",
                                  withoutBusSettings({{"ZIN_BUS_USER", "given"}}),
                                  {"ZIN_BUS_USER=given", "EI_TEST_CHILD_VARIABLE=inherited"},
                                  {"ZIN_BUS_URL"}}),
    NameMember());

TEST(AChildsInputPipe, CarriesWhatTheTestWritesUntilItIsClosed) {
    ChildOptions options;
    options.inputPipe = true;
    // read fails at the end of the input, which ends the loop, so "end" shows that closeInput()
    // reached the child. Waiting for "got one" before closing shows that a line gets through while
    // the pipe is still open.
    const auto child = shell("while read -r line; do echo \"got $line\"; done; echo end", options);
    ASSERT_TRUE(child->writeLine("one"));
    EXPECT_EQ(child->waitForLine(any, BOUND), "got one");
    child->closeInput();
    EXPECT_EQ(child->waitForExit(BOUND), exitedWith(0));
    EXPECT_THAT(child->lines(), ElementsAre("got one", "end"));
    EXPECT_FALSE(child->writeLine("two"));
}

TEST(AChildWithoutAnInputPipe, ReadsTheEndOfItsInputAtOnce) {
    // cat returns only at the end of its input. Had the child been given the test's own input, it
    // could sit there waiting for a terminal.
    const auto child = shell("cat; echo end");
    EXPECT_FALSE(child->writeLine("not read"));
    EXPECT_EQ(child->waitForExit(BOUND), exitedWith(0));
    EXPECT_EQ(child->output(), "end\n");
}

TEST(AChildsStandardError, IsAppendedToItsFileApartFromItsOutput) {
    const std::string path =
        ::testing::TempDir() + "child-stderr-" + std::to_string(::getpid()) + ".txt";
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the child opens it. A file truncated instead of appended to would lose it.
    std::ofstream(path) << "before\n";
    ChildOptions options;
    options.errors = ChildOptions::Errors::ToFile;
    options.errorFile = path;
    const Finished run = runToEnd({"/bin/sh", "-c", "echo out; echo err >&2"}, options, BOUND);
    EXPECT_EQ(run.status, exitedWith(0));
    EXPECT_EQ(run.output, "out\n");
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "before\nerr\n");
    std::remove(path.c_str());
}

// A failed start is told by started() and error(), not by an exception or a made-up exit status.
// runToEnd() hands the same reason back as the output, so a test that prints run.output on failure
// shows it.
TEST(AProgramThatCannotStart, SaysWhyAndHasNoEnd) {
    ChildProcess child({"/no/such/program"});
    EXPECT_FALSE(child.started());
    EXPECT_THAT(child.error(), HasSubstr("/no/such/program: cannot be started: "));
    EXPECT_EQ(child.waitForExit(BOUND), std::nullopt);
    EXPECT_FALSE(child.signal(SIGTERM));
    const Finished run = runToEnd({"/no/such/program"}, {}, BOUND);
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_EQ(run.output, child.error());
}

}  // namespace
}  // namespace ei::test
