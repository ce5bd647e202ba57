// The capture file of ei-bus record and replay: what is written reads back exactly, compressed or
// not, with a summary that sums it up and an index that seeks into it; a capture that is cut
// short or damaged is read up to the damage, which is named by message and byte; version 1 reads.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureReader.h"
#include "CaptureSummary.h"
#include "CaptureWriter.h"
#include "ei_test/TestNames.h"

namespace ei::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Four messages that reach the edges of the format: a repeated time, an empty frame, the largest
// 16-bit ids, a very large frame, and four kinds of which the first is the default. Their order
// matters. Times must not decrease, and the damage cases further down are written for the field
// values of the second message, so a change there changes what those cases prove.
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
    // Past 4294967295, so a time kept in 32 bits anywhere on the way would not read back the same.
    messages[2].timeNs = 7000000000ull;
    messages[2].kind = CapturedMessage::Kind::REPLY;
    messages[2].server = 65535;
    messages[2].instance = 65535;
    messages[2].client = 65535;
    // 65535 values of 4 bytes are 262140 bytes, and 25 more for the rest of the frame give 262165.
    messages[2].frame.resize(262165);  // the frame of 65535 signed values
    for (std::size_t i = 0; i < messages[2].frame.size(); ++i) {
        // Neighbouring bytes differ (0, 7, 14, ... modulo 256), so a frame read back one byte out
        // of place does not compare equal.
        messages[2].frame[i] = static_cast<std::uint8_t>(i * 7);
    }
    messages[3].timeNs = 7000000001ull;
    messages[3].kind = CapturedMessage::Kind::REQUEST_REPLY;
    messages[3].server = 300;
    messages[3].client = 302;
    // Only the start of a frame: writer and reader have to carry a frame that does not parse as a
    // message.
    messages[3].frame = {'Z', 'I', 'N', 1};
    return messages;
}

// Joins header and records in memory without a CaptureWriter, so the result ends after its last
// record and has no summary behind it. The tests that cut or damage bytes can therefore work out
// each record's position from the sizes of recordBytes() alone.
std::string captureOf(const std::vector<CapturedMessage>& messages) {
    const auto header = headerBytes({CAPTURE_VERSION, 1766545200123456789});
    std::string bytes(header.begin(), header.end());
    for (const CapturedMessage& message : messages) {
        const auto record = recordBytes(message);
        bytes.append(record.begin(), record.end());
    }
    return bytes;
}

void expectSame(const CapturedMessage& read, const CapturedMessage& written) {
    EXPECT_EQ(read.timeNs, written.timeNs);
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.server, written.server);
    EXPECT_EQ(read.instance, written.instance);
    EXPECT_EQ(read.client, written.client);
    EXPECT_EQ(read.command, written.command);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size read and not the 262165 bytes
    // of the large frame.
    EXPECT_TRUE(read.frame == written.frame) << read.frame.size() << " bytes read";
}

