/**
 * @file
 * @brief Lines between a program and the parent that started it (a ChildProcess), over pipes:
 * the child's end, for the copies of itself that a benchmark starts. POSIX only.
 */
#ifndef EI_TEST_LINE_CHANNEL_H
#define EI_TEST_LINE_CHANNEL_H

#include <chrono>
#include <cstddef>
#include <string>

namespace ei::test {

/**
 * Whole lines read from one file descriptor and written to another, neither of which it owns:
 * the parent's ends of a child's pipes, or a child's standard input and output. A line is at
 * most MAX_LINE bytes; a longer one is refused, not cut. A third descriptor, when given, ends
 * every wait as the end of the input does once it is readable: a child's signalfd of SIGTERM.
 */
class LineChannel {
public:
    static constexpr std::size_t MAX_LINE = 4096;

    LineChannel(int in, int out, int stop = -1) : mIn(in), mOut(out), mStop(stop) {}

    /** @brief Writes @p line and a newline; false (with @p error) when the reader is gone. */
    bool write(const std::string& line, std::string& error);
    /**
     * @brief The next line, without its newline, waiting at most @p bound. False, with @p error
     * saying which, on a time-out, the end of the input or a line longer than MAX_LINE.
     */
    bool read(std::string& line, std::chrono::milliseconds bound, std::string& error);
    /**
     * @brief Waits at most @p bound for the other end to close, passing over what it writes
     * meanwhile: a child's wait for the parent that ends it. False, with @p error, on a time-out.
     */
    bool waitForClose(std::chrono::milliseconds bound, std::string& error);

private:
    enum class Fill { DATA, TIME_OUT, CLOSED, FAILED };
    /** Waits until @p deadline for bytes and appends them to mBuffered. */
    Fill fill(std::chrono::steady_clock::time_point deadline, std::string& error);

    int mIn;
    int mOut;
    int mStop;
    std::string mBuffered;
};

}  // namespace ei::test

#endif
