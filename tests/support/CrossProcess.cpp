/*
 * Lets a test run a simulated module in a child process while the host side, an EIClient with
 * recording observers, stays in the test's own process. Both ends find the bus through ZIN_BUS_
 * variables: useBus sets them here, and ModuleProcess hands them to its child. The test steers the
 * child by writing command lines and waiting for the matching output line. Separate helpers make
 * certificates, a loopback port, a password and its bcrypt hash.
 */
#include "ei_test/CrossProcess.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "ei_test/NatsServer.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_server.h"

extern char** environ;

namespace ei::test {

using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;

// Replaces the bus settings rather than adding to them: a ZIN_BUS_ variable that settings does not
// name is gone afterwards. The names are gathered first because unsetenv changes the very array
// the loop walks.
void useBus(const BusSettings& settings) {
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (text.rfind("ZIN_BUS_", 0) == 0) {
            inherited.push_back(text.substr(0, text.find('=')));
        }
    }
    for (const std::string& name : inherited) {
        unsetenv(name.c_str());
    }
    for (const auto& [name, value] : settings) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

bool makeCertificates(const std::string& dir) {
    const Finished script =
        runToEnd({"/bin/bash", EI_MAKE_TLS_SCRIPT, dir}, ChildOptions::forScript(), PROCESS_BOUND);
    EXPECT_EQ(script.status, exitedWith(0))
        << "make-tls.sh " << dir << " failed: " << script.output;
    return script.status == exitedWith(0);
}

std::string modelFile() {
    const std::string path = natsWorkDir() + "/model.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path reaches the child.
    std::ofstream(path) << hostModelText();
    return path;
}

ModuleProcess::ModuleProcess(std::uint16_t serverId, const BusSettings& settings)
    : mProcess({EI_TEST_MODULE_PROGRAM, std::to_string(serverId), modelFile()}, [&] {
        ChildOptions options;
        options.environment = settings;
        options.environment["HOF_TRACE_LEVEL"] = "1";
        options.withoutBusSettings = true;  // only the bus of settings
        options.errors = ChildOptions::Errors::ToFile;
        options.errorFile = natsWorkDir() + "/module-" + std::to_string(serverId) + ".stderr";
        options.inputPipe = true;
        return options;
    }()) {}

bool ModuleProcess::ready() {
    const auto line = mProcess.waitForLine(
        [](const std::string& text) { return text == "ready" || text == "not registered"; },
        PROCESS_BOUND);
    return line.has_value() && *line == "ready";
}

long ModuleProcess::command(const std::string& line) {
    return send(line) ? done() : -1;
}

bool ModuleProcess::send(const std::string& line) {
    return mProcess.writeLine(line);
}

// The answer does not name its command, so answers can be matched to commands by order alone.
// "done 1f" gives 31; a refused command or a timeout gives -1.
long ModuleProcess::done() {
    const auto done = mProcess.waitForLine(
        [](const std::string& text) {
            return text.rfind("done ", 0) == 0 || text.rfind("unknown command", 0) == 0;
        },
        PROCESS_BOUND);
    if (!done || done->rfind("done ", 0) != 0) {
        return -1;
    }
    return std::stol(done->substr(5), nullptr, 16);
}

bool ModuleProcess::traced(const std::string& text) {
    const auto holds = [&text](const std::string& line) {
        return line.rfind("trace ", 0) == 0 && line.find(text) != std::string::npos;
    };
    // The trace may have been written before the caller asked, so lines already received are
    // searched before waiting for new ones.
    for (const std::string& line : mProcess.lines()) {
        if (holds(line)) {
            return true;
        }
    }
    return mProcess.waitForLine(holds, PROCESS_BOUND).has_value();
}

std::string ModuleProcess::output() const {
    std::string text;
    for (const std::string& line : mProcess.lines()) {
        text += "  " + line + "\n";
    }
    return text;
}

std::string freeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(socket, 0) << "no socket for a free port";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0 here, which makes the kernel pick a free one; getsockname
    // then reads back its number.
    const bool bound = socket >= 0 &&
                       ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (socket >= 0) {
        ::close(socket);
    }
    EXPECT_TRUE(bound) << "no free loopback port";
    return std::to_string(ntohs(address.sin_port));
}

std::string randomPassword() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    // Both ends of the range are included. sizeof counts the closing NUL, so 62 characters give
    // 63, and 63 - 2 = 61 is the last valid index.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string password;
    for (int i = 0; i < 24; ++i) {
        password += alphabet[pick(device)];
    }
    return password;
}

std::string bcryptHash(const std::string& password) {
    // The cheapest cost bcrypt has: a test's hash needs no strength, and each login checks it.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    if (crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt) == nullptr) {
        ADD_FAILURE() << "crypt_gensalt_rn cannot make a bcrypt salt";
        return {};
    }
    // On the heap because crypt_data is tens of kilobytes; make_unique also zeroes it, as crypt_r
    // expects before its first use.
    auto data = std::make_unique<crypt_data>();
    const char* const hash = crypt_r(password.c_str(), salt, data.get());
    // crypt_r may report a failure with a string beginning with '*' instead of null, so the first
    // character is checked too.
    if (hash == nullptr || hash[0] != '$') {
        ADD_FAILURE() << "crypt_r cannot make a bcrypt hash";
        return {};
    }
    return hash;
}

HostModel::HostModel() {
    std::istringstream in(hostModelText());
    std::string error;
    EXPECT_TRUE(ResourceModel::parse(in, mModel, error)) << error;
    ResourceModelZINTranslator::load(mModel);
}

HostModel::~HostModel() {
    zin_bus_shutdown();
    ResourceModelZINTranslator::unload();
}

Follower::Follower(std::uint16_t serverId)
    : client(std::make_unique<com_valk::si::ruv::EIClient>(0, serverId)) {
    client->attachStateObserver(states);
    client->attachInformationObserver(items);
}

}  // namespace ei::test

namespace ei::test {

// Publishes the state repeatedly, so that a publication lost before the follower's subscription is
// in place does not decide the result. The same text serves twice: "state 3" is the module's
// command and also the line the observer records. The follower may therefore hold several equal
// events afterwards.
bool hearsItsModule(ModuleProcess& module, const Follower& follower, int state) {
    const std::string event = "state " + std::to_string(state);
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_BOUND;
    while (std::chrono::steady_clock::now() < deadline) {
        if (module.command(event) != 0) {
            return false;
        }
        if (follower.heard.waitUntil(
                [&](const std::vector<std::string>& events) {
                    return !events.empty() && events.back() == event;
                },
                std::chrono::milliseconds(200))) {
            return true;
        }
    }
    return false;
}

}  // namespace ei::test