/** A file name of the test's own, removed at the end. */
class TemporaryPath {
public:
    // The process id keeps test programs that run at the same time apart. Two objects alive in one
    // process would share the path, so a test holds one at a time. A file left under this name is
    // removed first, because CaptureWriter::create() refuses a path that exists.
    TemporaryPath() : mPath(::testing::TempDir() + "capture-" + std::to_string(::getpid())) {
        std::remove(mPath.c_str());
    }
    // Tests declare this object before their writers and streams; locals are destroyed in reverse
    // order, so the file is closed by the time it is removed.
    ~TemporaryPath() { std::remove(mPath.c_str()); }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

/** A capture's flags, by name. */
struct Flags {
    const char* name;
    std::uint16_t flags;
};

class ACapture : public ::testing::TestWithParam<Flags> {};

TEST_P(ACapture, ReadsBackExactlyTheMessagesThatTheWriterAppendedAndEndsWhole) {
    const TemporaryPath file;
    const std::vector<CapturedMessage> messages = someMessages();
    {
        // The scope ends the writer before the file is read. close() is not called here, and
        // whole() is still expected below, so this also holds the writer's destructor to finishing
        // the capture.
        std::string error;
        const auto writer =
            CaptureWriter::create(file.path(), {CAPTURE_VERSION, 42, GetParam().flags}, error);
        ASSERT_NE(writer, nullptr) << error;
        for (const CapturedMessage& message : messages) {
            const auto record = recordBytes(message);
            // append() takes the bytes of one encoded record, not a message, so the same encoding
            // serves the files written here and the captures built in memory.
            ASSERT_TRUE(writer->append(record.data(), record.size(), error)) << error;
        }
    }
    std::ifstream in(file.path(), std::ios::binary);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.readHeader()) << reader.problem();
    EXPECT_EQ(reader.header().startedNs, 42);
    for (const CapturedMessage& written : messages) {
        CapturedMessage read;
        ASSERT_EQ(reader.next(read), CaptureReader::Next::MESSAGE) << reader.problem();
        expectSame(read, written);
    }
    CapturedMessage after;
    // END alone does not show a complete capture, since a file cut between two records also gives
    // END; whole() tells the two apart.
    EXPECT_EQ(reader.next(after), CaptureReader::Next::END) << reader.problem();
    EXPECT_TRUE(reader.whole());
    EXPECT_EQ(reader.messages(), messages.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, ACapture,
                         ::testing::Values(Flags{"plain", 0}, Flags{"zstd", CAPTURE_FLAG_ZSTD}),
                         ei::test::NameMember());

TEST(ACaptureFile, IsNeverOverwritten) {
    const TemporaryPath file;
    std::string error;
    // The writer is not kept, so it is gone before the second attempt: what refuses that attempt
    // is the existing file, not a writer that still has it open.
    ASSERT_NE(CaptureWriter::create(file.path(), {}, error), nullptr) << error;
    EXPECT_EQ(CaptureWriter::create(file.path(), {}, error), nullptr);
    EXPECT_THAT(error, HasSubstr("File exists (a capture is never overwritten)"));
}

TEST(ACaptureCutShort, GivesEveryWholeRecordBeforeTheCutAndSaysWhereItStopped) {
    const std::vector<CapturedMessage> messages = someMessages();
    const std::string whole = captureOf(messages);
    // Record i, counted from 0, occupies the bytes from ends[i] up to ends[i + 1]. With four
    // messages there are five entries, and ends[4] is the size of the whole capture.
    std::vector<std::size_t> ends{CAPTURE_HEADER_SIZE};
    for (const CapturedMessage& message : messages) {
        ends.push_back(ends.back() + recordBytes(message).size());
    }
    // Every cut but those deep inside the third record, which is 262 kB.
    std::vector<std::size_t> cuts;
    // Covers the first two records and the first 40 bytes of the third.
    for (std::size_t cut = CAPTURE_HEADER_SIZE; cut <= ends[2] + 40; ++cut) {
        cuts.push_back(cut);
    }
    // Goes on 40 bytes before the end of the third record and includes the uncut capture, where
    // cut equals ends[4].
    for (std::size_t cut = ends[3] - 40; cut <= ends[4]; ++cut) {
        cuts.push_back(cut);
    }
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        std::istringstream in(whole.substr(0, cut), std::ios::binary);
        CaptureReader reader(in);
        ASSERT_TRUE(reader.readHeader());
        std::size_t whole_records = 0;
        // Reads the records that lie wholly before the cut. For a cut at ends[1] + 1 that is one
        // record; the next call must then report message 2 at byte ends[1]. The break below is
        // needed for the uncut capture: after the fourth record the condition would look up
        // ends[5], which does not exist.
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
        // A cut exactly between two records leaves nothing half read, so the reader sees an
        // ordinary end. At other cuts it names the record that was begun, counted from 1, and the
        // byte where that record starts, not the byte of the cut.
        if (cut == ends[whole_records]) {
            EXPECT_EQ(next, CaptureReader::Next::END);
        } else {
            ASSERT_EQ(next, CaptureReader::Next::DAMAGED);
            EXPECT_THAT(reader.problem(),
                        StartsWith("message " + std::to_string(whole_records + 1) + " at byte " +
                                   std::to_string(ends[whole_records]) + ": cut short: "));
        }
    }
}

