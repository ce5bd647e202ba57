/**
 * @file
 * @brief Output: the demo's aligned lines, written whole from any thread.
 *
 *        #       ms  who     kind            resource          item          values
 *        3      1.2  LOR     item            engine/pump       pressure      3
 *                1.4  trace   RUV             LOR: NotifyHandler: Received Initial update ...
 *
 * Numbered rows are what the host's observers heard; the other rows (the scenario's steps,
 * trace lines, bus crossings) carry no number. Times are milliseconds since the Output was made;
 * without them (showTime false) the column is left out, for output that a diff compares.
 */
#ifndef EI_DEMO_OUTPUT_H
#define EI_DEMO_OUTPUT_H

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>

namespace ei::demo {

class Output {
public:
    using Clock = std::chrono::steady_clock;

    Output(std::ostream& out, bool showTime);

    /** @brief The column heads. */
    void header();
    /** @brief A numbered row: an event that the host heard at @p when. */
    void event(Clock::time_point when, const std::string& who, const std::string& kind,
               const std::string& resource, const std::string& item, const std::string& values);
    /** @brief A row without number: @p text runs from the resource column to the end. */
    void note(const std::string& who, const std::string& kind, const std::string& text);

    /** @brief The system's error code of the first row that could not be written, else 0. */
    int writeError() const;

private:
    void row(const std::string& number, const std::string& time, const std::string& who,
             const std::string& kind, const std::string& rest);
    std::string elapsed(Clock::time_point when) const;

    std::ostream& mOut;
    const bool mShowTime;
    const Clock::time_point mStart;
    mutable std::mutex
        mMutex;  // one row at a time, and rows numbered in the order they are written
    std::size_t mEvents = 0;
    int mWriteError = 0;
};

}  // namespace ei::demo

#endif
