// The capture file of ei-bus record and replay: what is written reads back exactly, and a capture
// that is cut short or damaged is read up to the damage, which is named by message and byte.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "ei_test/TestNames.h"

namespace ei::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks that captures survive a round trip and that a reader stops at the first fault with an
// exact reason. One set of four sample messages feeds the tests, either through a real file or as
// an in-memory string of header and records that a test then cuts or overwrites. Each reading test
// calls readHeader() first and next() after it, until next() answers END or DAMAGED. Expected byte
// positions are computed from the sizes that headerBytes() and recordBytes() produce, so a changed
// sample moves them along. The damage table, however, relies on the values of the first two
// samples.
std::vector<CapturedMessage> someMessages() {
    std::vector<CapturedMessage> messages(4);
    messages[0].timeNs = 5;
    messages[0].server = 300;
    messages[0].command = 0x40000078u;
    messages[0].frame = {'Z', 'I', 'N', 1, 2, 3};
    messages[1].timeNs = 5;  // the same time as the one before: times only never go back
    messages[1].kind = CapturedMessage::Kind::REQUEST;
    messages[1].server = 400;
    messages[1].instance = 2;
    messages[1].client = 302;  // an empty frame: a capture keeps what crossed the bus
    messages[2].timeNs = 7000000000ull;
    messages[2].kind = CapturedMessage::Kind::REPLY;
    messages[2].server = 65535;
    messages[2].instance = 65535;
    messages[2].client = 65535;
    messages[2].frame.resize(262165);  // the frame of 65535 signed values
    for (std::size_t i = 0; i < messages[2].frame.size(); ++i) {
        messages[2].frame[i] = static_cast<std::uint8_t>(i * 7);
    }
    messages[3].timeNs = 7000000001ull;
    messages[3].kind = CapturedMessage::Kind::REQUEST_REPLY;
    messages[3].server = 300;
    messages[3].client = 302;
    messages[3].frame = {'Z', 'I', 'N', 1};
    return messages;
}

// Builds the bytes of a capture in memory, header first and then one record per message with
// nothing between them. Tests can therefore find a record's start by adding up the sizes of what
// precedes it.
std::string captureOf(const std::vector<CapturedMessage>& messages) {
    const auto header = headerBytes({CAPTURE_VERSION, 1766545200123456789});
    std::string bytes(header.begin(), header.end());
    for (const CapturedMessage& message : messages) {
        const auto record = recordBytes(message);
        bytes.append(record.begin(), record.end());
    }
    return bytes;
}

// Compares field by field, so that a failure names the field that differs.
void expectSame(const CapturedMessage& read, const CapturedMessage& written) {
    EXPECT_EQ(read.timeNs, written.timeNs);
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.server, written.server);
    EXPECT_EQ(read.instance, written.instance);
    EXPECT_EQ(read.client, written.client);
    EXPECT_EQ(read.command, written.command);
    // EXPECT_TRUE keeps a mismatch from printing the elements of both frames; the size read is
    // shown instead.
    EXPECT_TRUE(read.frame == written.frame) << read.frame.size() << " bytes read";
}

/** A file name of the test's own, removed at the end. */
class TemporaryPath {
public:
    // The process id keeps test processes that run at the same time apart. The file is removed
    // first because create() refuses an existing one, so a leftover under the same name would fail
    // the test.
    TemporaryPath() : mPath(::testing::TempDir() + "capture-" + std::to_string(::getpid())) {
        std::remove(mPath.c_str());
    }
    ~TemporaryPath() { std::remove(mPath.c_str()); }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// Goes through a real file, where the other reading tests use a string. The samples include an
// empty frame, a frame of 262165 bytes, equal times and ids of 65535, so the limits of the fields
// make the round trip too.
TEST(ACapture, ReadsBackExactlyTheMessagesThatTheWriterAppended) {
    const TemporaryPath file;
    const std::vector<CapturedMessage> messages = someMessages();
    {
        std::string error;
        // The writer lives only in this block, so its destructor has run before the file is opened
        // for reading.
        const auto writer = CaptureWriter::create(file.path(), {CAPTURE_VERSION, 42}, error);
        ASSERT_NE(writer, nullptr) << error;
        for (const CapturedMessage& message : messages) {
            const auto record = recordBytes(message);
            ASSERT_TRUE(writer->append(record.data(), record.size(), error)) << error;
        }
    }
    std::ifstream in(file.path(), std::ios::binary);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.readHeader()) << reader.problem();
    EXPECT_EQ(reader.header().startedNs, 42);
    for (const CapturedMessage& written : messages) {
        // A new object for each message, so that a field the reader failed to set cannot pass with
        // the value of the message before.
        CapturedMessage read;
        ASSERT_EQ(reader.next(read), CaptureReader::Next::MESSAGE) << reader.problem();
        expectSame(read, written);
    }
    CapturedMessage after;
    EXPECT_EQ(reader.next(after), CaptureReader::Next::END);
    // The call that answered END must not be counted.
    EXPECT_EQ(reader.messages(), messages.size());
}

