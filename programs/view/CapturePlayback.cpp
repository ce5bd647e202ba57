/*
 * Holds a capture in memory and plays it into a ViewModel. open reads the messages; seek and
 * advance both choose a target time and leave it to feedUntil to add the messages due by then.
 * mNext and mTimeNs record how far the model has come, so successive calls must be given the same
 * model.
 */
#include "CapturePlayback.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "CaptureReader.h"
#include "Replay.h"

namespace ei::bustool::view {

using ei::capture::CapturedMessage;
using ei::capture::CaptureReader;

std::unique_ptr<CapturePlayback> CapturePlayback::open(const std::string& file,
                                                       std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file + ": " + std::strerror(errno);
        return nullptr;
    }
    CaptureReader reader(in);
    if (!reader.readHeader()) {
        error = file + ": " + reader.problem();
        return nullptr;
    }
    std::unique_ptr<CapturePlayback> playback(new CapturePlayback());
    std::uint64_t bytes = 0;
    for (;;) {
        CapturedMessage message;
        const CaptureReader::Next next = reader.next(message);
        if (next == CaptureReader::Next::END) {
            break;
        }
        if (next == CaptureReader::Next::DAMAGED) {
            playback->mDamage = reader.problem();
            break;
        }
        bytes += message.frame.size();
        // Checked before the message is stored; frames of exactly MAX_BYTES in total still pass.
        if (bytes > MAX_BYTES) {
            error = file + ": message " + std::to_string(reader.messages()) + ": the frames pass " +
                    std::to_string(MAX_BYTES) +
                    " bytes, more than the view holds; cut it with replay or record less";
            return nullptr;
        }
        // The end is the time of the last message read, and stays 0 for a capture without
        // messages.
        playback->mEndNs = message.timeNs;
        playback->mMessages.push_back(std::move(message));
    }
    return playback;
}

void CapturePlayback::feedUntil(ViewModel& model, std::uint64_t timeNs) {
    static const std::string subject = "capture";
    // A message stamped exactly timeNs is included.
    for (; mNext < mMessages.size() && mMessages[mNext].timeNs <= timeNs; ++mNext) {
        const CapturedMessage& message = mMessages[mNext];
        model.add(message.timeNs, readMessage(tappedOf(message, subject)));
    }
    mTimeNs = timeNs;
    model.advance(timeNs);
}

void CapturePlayback::seek(ViewModel& model, std::uint64_t timeNs) {
    const std::uint64_t to = std::min(timeNs, mEndNs);
    // Messages can only be added, so going back means emptying the model and feeding it from the
    // first message. Going forward continues from mNext.
    if (to < mTimeNs || mNext == 0) {
        model.reset();
        mNext = 0;
    }
    feedUntil(model, to);
}

void CapturePlayback::advance(ViewModel& model, std::uint64_t elapsedNs) {
    if (!mPlaying) {
        return;
    }
    const double step = static_cast<double>(elapsedNs) * mSpeed;
    // Compared as doubles before the cast, so a huge step ends at mEndNs and cannot overflow. At 8
    // s of 10 s, 1.5 s at speed 2 is a step of 3 s, past the 2 s left.
    const std::uint64_t to = step >= static_cast<double>(mEndNs - mTimeNs)
                                 ? mEndNs
                                 : mTimeNs + static_cast<std::uint64_t>(step);
    feedUntil(model, to);
    if (mTimeNs >= mEndNs) {
        mPlaying = false;
    }
}

void CapturePlayback::play(double speed) {
    mSpeed = speed;
    // At the end this stays false: playing again needs a seek back first.
    mPlaying = mTimeNs < mEndNs;
}

nlohmann::json CapturePlayback::state() const {
    return {{"type", "player"},    {"t", mTimeNs},    {"end", mEndNs},
            {"playing", mPlaying}, {"speed", mSpeed}, {"messages", mMessages.size()},
            {"damage", mDamage}};
}

}  // namespace ei::bustool::view
