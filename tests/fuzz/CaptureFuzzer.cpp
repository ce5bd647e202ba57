// Fuzzes the capture reader: one input is one capture file as `ei-bus replay` would open it. The
// reader stops with a reason that names the message (or the summary) and byte, or it hands out
// messages whose own records are exactly the bytes read (the writer's form is canonical; in a
// compressed capture, inside their block), each frame then read as `replay --list` reads it. A
// summary that the reader takes is read again from the end of the file and through a seek; a
// damaged capture is read on past each damage, as recover reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "CaptureReader.h"
#include "zin/zin_wire.h"

namespace {

using ei::capture::CaptureReader;

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

/** Reads what follows a seek to @p fromNs: every message at or after it, times never back. */
void readFrom(const std::string& bytes, std::uint64_t fromNs) {
    std::istringstream in(bytes, std::ios::binary);
    CaptureReader reader(in);
    require(reader.readHeader());
    require(reader.readSummary());
    require(reader.seek(fromNs));
    ei::capture::CapturedMessage message;
    std::uint64_t last = fromNs;
    while (reader.next(message) == CaptureReader::Next::MESSAGE) {
        require(message.timeNs >= last);
        last = message.timeNs;
    }
}

/** Reads on past each damage as recover does: every message after it, times never back. */
void readThroughDamage(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::binary);
    CaptureReader reader(in);
    require(reader.readHeader());
    ei::capture::CapturedMessage message;
    std::uint64_t last = 0;
    for (;;) {
        const auto next = reader.next(message);
        if (next == CaptureReader::Next::MESSAGE) {
            require(message.timeNs >= last);
            last = message.timeNs;
        } else if (next == CaptureReader::Next::END || !reader.resync()) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes, std::ios::binary);
    CaptureReader reader(in);
    if (!reader.readHeader()) {
        require(startsWith(reader.problem(), "byte "));
        return 0;
    }
    const bool summed = reader.readSummary();
    const bool plain = (reader.header().flags & ei::capture::CAPTURE_FLAG_ZSTD) == 0;
    std::size_t offset = ei::capture::headerSize(reader.header().version);
    ei::capture::CapturedMessage message;
    for (;;) {
        const auto next = reader.next(message);
        if (next == CaptureReader::Next::END) {
            require(reader.whole() ? summed : !plain || offset == size);
            break;
        }
        if (next == CaptureReader::Next::DAMAGED) {
            require(startsWith(reader.problem(),
                               "message " + std::to_string(reader.messages() + 1) + " ") ||
                    startsWith(reader.problem(), "the summary at byte "));
            require(!reader.whole());
            readThroughDamage(bytes);
            break;
        }
        const auto record = ei::capture::recordBytes(message);
        if (plain) {
            require(reader.recordOffset() == offset);
            require(offset + record.size() <= size);
            require(bytes.compare(offset, record.size(),
                                  std::string(record.begin(), record.end())) == 0);
            offset += record.size();
        }
        zin_msg_tag* msg = nullptr;
        if (zin_wire_decode(message.frame.data(), message.frame.size(), &msg, nullptr) ==
            ZIN_NO_ERROR) {
            zin_msg_release(msg);
        }
    }
    if (summed) {
        const ei::capture::CaptureSummary& summary = *reader.summary();
        // What the summary says, it says in the writer's one form.
        const auto again = ei::capture::summaryBytes(summary);
        ei::capture::CaptureSummary reread;
        std::string why;
        require(ei::capture::readSummary(again.data(), again.size(), reread, why));
        readFrom(bytes, summary.firstNs + (summary.lastNs - summary.firstNs) / 2);
    }
    return 0;
}