/** One way of damaging the second record of someMessages(), and what the reader says. */
struct Damage {
    const char* name;
    std::size_t offset;    ///< in the second record
    std::uint8_t value;    ///< written there
    std::size_t reported;  ///< the byte of the record that the reason names
    // The text that follows the byte number in the reader's message.
    std::string says;
};

class ADamagedRecord : public ::testing::TestWithParam<Damage> {};

TEST_P(ADamagedRecord, EndsTheReadingAtItsMessageWithTheReason) {
    const std::vector<CapturedMessage> messages = someMessages();
    std::string bytes = captureOf(messages);
    const std::size_t second = CAPTURE_HEADER_SIZE + recordBytes(messages[0]).size();
    // The record's checksum is left as it was, so it no longer matches in any of these cases. The
    // cases that expect another reason thus also fix the order of the checks: a field that is
    // wrong in itself is reported before the checksum.
    bytes[second + GetParam().offset] = static_cast<char>(GetParam().value);
    std::istringstream in(bytes, std::ios::binary);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.readHeader());
    CapturedMessage read;
    // The first record is untouched and must still be delivered: damage ends the reading at its
    // own message, not earlier.
    ASSERT_EQ(reader.next(read), CaptureReader::Next::MESSAGE);
    EXPECT_EQ(reader.next(read), CaptureReader::Next::DAMAGED);
    EXPECT_EQ(reader.problem(), "message 2 at byte " +
                                    std::to_string(second + GetParam().reported) + GetParam().says);
}

