/*
 * Checks that Subjects writes bus addresses as dotted text and that parse reads them back into a
 * Subject. Round trips cover the three kinds, exact strings fix the format, and a table of near
 * misses shows what parse refuses. Most tests share the constant BUS, whose root is zin; one
 * builds a second root to show that buses stay apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "Subjects.h"
#include "ei_test/TestNames.h"

namespace {

using zin::nats::Subject;
using zin::nats::Subjects;

const Subjects BUS;

TEST(ABusSubject, ReadsBackAsTheAddressItWasWrittenFor) {
    Subject subject{};
    ASSERT_TRUE(BUS.parse(BUS.notification(300, 0, 0x6000000Eu).c_str(), subject));
    EXPECT_EQ(subject.kind, Subject::Kind::NOTIFICATION);
    EXPECT_EQ(subject.serverId, 300);
    EXPECT_EQ(subject.serverInstance, 0);
    EXPECT_EQ(subject.command, 0x6000000Eu);

    ASSERT_TRUE(BUS.parse(BUS.request(65535, 7, 302).c_str(), subject));
    EXPECT_EQ(subject.kind, Subject::Kind::REQUEST);
    EXPECT_EQ(subject.serverId, 65535);
    EXPECT_EQ(subject.serverInstance, 7);
    EXPECT_EQ(subject.clientId, 302);

    // The client comes first here, while request takes the server and instance before the client.
    ASSERT_TRUE(BUS.parse(BUS.clientReply(301, 400, 1).c_str(), subject));
    EXPECT_EQ(subject.kind, Subject::Kind::CLIENT_REPLY);
    EXPECT_EQ(subject.clientId, 301);
    EXPECT_EQ(subject.serverId, 400);
    EXPECT_EQ(subject.serverInstance, 1);
}

TEST(ABusSubject, OfAnotherRootIsNotOneOfThisBuses) {
    const Subjects rig("rig-2");
    Subject subject{};
    EXPECT_EQ(rig.notification(300, 0, 1), "rig-2.n.300.0.00000001");
    EXPECT_FALSE(BUS.parse(rig.notification(300, 0, 1).c_str(), subject));
    // The same text is accepted under its own root, so the refusal above is due to the root and
    // not to the shape.
    EXPECT_TRUE(rig.parse(rig.notification(300, 0, 1).c_str(), subject));
    EXPECT_FALSE(Subjects::validRoot(""));
    EXPECT_FALSE(Subjects::validRoot("a.b"));
    EXPECT_FALSE(Subjects::validRoot("a*"));
    // One character more than the 32 that a root may have.
    EXPECT_FALSE(Subjects::validRoot(std::string(33, 'a')));
    EXPECT_TRUE(Subjects::validRoot("Rig_2-b"));
}

TEST(ABusSubject, IsWrittenAsTheServersPermissionsExpectIt) {
    // The command is written as eight lower-case hex digits, padded with zeros: 0x1 becomes
    // 00000001 and 0xABCDEF09 ends in abcdef09.
    EXPECT_EQ(BUS.notification(300, 0, 0x60000003u), "zin.n.300.0.60000003");
    EXPECT_EQ(BUS.notification(0, 65535, 0xABCDEF09u), "zin.n.0.65535.abcdef09");
    // Written into a kept string, a subject replaces all of a longer one before it.
    std::string kept = Subjects("a-much-longer-root").notification(65535, 65535, 0xFFFFFFFFu);
    BUS.notification(kept, 7, 10, 0x1u);
    EXPECT_EQ(kept, "zin.n.7.10.00000001");
    EXPECT_EQ(BUS.notificationWildcard(300, 0), "zin.n.300.0.*");
    EXPECT_EQ(BUS.requestWildcard(400, 2), "zin.r.400.2.*");
    EXPECT_EQ(BUS.clientReplyWildcard(301), "zin.c.301.*.*");
}

class ASubjectOfAnotherShape : public ::testing::TestWithParam<const char*> {};

TEST_P(ASubjectOfAnotherShape, IsNoneOfTheBuses) {
    Subject subject{};
    // A value that no row contains, so that a parse which fills in fields before it refuses the
    // text is caught.
    subject.serverId = 9;
    EXPECT_FALSE(BUS.parse(GetParam(), subject));
    EXPECT_EQ(subject.serverId, 9);  // untouched
}

// Each number has one accepted spelling, so 0300, an upper-case E and a seven-digit command are
// refused. So are ids past 16 bits (65536, 99999), empty tokens, and a wildcard in place of a
// client id.
INSTANTIATE_TEST_SUITE_P(Table, ASubjectOfAnotherShape,
                         ::testing::Values("", "zin", "zin.n.300.0", "zin.n.300.0.60000003.x",
                                           "zin.x.300.0.1", "zan.n.300.0.60000003",
                                           "zin.nn.300.0.60000003", "zin.n.0300.0.60000003",
                                           "zin.n.65536.0.60000003", "zin.n.-1.0.60000003",
                                           "zin.n.300.0.6000000E", "zin.n.300.0.6000000",
                                           "zin.n.300..60000003", "zin.r.300.0.*",
                                           "zin.r.300.0.99999", "zin.c.301.400.", "_INBOX.abc.1"),
                         ei::test::PrintedName());

}  // namespace
