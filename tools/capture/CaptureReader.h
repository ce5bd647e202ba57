/**
 * @file
 * @brief CaptureReader: a capture read back one message at a time, as untrusted input: every
 * field is checked, memory grows only with the bytes that are really there, and where reading
 * stops it says which message and byte, and why.
 */
#ifndef EI_CAPTURE_READER_H
#define EI_CAPTURE_READER_H

#include <cstdint>
#include <istream>
#include <string>

#include "CaptureFormat.h"

namespace ei::capture {

class CaptureReader {
public:
    /** What next() came to. */
    enum class Next {
        MESSAGE,  ///< @p message holds the next message
        END,      ///< the capture ended after its last whole record
        DAMAGED,  ///< reading stopped; problem() says where and why
    };

    /** @brief Reads from @p in (opened in binary), which outlives the reader. */
    explicit CaptureReader(std::istream& in) : mIn(in) {}

    /** @brief Reads the header; false (problem() says why) when this is not a capture we read. */
    bool readHeader();
    const CaptureHeader& header() const { return mHeader; }

    /** @brief The next message, after readHeader() succeeded. */
    Next next(CapturedMessage& message);

    /** @brief Messages read whole so far. */
    std::uint64_t messages() const { return mMessages; }

    /**
     * @brief Where and why reading stopped: "message 7 at byte 1234: cut short: ...", or
     * "byte 0: ..." for the header.
     */
    const std::string& problem() const { return mProblem; }

private:
    /** Reads up to @p count bytes into @p out; the number read. */
    std::size_t readBytes(std::uint8_t* out, std::size_t count);
    Next refuse(std::uint64_t at, const std::string& why);

    std::istream& mIn;
    CaptureHeader mHeader;
    std::uint64_t mOffset = 0;
    std::uint64_t mMessages = 0;
    std::uint64_t mLastTimeNs = 0;
    std::string mProblem;
};

}  // namespace ei::capture

#endif