// The values rely on the second message's fields and on numbers being stored low byte first. 0x10
// in byte 3 of the length makes 0x10000000, which is 268435456. 0 in byte 4 turns the time 5 into
// 0, before the first message's 5. Turning the kind into a notification leaves the client id 302
// where none may be. "flipped_bit" changes instance 2 to 3, a valid value, so only the checksum
// can reveal it.
INSTANTIATE_TEST_SUITE_P(
    Ways, ADamagedRecord,
    ::testing::Values(
        Damage{"flipped_bit", 16, 3, 0, ": its checksum does not match: the record is damaged"},
        Damage{"oversized_frame", 3, 0x10, 0, ": a frame of 268435456 bytes, more than 67108864"},
        Damage{"unknown_kind", 12, 5, 12,
               ": kind 5 is none of 1 to 4, 16 (a block) or 32 (the summary)"},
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

TEST_P(ABadHeader, IsRefusedWithItsByte) {
    std::istringstream in(GetParam().bytes, std::ios::binary);
    CaptureReader reader(in);
    EXPECT_FALSE(reader.readHeader());
    EXPECT_EQ(reader.problem(), GetParam().says);
}

// Header bytes with chosen flags and, if asked, one damaged byte. For CAPTURE_VERSION the flags go
// through headerBytes(), so the checksum covers them and a refusal is about the flags themselves.
// For other versions byte 10 is overwritten afterwards. A damaged position of 0 means none.
std::string header(std::uint16_t version, std::uint16_t flags, std::size_t damaged = 0) {
    auto bytes = headerBytes({version, 7, 0});
    bytes[10] = static_cast<std::uint8_t>(flags);
    if (version == CAPTURE_VERSION) {
        bytes = headerBytes({version, 7, flags});
    }
    if (damaged != 0) {
        // Flipping one bit changes the byte whatever it held, which writing a fixed value would
        // not guarantee.
        bytes[damaged] ^= 1;
    }
    return std::string(bytes.begin(), bytes.end());
}

// The checksum fills bytes 20 to 23, so 22 bytes cut it in half. Damage to the start time at byte
// 15 and to the checksum at byte 23 both report byte 20, because a mismatch cannot tell which side
// changed.
INSTANTIATE_TEST_SUITE_P(
    Ways, ABadHeader,
    ::testing::Values(
        BadHeader{"empty", "",
                  "byte 0: not an ei-bus capture (it does not start with \"EIBUSCAP\")"},
        BadHeader{"another_file", "ZIN\x01 a wire frame",
                  "byte 0: not an ei-bus capture (it does not start with \"EIBUSCAP\")"},
        BadHeader{"cut", "EIBUSCAP\x01", "byte 9: the header is cut short"},
        BadHeader{"cut_in_the_checksum", header(2, 0).substr(0, 22),
                  "byte 22: the header is cut short"},
        BadHeader{"next_version", header(3, 0),
                  "byte 8: a capture of version 3; this ei-bus reads versions 1 and 2"},
        BadHeader{"damaged_start_time", header(2, 0, 15),
                  "byte 20: the header's checksum does not match: its fields are damaged"},
        BadHeader{"damaged_checksum", header(2, 0, 23),
                  "byte 20: the header's checksum does not match: its fields are damaged"},
        BadHeader{"flags_of_version_1", header(1, 1),
                  "byte 10: flags 1 that this version does not define"},
        BadHeader{"flags", header(2, 2), "byte 10: flags 2 that this version does not define"}),
    ei::test::NameMember());

/** A frame of the wire format: @p command, and the item id @p item when given. */
std::vector<std::uint8_t> frameOf(std::uint32_t command, std::optional<std::uint32_t> item) {
    std::vector<std::uint8_t> frame{'Z', 'I', 'N', 1};
    // Appends the lowest bytes of a value, low byte first: put(0x40000078u, 4) appends 78 00 00
    // 40.
    const auto put = [&frame](std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) {
            frame.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    put(command, 4);
    put(0, 4);             // result
    // Has to match the number of run descriptors written below. With this field the frame's header
    // is 16 bytes long, a size that the test of both wire versions relies on.
    put(item ? 2 : 1, 4);  // runs
    put(0x80120028u, 4);   // the engine state, one ubyte
    put(1, 4);
    put(1, 1);
    if (item) {
        put(0x80460014u, 4);  // the item id, one udword
        put(1, 4);
        put(3, 1);
    }
    // The values come after all the descriptors, in the descriptors' order: first the one byte of
    // the state, then the four bytes of the item. A frame is therefore 26 bytes without an item
    // and 39 with one.
    put(4, 1);
    if (item) {
        put(*item, 4);
    }
    return frame;
}

/** @p count notifications of LOR, 1 ms apart, items 1 to 3 in turn, each frame padded. */
std::vector<CapturedMessage> manyMessages(std::size_t count) {
    // The count must be at least 1, because the last message is changed through back() after the
    // loop.
    std::vector<CapturedMessage> messages(count);
    for (std::size_t i = 0; i < count; ++i) {
        CapturedMessage& message = messages[i];
        message.timeNs = 1000000ull * i;
        message.server = 300;
        message.command = 0x40000078u;
        message.frame = frameOf(0x40000078u, static_cast<std::uint32_t>(1 + i % 3));
    }
    // The last message becomes a request. Its address may not carry a command, so that is cleared,
    // while the frame keeps its own. With 3001 messages this leaves 3000 notifications, 1000 for
    // each item.
    messages.back().kind = CapturedMessage::Kind::REQUEST;
    messages.back().command = 0;
    messages.back().client = 302;
    return messages;
}

// Returns nothing because the ASSERT macros need a void function. A failure in here ends only this
// helper; the calling test goes on.
void writeCapture(const std::string& path, const std::vector<CapturedMessage>& messages,
                  std::uint16_t flags) {
    std::string error;
    const auto writer = CaptureWriter::create(path, {CAPTURE_VERSION, 42, flags}, error);
    ASSERT_NE(writer, nullptr) << error;
    for (const CapturedMessage& message : messages) {
        const auto record = recordBytes(message);
        ASSERT_TRUE(writer->append(record.data(), record.size(), error)) << error;
    }
    // Closed explicitly so that an error in finishing the file fails the test with its text, and
    // so that the summary is in the file before the caller opens it.
    ASSERT_TRUE(writer->close(error)) << error;
}

class ASummary : public ::testing::TestWithParam<Flags> {};

TEST_P(ASummary, IsReadWithoutTheMessagesAndSaysWhatAScanOfThemSays) {
    const TemporaryPath file;
    const std::vector<CapturedMessage> messages = manyMessages(3001);
    writeCapture(file.path(), messages, GetParam().flags);

    std::ifstream in(file.path(), std::ios::binary);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.readHeader()) << reader.problem();
    // Asked for before any message is read. The loop further down then still has to meet all
    // messages, so reading the summary must not move the reader past them.
    ASSERT_TRUE(reader.readSummary()) << reader.summaryProblem();
    const CaptureSummary& summary = *reader.summary();
    EXPECT_EQ(summary.messages, 3001u);
    EXPECT_EQ(summary.firstNs, 0u);
    EXPECT_EQ(summary.lastNs, 3000000000ull);
    // The entries are expected in order: notifications before the request, and items ascending.
    ASSERT_EQ(summary.counts.size(), 4u);  // three items of notifications, one request
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(summary.counts[i].kind, CapturedMessage::Kind::NOTIFICATION);
        EXPECT_EQ(summary.counts[i].server, 300);
        EXPECT_EQ(summary.counts[i].command, 0x40000078u);
        EXPECT_EQ(summary.counts[i].item, std::optional<std::uint32_t>(1 + i));
        EXPECT_EQ(summary.counts[i].messages, 1000u);
    }
    EXPECT_EQ(summary.counts[3].kind, CapturedMessage::Kind::REQUEST);
    EXPECT_EQ(summary.counts[3].command, 0x40000078u);  // the frame's: a request's subject has none
    // More than one entry even for the plain capture, otherwise the seek test would have nothing
    // to choose from.
    EXPECT_GT(summary.index.size(), 1u);

    // The reader's own sum of what it read is the same.
    CapturedMessage message;
    while (reader.next(message) == CaptureReader::Next::MESSAGE) {
    }
    EXPECT_TRUE(reader.whole()) << reader.problem();
    const CaptureSummary scanned = reader.tally().summary();
    EXPECT_EQ(scanned.messages, summary.messages);
    // Comparing the encoded bytes covers the totals and all counts at once. The index is left
    // empty on both sides, so it takes no part in the comparison.
    EXPECT_EQ(summaryBytes({scanned.messages,
                            scanned.firstNs,
                            scanned.lastNs,
                            scanned.frameBytes,
                            scanned.counts,
                            {}}),
              summaryBytes({summary.messages,
                            summary.firstNs,
                            summary.lastNs,
                            summary.frameBytes,
                            summary.counts,
                            {}}));
}

TEST_P(ASummary, SeeksThroughItsIndexToTheFirstMessageAtOrAfterATime) {
    const TemporaryPath file;
    const std::vector<CapturedMessage> messages = manyMessages(3001);
    writeCapture(file.path(), messages, GetParam().flags);
    // Times exactly on a message, one nanosecond after one, one before the last, on the last and
    // after the last.
    for (const std::uint64_t from :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1500000000}, std::uint64_t{1500000001},
          std::uint64_t{2999999999}, std::uint64_t{3000000000}, std::uint64_t{3000000001}}) {
        SCOPED_TRACE("from " + std::to_string(from));
        std::ifstream in(file.path(), std::ios::binary);
        CaptureReader reader(in);
        ASSERT_TRUE(reader.readHeader());
        ASSERT_TRUE(reader.readSummary()) << reader.summaryProblem();
        ASSERT_TRUE(reader.seek(from));
        // Message i has the time i ms, so the first one at or after a time is that time rounded up
        // to whole milliseconds: 1500000000 gives 1500, 1500000001 gives 1501. 3000000001 gives
        // 3001, the number of messages, and the loop must then deliver none.
        std::size_t expected = static_cast<std::size_t>((from + 999999) / 1000000);
        CapturedMessage read;
        for (; reader.next(read) == CaptureReader::Next::MESSAGE; ++expected) {
            ASSERT_LT(expected, messages.size());
            expectSame(read, messages[expected]);
        }
        EXPECT_EQ(expected, messages.size());
        EXPECT_TRUE(reader.whole()) << reader.problem();
        // It went through the index: reading began at the last entry before the time.
        const auto& index = reader.summary()->index;
        // Finds the last entry strictly before the time, or the first entry if there is none.
        // Strictly, because times may repeat: messages with the very time of an entry can also
        // stand in front of it.
        std::size_t entry = 0;
        while (entry + 1 < index.size() && index[entry + 1].timeNs < from) {
            ++entry;
        }
        // The tally also counts the messages that the seek read and passed over, so it shows where
        // reading really began. A seek that scanned from the start would count all 3001.
        EXPECT_EQ(reader.tally().messages(), messages.size() - index[entry].messagesBefore);
        if (from > 2500000000ull) {  // past the first block of a compressed capture
            EXPECT_GT(entry, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ASummary,
                         ::testing::Values(Flags{"plain", 0}, Flags{"zstd", CAPTURE_FLAG_ZSTD}),
                         ei::test::NameMember());

TEST(AClosedCaptureCutShort, HasNoSummaryAndIsReadInFullUpToTheCut) {
    const TemporaryPath file;
    const std::vector<CapturedMessage> messages = manyMessages(3);
    writeCapture(file.path(), messages, 0);
    std::ifstream whole(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)), {});
    // All three frames carry an item and are equally long, so one record's size holds for each of
    // them and the summary starts right after three of them.
    const std::size_t record = recordBytes(messages[0]).size();
    const std::size_t summaryAt = CAPTURE_HEADER_SIZE + 3 * record;
    for (std::size_t cut = CAPTURE_HEADER_SIZE; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        std::istringstream in(bytes.substr(0, cut), std::ios::binary);
        CaptureReader reader(in);
        ASSERT_TRUE(reader.readHeader());
        // Only the complete file yields its summary. The failed attempt must leave the reader
        // usable, since the messages are read from it next.
        EXPECT_EQ(reader.readSummary(), cut == bytes.size()) << reader.summaryProblem();
        CapturedMessage read;
        CaptureReader::Next next;
        std::size_t count = 0;
        while ((next = reader.next(read)) == CaptureReader::Next::MESSAGE) {
            ++count;
        }
        // One byte short of the second record's end gives 1. The limit of 3 is for cuts inside the
        // summary, whose bytes must not count as further messages.
        EXPECT_EQ(count, std::min<std::size_t>(3, (cut - CAPTURE_HEADER_SIZE) / record));
        // The first condition is needed because a cut inside the summary may also lie a multiple
        // of the record size after the header.
        const bool atARecord = cut <= summaryAt && (cut - CAPTURE_HEADER_SIZE) % record == 0;
        EXPECT_EQ(next, atARecord || cut == bytes.size() ? CaptureReader::Next::END
                                                         : CaptureReader::Next::DAMAGED)
            << reader.problem();
        // A cut between records ends with END but is not whole: without its summary the capture is
        // not known to be complete.
        EXPECT_EQ(reader.whole(), cut == bytes.size());
        // Once the summary's record header is there in full, the reader can tell that the cut
        // record is the summary, and names it as such.
        if (cut >= summaryAt + RECORD_HEADER_SIZE && cut < bytes.size()) {
            EXPECT_THAT(reader.problem(),
                        StartsWith("the summary at byte " + std::to_string(summaryAt) + ": "));
        }
    }
}

