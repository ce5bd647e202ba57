/**
 * @file
 * @brief CapturePlayback: a capture shown by `ei-bus view --capture` as the bus was at a time of
 * its own: the model holds the messages up to that time; seek, play at a speed, pause.
 */
#ifndef EI_BUS_TOOL_VIEW_CAPTURE_PLAYBACK_H
#define EI_BUS_TOOL_VIEW_CAPTURE_PLAYBACK_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaptureFormat.h"
#include "ViewModel.h"

namespace ei::bustool::view {

class CapturePlayback {
public:
    /** The frames' bytes that a capture may hold to be shown: it is held whole. */
    static constexpr std::uint64_t MAX_BYTES = std::uint64_t{1} << 30;

    /**
     * @brief Reads @p file whole; null with @p error when it cannot be shown. A damaged capture
     * is shown up to its damage, which damage() names.
     */
    static std::unique_ptr<CapturePlayback> open(const std::string& file, std::string& error);

    /** @brief Puts @p model at @p timeNs of the capture (at most its end), paused or not. */
    void seek(ViewModel& model, std::uint64_t timeNs);
    /** @brief Moves on by @p elapsedNs of the viewer's time, at the speed, when playing. */
    void advance(ViewModel& model, std::uint64_t elapsedNs);
    void play(double speed);
    void pause() { mPlaying = false; }

    std::uint64_t time() const { return mTimeNs; }
    std::uint64_t end() const { return mEndNs; }
    bool playing() const { return mPlaying; }
    const std::string& damage() const { return mDamage; }
    /** @brief {"type":"player", "t", "end", "playing", "speed", "messages", "damage"}. */
    nlohmann::json state() const;

private:
    CapturePlayback() = default;
    void feedUntil(ViewModel& model, std::uint64_t timeNs);

    std::vector<ei::capture::CapturedMessage> mMessages;
    std::size_t mNext = 0;  ///< the first message not yet in the model
    std::uint64_t mTimeNs = 0;
    std::uint64_t mEndNs = 0;
    bool mPlaying = false;
    double mSpeed = 1.0;
    std::string mDamage;
};

}  // namespace ei::bustool::view

#endif
