/**
 * @file
 * @brief Collects the trace lines written during its scope, at a chosen level.
 */
#ifndef EI_TEST_TRACE_CAPTURE_H
#define EI_TEST_TRACE_CAPTURE_H

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace ei::test {

/** The five items of one trace line. */
struct TraceLine {
    std::string file;
    int line = 0;
    std::string function;
    std::string component;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const TraceLine& line);

/** Sets the trace level and a collecting sink for its scope; restores level and default sink. */
class TraceCapture {
public:
    explicit TraceCapture(int level);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<TraceLine> lines() const;
    /** @brief The messages alone, in the order written. */
    std::vector<std::string> messages() const;
    void clear();

private:
    static void collect(void* user, const char* file, int line, const char* function,
                        const char* component, const char* message);

    int mPreviousLevel;
    mutable std::mutex mMutex;
    std::vector<TraceLine> mLines;
};

}  // namespace ei::test

#endif