TEST(AVersion1Capture, ReadsBackWithoutASummary) {
    const std::vector<CapturedMessage> messages = someMessages();
    const auto header = headerBytes({CAPTURE_VERSION_1, 99});
    std::string bytes(header.begin(), header.end());
    ASSERT_EQ(bytes.size(), CAPTURE_HEADER_SIZE_V1);
    for (const CapturedMessage& message : messages) {
        const auto record = recordBytes(message);
        bytes.append(record.begin(), record.end());
    }
    std::istringstream in(bytes, std::ios::binary);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.readHeader()) << reader.problem();
    EXPECT_EQ(reader.header().version, CAPTURE_VERSION_1);
    EXPECT_EQ(reader.header().startedNs, 99);
    // Having no summary is not damage: the same reader must go on to deliver all the messages.
    EXPECT_FALSE(reader.readSummary());
    EXPECT_EQ(reader.summaryProblem(), "a capture of version 1 has no summary");
    for (const CapturedMessage& written : messages) {
        CapturedMessage read;
        ASSERT_EQ(reader.next(read), CaptureReader::Next::MESSAGE) << reader.problem();
        expectSame(read, written);
    }
    CapturedMessage after;
    EXPECT_EQ(reader.next(after), CaptureReader::Next::END);
    // Reaching END is not enough here either, as version 1 has nothing at its end that would
    // confirm it.
    EXPECT_FALSE(reader.whole());
}

