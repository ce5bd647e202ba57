/*
 * Turns a capture into a pcapng file that Wireshark can open, in one pass. runExport() writes the
 * section and interface blocks first, then reads message by message; packetOf() lays each out as
 * an upper-layer PDU and PcapngFile::packet() wraps it with its absolute time. Three byte orders
 * meet here: the machine's own in the pcapng blocks, big-endian in the TLVs and little-endian in
 * the payload's fields.
 */
#include "Export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CaptureFilter.h"
#include "CaptureReader.h"
#include "OpenCapture.h"
#include "Replay.h"

namespace ei::bustool {
namespace {

using ei::capture::CapturedMessage;
using ei::capture::CaptureReader;

/** pcapng's blocks, in the machine's order (the section header's magic says which). */
class PcapngFile {
public:
    explicit PcapngFile(std::FILE* file) : mFile(file) {}

    // Must come before any packet, since packets refer to interface 0, which is described here.
    bool sectionAndInterface() {
        std::vector<std::uint8_t> section;
        put32(section, 0x1A2B3C4Du);  // byte-order magic
        put16(section, 1);            // version 1.0
        put16(section, 0);
        put32(section, 0xFFFFFFFFu);  // section length: not given
        put32(section, 0xFFFFFFFFu);
        std::vector<std::uint8_t> interface;
        put16(interface, 252);  // LINKTYPE_WIRESHARK_UPPER_PDU
        put16(interface, 0);
        put32(interface, 0);  // no snapshot length
        put16(interface, 9);  // if_tsresol: 10^-9 s
        put16(interface, 1);
        // The option's value is the single byte 9; three zeros pad it to a multiple of four, while
        // its length above stays 1.
        interface.insert(interface.end(), {9, 0, 0, 0});
        put32(interface, 0);  // end of options
        return block(0x0A0D0D0Au, section) && block(1, interface);
    }

    bool packet(std::uint64_t timeNs, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> body;
        put32(body, 0);  // interface 0
        // The 64-bit time goes out as two halves, high first: 5000000000 ns is 1 and then
        // 705032704.
        put32(body, static_cast<std::uint32_t>(timeNs >> 32));
        put32(body, static_cast<std::uint32_t>(timeNs));
        // Captured and original length are equal because nothing is cut off. Both leave out the
        // padding added below, so a reader can tell it from data.
        put32(body, static_cast<std::uint32_t>(data.size()));
        put32(body, static_cast<std::uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        // Rounds up to a multiple of four: 21 bytes of data after the 20 of fixed fields make 41,
        // padded to 44.
        body.resize((body.size() + 3) / 4 * 4, 0);
        return block(6, body);
    }

private:
    static void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
        const auto* const bytes = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), bytes, bytes + 2);
    }
    static void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
        const auto* const bytes = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), bytes, bytes + 4);
    }
    bool block(std::uint32_t type, const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> all;
        // The 12 bytes are the type and the two copies of the total length, before and after the
        // body; a body of 44 gives 56. The body must already be a multiple of four long.
        const auto total = static_cast<std::uint32_t>(body.size() + 12);
        put32(all, type);
        put32(all, total);
        all.insert(all.end(), body.begin(), body.end());
        put32(all, total);
        return std::fwrite(all.data(), 1, all.size(), mFile) == all.size();
    }

    std::FILE* const mFile;
};

/** An upper-layer PDU TLV: tag and length big-endian, then the value. */
void putTlv(std::vector<std::uint8_t>& out, std::uint16_t tag, const std::string& value) {
    // "eibus" under tag 12 becomes 00 0C 00 05 and the five letters. Only the low 16 bits of the
    // length are written, so a value may have at most 65535 bytes.
    out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    out.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::vector<std::uint8_t> packetOf(const CapturedMessage& message, const std::string& subject) {
    std::vector<std::uint8_t> data;
    putTlv(data, 12, "eibus");  // EXP_PDU_TAG_DISSECTOR_NAME
    putTlv(data, 0, "");        // EXP_PDU_TAG_END_OF_OPT
    // From here on the layout is what the dissector named above has to parse, so the two must
    // change together. The fixed fields take 14 bytes, the last two being the subject's length.
    // The frame has no length of its own: it is all that remains after the subject.
    data.push_back(static_cast<std::uint8_t>(message.kind));
    data.push_back(0);
    putLittle(data, message.server, 2);
    putLittle(data, message.instance, 2);
    putLittle(data, message.client, 2);
    putLittle(data, message.command, 4);
    putLittle(data, subject.size(), 2);
    data.insert(data.end(), subject.begin(), subject.end());
    data.insert(data.end(), message.frame.begin(), message.frame.end());
    return data;
}

struct Closed {
    // The result of fclose is dropped, which is why runExport() flushes and checks before it
    // reports success.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int runExport(const BusOptions& options) {
    // The capture is opened before the output is created, so one that cannot be opened leaves no
    // new file behind.
    OpenCapture open("export", options.captureFile);
    if (open.status != EXIT_OK) {
        return open.status;
    }
    CaptureReader& reader = open.reader;
    // "x": a file that is there already is never overwritten.
    const std::unique_ptr<std::FILE, Closed> out(std::fopen(options.captureOut.c_str(), "wbx"));
    if (out == nullptr) {
        std::cerr << "ei-bus: export: " << options.captureOut << ": " << std::strerror(errno)
                  << '\n';
        return EXIT_FAILED;
    }
    PcapngFile pcapng(out.get());
    const zin::nats::Subjects subjects = listingSubjects();
    const auto started = static_cast<std::uint64_t>(reader.header().startedNs);
    bool written = pcapng.sectionAndInterface();
    std::uint64_t packets = 0;
    CapturedMessage message;
    // Gets its value only in the loop condition. If the opening blocks fail it is never set, but
    // the check after the loop returns before it is read.
    CaptureReader::Next next;
    while (written && (next = reader.next(message)) == CaptureReader::Next::MESSAGE) {
        if (fromTheSystemServer(message)) {
            saySystemServerSkipped("export", options.captureFile, reader.messages());
            continue;
        }
        written = pcapng.packet(started + message.timeNs,
                                packetOf(message, subjectOf(subjects, message)));
        packets += written ? 1 : 0;
    }
    if (!written || std::fflush(out.get()) != 0) {
        std::cerr << "ei-bus: export: " << options.captureOut << ": " << std::strerror(errno)
                  << '\n';
        return EXIT_FAILED;
    }
    std::cerr << "ei-bus: export: wrote " << packets << " packets to " << options.captureOut
              << '\n';
    // Damage does not undo the export: the packets before it stay in the file and are counted
    // above, and only the exit status and this line tell the difference.
    if (next == CaptureReader::Next::DAMAGED) {
        std::cerr << "ei-bus: export: " << options.captureFile << ": " << reader.problem()
                  << "; stopped reading there\n";
        return EXIT_DAMAGED_CAPTURE;
    }
    return EXIT_OK;
}

}  // namespace ei::bustool