TEST(ACapture, IsNeverOverwritten) {
    const TemporaryPath file;
    std::string error;
    // The returned writer is a temporary and is gone after this statement. The second create() is
    // thus refused because the file exists, not because a writer still holds it.
    ASSERT_NE(CaptureWriter::create(file.path(), {}, error), nullptr) << error;
    EXPECT_EQ(CaptureWriter::create(file.path(), {}, error), nullptr);
    EXPECT_THAT(error, HasSubstr("File exists (a capture is never overwritten)"));
}

// Takes the capture at many lengths and expects the same rule at each: whole records are
// delivered, and the rest is END or DAMAGED depending on whether the cut falls between two records
// or inside one.
TEST(ACaptureCutShort, GivesEveryWholeRecordBeforeTheCutAndSaysWhereItStopped) {
    const std::vector<CapturedMessage> messages = someMessages();
    const std::string whole = captureOf(messages);
    // ends[0] is the end of the header and ends[k] the end of record k, so ends[k] is also where
    // record k + 1 starts.
    std::vector<std::size_t> ends{CAPTURE_HEADER_SIZE};
    for (const CapturedMessage& message : messages) {
        ends.push_back(ends.back() + recordBytes(message).size());
    }
    // Every cut but those deep inside the third record, which is 262 kB.
    std::vector<std::size_t> cuts;
    // Runs from the bare header through the first two records and 40 bytes into the third.
    for (std::size_t cut = CAPTURE_HEADER_SIZE; cut <= ends[2] + 40; ++cut) {
        cuts.push_back(cut);
    }
    // Resumes 40 bytes before the end of the third record and goes up to ends[4], which is the
    // uncut capture.
    for (std::size_t cut = ends[3] - 40; cut <= ends[4]; ++cut) {
        cuts.push_back(cut);
    }
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        std::istringstream in(whole.substr(0, cut), std::ios::binary);
        CaptureReader reader(in);
        ASSERT_TRUE(reader.readHeader());
        std::size_t whole_records = 0;
        // Record whole_records + 1 is complete when its end lies at or before the cut. With four
        // messages ends has five entries, so the break below is needed: after the fourth record
        // the condition would read ends[5].
        while (ends[whole_records + 1] <= cut) {
            CapturedMessage read;
            ASSERT_EQ(reader.next(read), CaptureReader::Next::MESSAGE) << reader.problem();
            expectSame(read, messages[whole_records]);
            if (++whole_records == messages.size()) {
                break;
            }
        }
        CapturedMessage read;
        const CaptureReader::Next next = reader.next(read);
        // A cut exactly between two records leaves nothing that shows the loss, so the reader can
        // only report a normal end. This also covers the header alone and the whole capture.
        if (cut == ends[whole_records]) {
            EXPECT_EQ(next, CaptureReader::Next::END);
        } else {
            ASSERT_EQ(next, CaptureReader::Next::DAMAGED);
            // Messages are counted from 1. A cut inside the third record leaves whole_records at 2
            // and must be reported as message 3 at byte ends[2], the start of that record and not
            // the place of the cut. The text after the prefix is left open.
            EXPECT_THAT(reader.problem(),
                        StartsWith("message " + std::to_string(whole_records + 1) + " at byte " +
                                   std::to_string(ends[whole_records]) + ": cut short: "));
        }
    }
}

/** One way of damaging the second record of someMessages(), and what the reader says. */
struct Damage {
    const char* name;
    // Counted from the first byte of the record, as is the reported position.
    std::size_t offset;    ///< in the second record
    std::uint8_t value;    ///< written there
    std::size_t reported;  ///< the byte of the record that the reason names
    std::string says;
};