TEST(ADamagedSummary, IsNotTakenAndStopsTheReadingAfterTheMessages) {
    const TemporaryPath file;
    writeCapture(file.path(), manyMessages(3), 0);
    std::ifstream whole(file.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), {});
    // The trailer behind the summary stays intact, so the reader can still find the summary and
    // has to notice the damage in the summary itself.
    bytes[bytes.size() - CAPTURE_TRAILER_SIZE - 10] ^= 4;  // in the index
    std::istringstream in(bytes, std::ios::binary);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_FALSE(reader.readSummary());
    EXPECT_THAT(reader.summaryProblem(), HasSubstr("is damaged"));
    CapturedMessage read;
    std::size_t count = 0;
    // Reading on in order delivers the three messages and then comes upon the same damaged
    // summary, which problem() now reports separately from summaryProblem().
    while (reader.next(read) == CaptureReader::Next::MESSAGE) {
        ++count;
    }
    EXPECT_EQ(count, 3u);
    EXPECT_THAT(reader.problem(), HasSubstr("its checksum does not match"));
    EXPECT_FALSE(reader.whole());
}

TEST(ASummarysCount, TakesTheCommandAndItemOfFramesOfBothWireVersionsAndNoneOfAnother) {
    std::vector<std::uint8_t> first = frameOf(104, 8u);
    std::vector<std::uint8_t> second = first;  // with a request's token after the header
    second[3] = 2;
    // Byte 16 is the end of the fixed header and the start of the run descriptors. The 16 inserted
    // bytes are not zero, so code that failed to skip them would read a wrong tag and count.
    second.insert(second.begin() + 16, 16, 0xab);
    std::vector<std::uint8_t> third = first;
    third[3] = 3;
    // Both are reused for all three calls without a reset. After the third frame, of a version
    // that is not known, they must therefore have been set back to 0 and no item, not left at 104
    // and 8.
    std::uint32_t command = 0;
    std::optional<std::uint32_t> item;
    commandAndItem(first.data(), first.size(), command, item);
    EXPECT_EQ(command, 104u);
    EXPECT_EQ(item, std::optional<std::uint32_t>(8));
    commandAndItem(second.data(), second.size(), command, item);
    EXPECT_EQ(command, 104u);
    EXPECT_EQ(item, std::optional<std::uint32_t>(8));
    commandAndItem(third.data(), third.size(), command, item);
    EXPECT_EQ(command, 0u);
    EXPECT_EQ(item, std::nullopt);
}

}  // namespace
}  // namespace ei::capture
