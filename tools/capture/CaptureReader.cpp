/*
 * Turns the bytes of a capture back into messages, front to back and without seeking. readHeader()
 * has to succeed first, since next() takes the stream to stand at the start of a record. All input
 * passes through readBytes(), whose running offset lets a refusal name the byte at fault. After a
 * refusal the stream is not moved on to the following record, so a caller stops there.
 */
#include "CaptureReader.h"

#include <algorithm>
#include <cstring>

#include "LittleEndian.h"

namespace ei::capture {
namespace {

/** What a frame is read in: memory then grows only as the bytes arrive. */
constexpr std::size_t FRAME_CHUNK = 64 * 1024;

}  // namespace

// A count below the one asked for is how callers learn that the input ended or failed. The offset
// moves by what came, not by what was wanted.
std::size_t CaptureReader::readBytes(std::uint8_t* out, std::size_t count) {
    mIn.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    const auto got = static_cast<std::size_t>(mIn.gcount());
    mOffset += got;
    return got;
}

// Only whole messages are counted, so the refused one is the next: after 6 good ones the text says
// "message 7".
CaptureReader::Next CaptureReader::refuse(std::uint64_t at, const std::string& why) {
    mProblem =
        "message " + std::to_string(mMessages + 1) + " at byte " + std::to_string(at) + ": " + why;
    return Next::DAMAGED;
}

bool CaptureReader::readHeader() {
    std::uint8_t bytes[CAPTURE_HEADER_SIZE];
    const std::size_t got = readBytes(bytes, sizeof bytes);
    // An empty or 5-byte input is called no capture, while 8 to 19 bytes with the right magic are
    // called cut short. Testing the count first also keeps memcmp off bytes that were never read.
    if (got < sizeof CAPTURE_MAGIC ||
        std::memcmp(bytes, CAPTURE_MAGIC, sizeof CAPTURE_MAGIC) != 0) {
        mProblem = "byte 0: not an ei-bus capture (it does not start with \"EIBUSCAP\")";
        return false;
    }
    if (got < sizeof bytes) {
        mProblem = "byte " + std::to_string(got) + ": the header is cut short";
        return false;
    }
    mHeader.version = static_cast<std::uint16_t>(getLittle(bytes + 8, 2));
    if (mHeader.version != CAPTURE_VERSION) {
        mProblem = "byte 8: a capture of version " + std::to_string(mHeader.version) +
                   "; this ei-bus reads version " + std::to_string(CAPTURE_VERSION);
        return false;
    }
    const auto flags = getLittle(bytes + 10, 2);
    if (flags != 0) {
        mProblem = "byte 10: flags " + std::to_string(flags) + " that this version does not define";
        return false;
    }
    mHeader.startedNs = static_cast<std::int64_t>(getLittle(bytes + 12, 8));
    return true;
}

CaptureReader::Next CaptureReader::next(CapturedMessage& message) {
    // Field refusals add the field's place to this: a bad kind in the first record, which starts
    // at byte 20, is reported at byte 32.
    const std::uint64_t start = mOffset;
    std::uint8_t head[RECORD_HEADER_SIZE];
    const std::size_t got = readBytes(head, sizeof head);
    if (got == 0) {
        return Next::END;
    }
    if (got < sizeof head) {
        return refuse(start, "cut short: the capture ends " + std::to_string(got) +
                                 " bytes into the record's header");
    }
    const auto frameLength = static_cast<std::uint32_t>(getLittle(head, 4));
    // Checked before the length sizes a buffer or steers the loop below.
    if (frameLength > CAPTURE_MAX_FRAME) {
        return refuse(start, "a frame of " + std::to_string(frameLength) + " bytes, more than " +
                                 std::to_string(CAPTURE_MAX_FRAME));
    }
    const std::uint64_t timeNs = getLittle(head + 4, 8);
    // Equal times pass, and the first record may have any time, as the last one starts at 0.
    if (timeNs < mLastTimeNs) {
        return refuse(start + 4, "its time goes back, before the message's before it");
    }
    const std::uint8_t kind = head[12];
    if (kind < 1 || kind > 4) {
        return refuse(start + 12, "kind " + std::to_string(kind) + " is none of 1 to 4");
    }
    if (head[13] != 0) {
        return refuse(start + 13, "a byte that must be 0 is not");
    }
    const auto client = static_cast<std::uint16_t>(getLittle(head + 18, 2));
    const auto command = static_cast<std::uint32_t>(getLittle(head + 20, 4));
    const auto typed = static_cast<CapturedMessage::Kind>(kind);
    if (typed == CapturedMessage::Kind::NOTIFICATION && client != 0) {
        return refuse(start + 18, "a notification with a client id");
    }
    if (typed != CapturedMessage::Kind::NOTIFICATION && command != 0) {
        return refuse(start + 20, "a command in the address of a request or a reply");
    }

    // The header stays in front of the frame because the checksum covers both.
    std::vector<std::uint8_t> record(head, head + sizeof head);
    // A frame of 100000 bytes is read as 65536 and then 34464. A large length over a short input
    // thus enlarges the record by at most one chunk beyond the bytes that came. An empty frame
    // skips the loop.
    while (record.size() < RECORD_HEADER_SIZE + frameLength) {
        const std::size_t part =
            std::min(FRAME_CHUNK, RECORD_HEADER_SIZE + frameLength - record.size());
        const std::size_t before = record.size();
        record.resize(before + part);
        const std::size_t read = readBytes(record.data() + before, part);
        if (read < part) {
            return refuse(start, "cut short: the capture ends " +
                                     std::to_string(before + read - RECORD_HEADER_SIZE) +
                                     " bytes into a frame of " + std::to_string(frameLength));
        }
    }
    std::uint8_t sum[RECORD_CHECKSUM_SIZE];
    if (readBytes(sum, sizeof sum) < sizeof sum) {
        return refuse(start, "cut short: the capture ends in the record's checksum");
    }
    if (getLittle(sum, 4) != checksum(record.data(), record.size())) {
        return refuse(start, "its checksum does not match: the record is damaged");
    }

    // The caller's message is written only from here on, so a refused record leaves it, the count
    // and the last time as they were.
    message.timeNs = timeNs;
    message.kind = typed;
    message.server = static_cast<std::uint16_t>(getLittle(head + 14, 2));
    message.instance = static_cast<std::uint16_t>(getLittle(head + 16, 2));
    message.client = client;
    message.command = command;
    message.frame.assign(record.begin() + RECORD_HEADER_SIZE, record.end());
    mLastTimeNs = timeNs;
    ++mMessages;
    return Next::MESSAGE;
}

}  // namespace ei::capture