class ADamagedRecord : public ::testing::TestWithParam<Damage> {};

// Overwrites one byte of the second record without renewing its checksum. The first message must
// still be read, and the whole text of the reason is compared.
TEST_P(ADamagedRecord, EndsTheReadingAtItsMessageWithTheReason) {
    const std::vector<CapturedMessage> messages = someMessages();
    std::string bytes = captureOf(messages);
    // The second record starts where the first one ends, directly after header and first record.
    const std::size_t second = CAPTURE_HEADER_SIZE + recordBytes(messages[0]).size();
    bytes[second + GetParam().offset] = static_cast<char>(GetParam().value);
    std::istringstream in(bytes, std::ios::binary);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.readHeader());
    CapturedMessage read;
    ASSERT_EQ(reader.next(read), CaptureReader::Next::MESSAGE);
    EXPECT_EQ(reader.next(read), CaptureReader::Next::DAMAGED);
    EXPECT_EQ(reader.problem(), "message 2 at byte " +
                                    std::to_string(second + GetParam().reported) + GetParam().says);
}

// The checksum is wrong in every row, yet just the first row reports it: there the instance goes
// from 2 to 3, which is still a valid value. The other rows expect the more exact reason. Value
// 0x10 at offset 3 is the high byte of the frame length and gives 0x10000000, that is 268435456.
// Time 0 is before the 5 of the first message. Kind 1 is a notification, so the client id 302 at
// byte 18 becomes the fault.
INSTANTIATE_TEST_SUITE_P(
    Ways, ADamagedRecord,
    ::testing::Values(
        Damage{"flipped_bit", 16, 3, 0, ": its checksum does not match: the record is damaged"},
        Damage{"oversized_frame", 3, 0x10, 0, ": a frame of 268435456 bytes, more than 67108864"},
        Damage{"unknown_kind", 12, 5, 12, ": kind 5 is none of 1 to 4"},
        Damage{"reserved_byte", 13, 1, 13, ": a byte that must be 0 is not"},
        Damage{"time_back", 4, 0, 4, ": its time goes back, before the message's before it"},
        Damage{"client_of_a_notification", 12, 1, 18, ": a notification with a client id"},
        Damage{"command_of_a_request", 20, 1, 20,
               ": a command in the address of a request or a reply"}),
    ei::test::NameMember());

/** A header that is not one this reader reads. */
struct BadHeader {
    const char* name;
    std::string bytes;
    std::string says;
};

class ABadHeader : public ::testing::TestWithParam<BadHeader> {};

// The reason begins with the byte at which the header stops being acceptable, and is compared
// whole.
TEST_P(ABadHeader, IsRefusedWithItsByte) {
    std::istringstream in(GetParam().bytes, std::ios::binary);
    CaptureReader reader(in);
    EXPECT_FALSE(reader.readHeader());
    EXPECT_EQ(reader.problem(), GetParam().says);
}

// Makes a header with a chosen version and flags. Only the low byte of the flags is stored, at
// byte 10, so values above 255 would lose their upper part.
std::string header(std::uint16_t version, std::uint16_t flags) {
    auto bytes = headerBytes({version, 0});
    bytes[10] = static_cast<std::uint8_t>(flags);
    return std::string(bytes.begin(), bytes.end());
}

// An empty input counts as a foreign file, not as a short header. The \"cut\" row has the eight
// letters and one more byte, hence byte 9.
INSTANTIATE_TEST_SUITE_P(
    Ways, ABadHeader,
    ::testing::Values(
        BadHeader{"empty", "",
                  "byte 0: not an ei-bus capture (it does not start with \"EIBUSCAP\")"},
        BadHeader{"another_file", "ZIN\x01 a wire frame",
                  "byte 0: not an ei-bus capture (it does not start with \"EIBUSCAP\")"},
        BadHeader{"cut", "EIBUSCAP\x01", "byte 9: the header is cut short"},
        BadHeader{"next_version", header(2, 0),
                  "byte 8: a capture of version 2; this ei-bus reads version 1"},
        BadHeader{"flags", header(1, 1), "byte 10: flags 1 that this version does not define"}),
    ei::test::NameMember());

}  // namespace
}  // namespace ei::capture
