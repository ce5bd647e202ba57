/*
 * Exchanges newline-ended text lines with another process over a pair of file descriptors. read
 * and waitForClose both draw on fill, which waits for input until a deadline and appends one chunk
 * to mBuffered; read cuts lines out of that buffer, while waitForClose throws its content away.
 * Failures come back as false with a text in error.
 */
#include "ei_test/LineChannel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ei::test {

using Clock = std::chrono::steady_clock;

bool LineChannel::write(const std::string& line, std::string& error) {
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        // One call may take only part of the text, so the loop goes on from the first byte not yet
        // written; an interrupted call is simply repeated.
        const ssize_t written = ::write(mOut, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = std::string("cannot write to the other process: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

LineChannel::Fill LineChannel::fill(Clock::time_point deadline, std::string& error) {
    for (;;) {
        // Rounds down to whole milliseconds, so with 0.7 ms left this is 0 and counts as a
        // timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Fill::TIME_OUT;
        }
        pollfd ready[2] = {{mIn, POLLIN, 0}, {mStop, POLLIN, 0}};
        const int polled = ::poll(ready, mStop >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            continue;  // the deadline decides
        }
        if (polled < 0) {
            error = std::string("cannot wait for the other process: ") + std::strerror(errno);
            return Fill::FAILED;
        }
        // Checked before the input, so a stop request wins even when data is waiting.
        if (mStop >= 0 && (ready[1].revents & POLLIN) != 0) {
            return Fill::CLOSED;  // told to stop: as good as the end of the input
        }
        char chunk[512];
        const ssize_t got = ::read(mIn, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::string("cannot read from the other process: ") + std::strerror(errno);
            return Fill::FAILED;
        }
        if (got == 0) {
            return Fill::CLOSED;
        }
        mBuffered.append(chunk, static_cast<std::size_t>(got));
        return Fill::DATA;
    }
}

bool LineChannel::read(std::string& line, std::chrono::milliseconds bound, std::string& error) {
    // Fixed once for the whole line, so input that trickles in byte by byte cannot extend the
    // wait.
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        const std::size_t end = mBuffered.find('\n');
        if (end != std::string::npos) {
            line = mBuffered.substr(0, end);
            // What follows the newline stays for the next call: from "a\nb" this call returns "a"
            // and keeps "b".
            mBuffered.erase(0, end + 1);
            return true;
        }
        // Reached only without a newline in the buffer, so the limit concerns an unfinished line,
        // not several complete ones waiting together.
        if (mBuffered.size() > MAX_LINE) {
            error = "a line of more than 4096 bytes from the other process";
            return false;
        }
        switch (fill(deadline, error)) {
            case Fill::DATA:
                break;
            case Fill::TIME_OUT:
                error = "no line from the other process within " + std::to_string(bound.count()) +
                        " ms";
                return false;
            case Fill::CLOSED:
                error = "the other process closed its end";
                return false;
            case Fill::FAILED:
                return false;
        }
    }
}

bool LineChannel::waitForClose(std::chrono::milliseconds bound, std::string& error) {
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        mBuffered.clear();  // what the other end writes meanwhile is not waited for
        switch (fill(deadline, error)) {
            case Fill::DATA:
                break;
            case Fill::TIME_OUT:
                error = "the other process did not close its end within " +
                        std::to_string(bound.count()) + " ms";
                return false;
            // A stop request also ends up here and returns true.
            case Fill::CLOSED:
                return true;
            case Fill::FAILED:
                return false;
        }
    }
}

}  // namespace ei::test
