/**
 * @file
 * @brief Output: the demo's aligned lines, written whole from any thread.
 *
 *        #       ms  who     kind            resource          item          values
 *        3      1.2  LOR     item            engine/pump       pressure      3
 *                1.4  trace   RUV             LOR: NotifyHandler: Received Initial update ...
 *
 * Numbered rows are what the host's observers heard; the other rows (the scenario's steps,
 * trace lines, bus crossings) carry no number. Times are milliseconds since the Output was made.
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
    explicit Output(std::ostream& out);

    /** @brief The column heads. */
    void header();
    /** @brief A numbered row: an event that the host heard. */
    void event(const std::string& who, const std::string& kind, const std::string& resource,
               const std::string& item, const std::string& values);
    /** @brief A row without number: @p text runs from the resource column to the end. */
    void note(const std::string& who, const std::string& kind, const std::string& text);

private:
    void row(const std::string& number, const std::string& time, const std::string& who,
             const std::string& kind, const std::string& rest);
    std::string elapsed() const;

    std::ostream& mOut;
    const std::chrono::steady_clock::time_point mStart;
    std::mutex mMutex;  // one row at a time, and rows numbered in the order they are written
    std::size_t mEvents = 0;
};

}  // namespace ei::demo

#endif
