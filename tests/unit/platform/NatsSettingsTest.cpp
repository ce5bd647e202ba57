/*
 * Checks how readSettings turns the ZIN_BUS_ variables into NatsSettings, without touching the
 * process's own environment. Each test fills the one map behind fakeEnvironment and hands fromFake
 * to readSettings as its look-up, so the map must be set before the call. A table covers accepted
 * and refused combinations and searches both the message and the server list for a leaked secret.
 * Two further tests check which inbox prefix is chosen and how a cluster's URLs are split.
 */
#include <gtest/gtest.h>

#include "ei_test/TestNames.h"

#include <cstdio>
#include <map>
#include <string>

#include "NatsSettings.h"

namespace {

using zin::nats::NatsSettings;
using zin::nats::readSettings;

/** The environment that a case reads: a map instead of the process's own. */
std::map<std::string, std::string>& fakeEnvironment() {
    // Built on first use and kept until the program ends, so a test would see what an earlier one
    // left here. That is why the tests assign a whole new map before they read.
    static std::map<std::string, std::string> values;
    return values;
}

// A variable that is not in the map reads as an empty string, so a case cannot tell an unset
// variable from one set to nothing.
std::string fromFake(const char* name) {
    const auto found = fakeEnvironment().find(name);
    return found == fakeEnvironment().end() ? std::string() : found->second;
}

// One row of the table. A refusal is matched by a fragment of its message, so a row can pin down
// the variable, the server's number or the allowed range without repeating the whole text.
struct SettingsCase {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* error;  // null: accepted
};

// The row credential_in_url spells this same text out inside its URL. Change both together, or the
// search for a leak in that row can no longer find anything.
const char* const SECRET = "s3cr3t-value";

const SettingsCase CASES[] = {
    {"unset_is_the_in_process_bus", {}, nullptr},
    {"one_server", {{"ZIN_BUS_URL", "nats://127.0.0.1:4222"}}, nullptr},
    {"a_cluster_with_spaces",
     {{"ZIN_BUS_URL", "nats://a:1, tls://b:2 ,nats://[::1]:3,nats://c"}},
     nullptr},
    {"user_and_password",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_USER", "lor"}, {"ZIN_BUS_PASSWORD", SECRET}},
     nullptr},
    {"other_scheme", {{"ZIN_BUS_URL", "http://h:1"}}, "ZIN_BUS_URL: server 1: a server URL starts"},
    {"credential_in_url",
     {{"ZIN_BUS_URL", "nats://h:1,nats://lor:s3cr3t-value@h:2"}},
     "ZIN_BUS_URL: server 2: a server URL holds no user or password"},
    {"port_out_of_range", {{"ZIN_BUS_URL", "nats://h:65536"}}, "port is 1 to 65535"},
    {"port_not_a_number", {{"ZIN_BUS_URL", "nats://h:x"}}, "port is 1 to 65535"},
    {"empty_member", {{"ZIN_BUS_URL", "nats://h:1,,nats://h:2"}}, "server 2: a server URL starts"},
    {"path", {{"ZIN_BUS_URL", "nats://h:1/x"}}, "scheme://host or scheme://host:port"},
    {"control_character", {{"ZIN_BUS_URL", "nats://h:1\n"}}, "control character"},
    {"user_without_password",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_USER", "lor"}},
     "ZIN_BUS_USER and ZIN_BUS_PASSWORD: give both or neither"},
    {"two_ways_to_log_in",
     {{"ZIN_BUS_URL", "nats://h:1"},
      {"ZIN_BUS_USER", "lor"},
      {"ZIN_BUS_PASSWORD", SECRET},
      {"ZIN_BUS_TOKEN", SECRET}},
     "give one way to log in"},
    {"missing_ca_file",
     {{"ZIN_BUS_URL", "tls://h:1"}, {"ZIN_BUS_CA", "/nonexistent/ca.pem"}},
     "ZIN_BUS_CA: cannot read /nonexistent/ca.pem"},
    {"root", {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_ROOT", "rig-2"}}, nullptr},
    {"root_with_a_dot",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_ROOT", "rig.2"}},
     "ZIN_BUS_ROOT: 1 to 32 letters"},
    {"ping_interval", {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_PING_MS", "250"}}, nullptr},
    {"ping_interval_too_short",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_PING_MS", "99"}},
     "ZIN_BUS_PING_MS: a number of milliseconds from 100 to 60000"},
    {"ping_interval_not_a_number",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_PING_MS", "1s"}},
     "ZIN_BUS_PING_MS: a number of milliseconds from 100 to 60000"},
    {"inbox_prefix",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_INBOX_PREFIX", "_INBOX.host-a"}},
     nullptr},
    {"inbox_prefix_with_a_wildcard",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_INBOX_PREFIX", "_INBOX.*"}},
     "ZIN_BUS_INBOX_PREFIX: up to 128 characters"},
    {"inbox_prefix_with_an_empty_token",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_INBOX_PREFIX", "_INBOX..a"}},
     "ZIN_BUS_INBOX_PREFIX: up to 128 characters"},
    {"inbox_prefix_under_the_root",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_ROOT", "rig"}, {"ZIN_BUS_INBOX_PREFIX", "rig.in"}},
     "ZIN_BUS_INBOX_PREFIX: rig.in is under ZIN_BUS_ROOT"},
    {"default_inbox_prefix_under_the_root",
     {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_ROOT", "_INBOX"}},
     "ZIN_BUS_INBOX_PREFIX: _INBOX is under ZIN_BUS_ROOT"},
    {"cert_without_key",
     {{"ZIN_BUS_URL", "tls://h:1"}, {"ZIN_BUS_CERT", "/dev/null"}},
     "ZIN_BUS_CERT and ZIN_BUS_KEY: give both or neither"},
};

class TheBusSettings : public ::testing::TestWithParam<SettingsCase> {};

// The two searches for the secret at the end run for accepted rows as well as refused ones,
// because a refused URL may have been partly read by then.
TEST_P(TheBusSettings, AreAcceptedOrRefusedWithTheVariableAndNeverTheSecret) {
    fakeEnvironment() = GetParam().environment;
    NatsSettings settings;
    std::string error;
    const bool accepted = readSettings(fromFake, settings, error);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(accepted) << error;
    } else {
        EXPECT_FALSE(accepted);
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    }
    EXPECT_EQ(error.find(SECRET), std::string::npos) << error;
    EXPECT_EQ(settings.serverList().find(SECRET), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, TheBusSettings, ::testing::ValuesIn(CASES), ei::test::NameMember());

// A rig lets each host user subscribe to its own inbox, `_INBOX.<user>.>`: the default is there.
TEST(TheInboxPrefix, IsTheUsersOwnUnlessSetOrTheUserIsNoSubjectToken) {
    // A prefix that is set wins over the user's own. A user with a dot, an @ or a star is still
    // accepted, but falls back to plain _INBOX. The long user would need 7 + 130 = 137 characters.
    const struct {
        std::string user;
        std::string set;
        std::string prefix;
    } cases[] = {
        {"", "", "_INBOX"},
        {"host2", "", "_INBOX.host2"},
        {"host-a_1", "", "_INBOX.host-a_1"},
        {"host2", "_INBOX.shared", "_INBOX.shared"},
        {"a.b", "", "_INBOX"},
        {"host@rig", "", "_INBOX"},
        {"h*", "", "_INBOX"},
        {std::string(130, 'u'), "", "_INBOX"},  // the prefix would pass 128 characters
    };
    for (const auto& c : cases) {
        // The new map also drops the user and password of the round before. An empty prefix stored
        // here reads the same as one that is missing.
        fakeEnvironment() = {{"ZIN_BUS_URL", "nats://h:1"}, {"ZIN_BUS_INBOX_PREFIX", c.set}};
        // Both go in together, since a user without a password is refused and the ASSERT below
        // would end the test.
        if (!c.user.empty()) {
            fakeEnvironment()["ZIN_BUS_USER"] = c.user;
            fakeEnvironment()["ZIN_BUS_PASSWORD"] = SECRET;
        }
        NatsSettings settings;
        std::string error;
        ASSERT_TRUE(readSettings(fromFake, settings, error)) << c.user << ": " << error;
        EXPECT_EQ(settings.inboxPrefix, c.prefix) << "user " << c.user << ", set " << c.set;
    }
}

TEST(TheBusSettingsOfACluster, ListEveryServerAndSayWhetherTlsIsUsed) {
    // The spaces around the first URL must be gone from the entries and from the joined list.
    fakeEnvironment() = {{"ZIN_BUS_URL", " nats://a:1 ,tls://b:2"}};
    NatsSettings settings;
    std::string error;
    ASSERT_TRUE(readSettings(fromFake, settings, error)) << error;
    // Must stop the test on failure, as the next lines index both entries.
    ASSERT_EQ(settings.servers.size(), 2u);
    EXPECT_EQ(settings.servers[0], "nats://a:1");
    EXPECT_EQ(settings.servers[1], "tls://b:2");
    EXPECT_TRUE(settings.secure);
    EXPECT_EQ(settings.serverList(), "nats://a:1,tls://b:2");

    fakeEnvironment() = {{"ZIN_BUS_URL", "nats://a:1"}};
    // Reads into the same object again: secure is still true from the cluster, so this also shows
    // that a new read resets it.
    ASSERT_TRUE(readSettings(fromFake, settings, error)) << error;
    EXPECT_FALSE(settings.secure);
}

}  // namespace
