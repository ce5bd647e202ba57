/**
 * @file
 * @brief CaptureSink: where `ei-bus record` puts the records it hears: one capture; numbered
 * captures of at most a size or a duration each (FILE-0001.cap, FILE-0002.cap, ...), each record
 * in exactly one of them; or, as a flight recorder, a ring of the last records in memory (at most
 * a size and, if given, a duration) written to the next numbered capture when something happens
 * and at the end of the run. All on the one thread that writes.
 */
#ifndef EI_BUS_TOOL_CAPTURE_SINK_H
#define EI_BUS_TOOL_CAPTURE_SINK_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "CaptureWriter.h"

namespace ei::bustool {

class CaptureSink {
public:
    struct Settings {
        std::string path;
        ei::capture::CaptureHeader header;
        std::uint64_t splitBytes = 0;  ///< 0: no split by size
        std::uint64_t splitNs = 0;     ///< 0: no split by duration
        bool flight = false;
        std::uint64_t flightBytes = 0;  ///< the ring's bound (flight)
        std::uint64_t flightNs = 0;     ///< 0: no bound by time (flight)
    };

    explicit CaptureSink(Settings settings) : mSettings(std::move(settings)) {}

    /** @brief Creates the first capture (none for a flight recorder); false with @p error. */
    bool open(std::string& error);
    /** @brief Takes one record (recordBytes()); false with @p error. */
    bool take(const std::string& record, std::string& error);
    /** @brief A flight recorder writes its ring, for @p why; false with @p error. */
    bool trigger(const std::string& why, std::string& error);
    /** @brief Closes the capture (a flight recorder writes its ring first); false with @p error. */
    bool close(std::string& error);

    /** @brief The name of the @p n th numbered capture of @p path ("rig.cap": "rig-0007.cap"). */
    static std::string numbered(const std::string& path, unsigned n);

private:
    bool next(std::string& error);

    const Settings mSettings;
    std::unique_ptr<ei::capture::CaptureWriter> mWriter;
    std::string mCurrent;
    unsigned mFiles = 0;
    std::uint64_t mFirstNs = 0;  ///< of the current capture
    std::deque<std::string> mRing;
    std::uint64_t mRingBytes = 0;
};

}  // namespace ei::bustool

#endif
