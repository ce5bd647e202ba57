#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace ei::demo {
namespace {

/** @p text padded with blanks to @p width, or followed by one blank when it is wider. */
std::string column(const std::string& text, std::size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text + " ";
}

std::string rightAligned(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

constexpr std::size_t WHO = 8;
constexpr std::size_t KIND = 20;
constexpr std::size_t RESOURCE = 18;
constexpr std::size_t ITEM = 14;

}  // namespace

Output::Output(std::ostream& out, bool showTime)
    : mOut(out), mShowTime(showTime), mStart(Clock::now()) {}

std::string Output::elapsed(Clock::time_point when) const {
    const std::chrono::duration<double, std::milli> since = when - mStart;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", since.count());
    return text;
}

void Output::header() {
    const std::lock_guard<std::mutex> lock(mMutex);
    row("#", "ms", "who", "kind", column("resource", RESOURCE) + column("item", ITEM) + "values");
}

void Output::event(Clock::time_point when, const std::string& who, const std::string& kind,
                   const std::string& resource, const std::string& item,
                   const std::string& values) {
    const std::lock_guard<std::mutex> lock(mMutex);
    row(std::to_string(++mEvents), elapsed(when), who, kind,
        column(resource, RESOURCE) + column(item, ITEM) + values);
}

void Output::note(const std::string& who, const std::string& kind, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mMutex);
    row("", elapsed(Clock::now()), who, kind, text);
}

void Output::row(const std::string& number, const std::string& time, const std::string& who,
                 const std::string& kind, const std::string& rest) {
    std::string line = rightAligned(number, 4) + (mShowTime ? " " + rightAligned(time, 8) : "") +
                       "  " + column(who, WHO) + column(kind, KIND) + rest;
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    errno = 0;
    mOut << line << '\n' << std::flush;
    if (!mOut && mWriteError == 0) {
        mWriteError = errno != 0 ? errno : EIO;
    }
}

int Output::writeError() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mWriteError;
}

}  // namespace ei::demo
