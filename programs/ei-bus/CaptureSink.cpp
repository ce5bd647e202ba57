/*
 * Puts encoded records into capture files in one of two ways. Without flight, open() creates a
 * file and take() appends to it, moving on through next() when a split bound would be passed. With
 * flight, take() only fills a ring in memory, and trigger() writes that ring to a new numbered
 * file; close() does so a last time. open() must succeed before take(), which uses the writer
 * unchecked outside flight mode.
 */
#include "CaptureSink.h"

#include <cstdio>
#include <iostream>

#include "ErrorLine.h"
#include "LittleEndian.h"

namespace ei::bustool {
namespace {

// A record holds its time as 8 little-endian bytes from offset 4, so it must be at least 12 bytes
// long.
std::uint64_t timeOf(const std::string& record) {
    return ei::capture::getLittle(reinterpret_cast<const std::uint8_t*>(record.data()) + 4, 8);
}

}  // namespace

std::string CaptureSink::numbered(const std::string& path, unsigned n) {
    char number[16];
    std::snprintf(number, sizeof number, "-%04u", n);
    const std::string suffix = ".cap";
    // A name that is nothing but ".cap" does not count as capped: it becomes ".cap-0007", not
    // "-0007.cap".
    const bool capped = path.size() > suffix.size() &&
                        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    return capped ? path.substr(0, path.size() - suffix.size()) + number + suffix : path + number;
}

bool CaptureSink::next(std::string& error) {
    if (mWriter != nullptr && !mWriter->close(error)) {
        return false;
    }
    mWriter.reset();
    const bool numberedFiles =
        mSettings.flight || mSettings.splitBytes != 0 || mSettings.splitNs != 0;
    // The number is used up even if the file cannot be created, so a later attempt takes the next
    // name.
    mCurrent = numberedFiles ? numbered(mSettings.path, ++mFiles) : mSettings.path;
    mWriter = ei::capture::CaptureWriter::create(mCurrent, mSettings.header, error);
    return mWriter != nullptr;
}

bool CaptureSink::open(std::string& error) {
    return mSettings.flight || next(error);
}

bool CaptureSink::take(const std::string& record, std::string& error) {
    const std::uint64_t timeNs = timeOf(record);
    if (mSettings.flight) {
        mRingBytes += record.size();
        mRing.push_back(record);
        // The newest record stays even when it alone is over the bound. With flightNs at 10 s, a
        // record at 25 s drops one from 14 s but keeps one from 15 s.
        while (mRing.size() > 1 &&
               (mRingBytes > mSettings.flightBytes ||
                (mSettings.flightNs != 0 && timeNs - timeOf(mRing.front()) > mSettings.flightNs))) {
            mRingBytes -= mRing.front().size();
            mRing.pop_front();
        }
        return true;
    }
    // A new capture before the record that would pass the bound: each record is in exactly one.
    const bool full =
        mWriter->messages() > 0 &&
        ((mSettings.splitBytes != 0 && mWriter->size() + record.size() > mSettings.splitBytes) ||
         (mSettings.splitNs != 0 && timeNs - mFirstNs >= mSettings.splitNs));
    if (full && !next(error)) {
        return false;
    }
    if (mWriter->messages() == 0) {
        mFirstNs = timeNs;
    }
    return mWriter->append(record.data(), record.size(), error);
}

bool CaptureSink::trigger(const std::string& why, std::string& error) {
    if (!mSettings.flight || mRing.empty()) {
        if (mSettings.flight) {
            ei::tools::ErrorLine()
                << "ei-bus: record: " << why << ": nothing heard since the last capture";
        }
        return true;
    }
    // The ring is cleared only once every record is appended, so a failure to create or append
    // leaves it whole. Clearing it means the next trigger writes only what came later.
    if (!next(error)) {
        return false;
    }
    const std::uint64_t spanNs = timeOf(mRing.back()) - timeOf(mRing.front());
    const std::size_t messages = mRing.size();
    for (const std::string& record : mRing) {
        if (!mWriter->append(record.data(), record.size(), error)) {
            return false;
        }
    }
    mRing.clear();
    mRingBytes = 0;
    if (!mWriter->close(error)) {
        return false;
    }
    ei::tools::ErrorLine() << "ei-bus: record: " << why << ": wrote the last " << messages
                           << " messages (" << static_cast<double>(spanNs) / 1e9 << " s) to "
                           << mCurrent;
    return true;
}

bool CaptureSink::close(std::string& error) {
    if (mSettings.flight) {
        return trigger("the end of the run", error);
    }
    return mWriter == nullptr || mWriter->close(error);
}

}  // namespace ei::bustool
