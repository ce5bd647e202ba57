/*
 * Runs a real nats-server for one test by way of a shell script that starts and stops it in a
 * directory named after the test. The constructor reads the pid, URL and route from files in that
 * directory and keeps an error text if the start failed. A positive pid means there is a server to
 * signal or stop, and kill() and stop() reset it.
 */
#include "ei_test/NatsServer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ei::test {
namespace {

using namespace std::chrono_literals;

/** The script bounds each of its own waits to 10 s; this bounds the script. */
constexpr auto SCRIPT_BOUND = 30s;
constexpr auto GONE_BOUND = 10s;

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

/** Whether @p pid has ended; an ended orphan that nothing reaps stays a zombie, and counts. */
bool gone(pid_t pid) {
    // Signal 0 delivers nothing and just probes the pid.
    if (::kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // Leaves the third field, the process state, in field: "812 (nats-server) Z" ends with "Z". An
    // unreadable file leaves it empty, which counts as still running.
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

bool waitUntilGone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + GONE_BOUND;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);  // polls the condition
    }
    return true;
}

}  // namespace

std::string natsWorkDir() {
    const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test == nullptr ? std::string("no-test")
                                       : std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised tests have slashes in their names, which would nest directories:
    // "All/Bus.Sends/0" becomes "All_Bus.Sends_0".
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const std::string dir = std::string(EI_NATS_TEST_WORK_DIR) + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

NatsServer::NatsServer(const std::string& name, const std::vector<std::string>& options,
                       const std::map<std::string, std::string>& environment)
    : mDir(natsWorkDir() + "/" + name) {
    // A server left running by an earlier run that was cut short goes first.
    runScript({"stop", mDir});
    std::vector<std::string> args{"start", mDir};
    args.insert(args.end(), options.begin(), options.end());
    const Finished started = runScript(args, environment);
    if (started.status != exitedWith(0)) {
        mError = "nats-server.sh start " + mDir + " failed: " + started.output;
        return;
    }
    // The leading zero turns an empty or absent pid file into 0, where std::stol would throw on an
    // empty string; "812" still reads as 812.
    mPid = static_cast<pid_t>(std::stol("0" + firstLine(mDir + "/pid")));
    mUrl = firstLine(mDir + "/url");
    mRoute = firstLine(mDir + "/route");
    // A positive pid is kept even when the URL is bad, so the destructor still stops that process.
    if (mPid <= 0 || (mUrl.rfind("nats://", 0) != 0 && mUrl.rfind("tls://", 0) != 0)) {
        mError = "nats-server.sh left no pid or URL in " + mDir;
        mUrl.clear();
    }
}

NatsServer::~NatsServer() {
    if (mPid > 0) {
        // A process halted by SIGSTOP cannot handle a catchable signal until it continues, so the
        // thaw precedes the stop.
        thaw();
        stop();
    }
}

std::string NatsServer::port() const {
    return mUrl.substr(mUrl.rfind(':') + 1);
}

void NatsServer::kill() {
    if (mPid <= 0) {
        return;
    }
    ::kill(mPid, SIGKILL);
    EXPECT_TRUE(waitUntilGone(mPid)) << "nats-server " << mPid << " outlived SIGKILL";
    mPid = -1;
}

void NatsServer::freeze() {
    if (mPid > 0 && ::kill(mPid, SIGSTOP) == 0) {
        mFrozen = true;
    }
}

void NatsServer::thaw() {
    if (mPid > 0 && mFrozen && ::kill(mPid, SIGCONT) == 0) {
        mFrozen = false;
    }
}

bool NatsServer::stop() {
    if (mPid <= 0) {
        return true;
    }
    const Finished stopped = runScript({"stop", mDir});
    EXPECT_EQ(stopped.status, exitedWith(0)) << stopped.output;
    // Forgotten even if the script failed, so the destructor does not try a second time.
    mPid = -1;
    return stopped.status == exitedWith(0);
}

Finished NatsServer::runScript(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& environment) {
    std::vector<std::string> argv{"/bin/bash", EI_NATS_SERVER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv, ChildOptions::forScript(environment),
                    std::chrono::duration_cast<std::chrono::milliseconds>(SCRIPT_BOUND));
}

}  // namespace ei::test
