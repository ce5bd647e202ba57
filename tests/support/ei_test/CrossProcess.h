// What the tests across processes share: the module process, the model both sides load, a host
// in this process, and passwords made for one test.
#ifndef EI_TESTS_NATS_CROSS_PROCESS_H
#define EI_TESTS_NATS_CROSS_PROCESS_H

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "ei_test/ChildProcess.h"
#include "ei_test/HostFixture.h"

namespace ei::test {

/** How long a test waits for what another process or a server does. */
constexpr auto PROCESS_BOUND = std::chrono::milliseconds(10000);

/** The certificates of make-tls.sh, made in @p dir; false (with a test failure) when not. */
bool makeCertificates(const std::string& dir);

/** The bus settings of a process: ZIN_BUS_* names and their values. */
using BusSettings = std::map<std::string, std::string>;

/**
 * Sets this process's bus settings: only before its first bus call, which chooses the
 * transport from them. Tests across processes each start in a process of their own (CTest).
 */
void useBus(const BusSettings& settings);

/** The model of the host tests, written into the test's directory for the module process. */
std::string modelFile();

/** ei_test_module playing one module on the bus of @p settings (see ModuleProcess.cpp). */
class ModuleProcess {
public:
    ModuleProcess(std::uint16_t serverId, const BusSettings& settings);

    /** Waits until it says "ready": registered on its bus. */
    bool ready();
    /** Runs one command; its publishing result, or -1 without an answer within the bound. */
    long command(const std::string& line);
    /** Sends one command without waiting; done() then waits for its answer. */
    bool send(const std::string& line);
    long done();
    /** Waits for a trace line of its bus that holds @p text. */
    bool traced(const std::string& text);
    /** Everything it wrote, one line each: for a failure's message. */
    std::string output() const;
    ChildProcess& process() { return mProcess; }

private:
    ChildProcess mProcess;
};

/**
 * A loopback port that nothing listens on now, for a server that a test starts later than its
 * clients (the kernel's choice of a free one; another program could take it meanwhile, which
 * the test's server start then reports).
 */
std::string freeLoopbackPort();

/** A password of letters and digits that no one else knows. */
std::string randomPassword();
/** The bcrypt hash of @p password, as a nats-server configuration holds one. */
std::string bcryptHash(const std::string& password);

/** The host model in the translator for a scope; at its end the bus is shut down too. */
class HostModel {
public:
    HostModel();
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    const com_valk::si::modular_protocol::ResourceModel& model() const { return mModel; }

private:
    com_valk::si::modular_protocol::ResourceModel mModel;
};

/** An EIClient of one module in this process, and what its observers heard. */
struct Follower {
    explicit Follower(std::uint16_t serverId);

    Heard heard;
    RecordingStateObserver states{heard};
    RecordingItemObserver items{heard};
    // Last: destroyed first, so that no callback reaches the observers once they are gone.
    std::unique_ptr<com_valk::si::ruv::EIClient> client;
};

/**
 * Has @p module publish the engine state @p state until @p follower hears it, within
 * PROCESS_BOUND: what a module publishes before both ends are connected again reaches no one,
 * and neither end tells the other when it is. Not 9, which a host never hears.
 */
bool hearsItsModule(ModuleProcess& module, const Follower& follower, int state);

}  // namespace ei::test

#endif
