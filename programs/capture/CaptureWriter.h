/**
 * @file
 * @brief CaptureWriter: a new capture file, appended one whole record at a time with one write,
 * so a capture cut short by a crash or a full disk loses at most its last message (in a
 * compressed capture, its last block: up to BLOCK_TARGET bytes of records). Closed, it ends with
 * the summary and index of what it holds (CaptureSummary.h).
 */
#ifndef EI_CAPTURE_WRITER_H
#define EI_CAPTURE_WRITER_H

#include <memory>
#include <string>

#include "CaptureFormat.h"
#include "CaptureSummary.h"

namespace ei::capture {

class CaptureWriter {
public:
    /**
     * @brief Creates @p path, which must not exist (a capture is never overwritten), and writes
     * the header (of CAPTURE_VERSION; CAPTURE_FLAG_ZSTD in its flags compresses the records in
     * blocks); null, with @p error naming the file and the reason, when it cannot.
     */
    static std::unique_ptr<CaptureWriter> create(const std::string& path,
                                                 const CaptureHeader& header, std::string& error);

    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    /** @brief Closes the capture, as close() does, if that was not done. */
    ~CaptureWriter();

    /**
     * @brief Appends the @p length bytes at @p record, one record (recordBytes()); false with
     * @p error when it failed.
     */
    bool append(const void* record, std::size_t length, std::string& error);

    /**
     * @brief Writes the last block, the summary and the trailer, and what the system still holds
     * to the disk; false with @p error when it failed (the records before stay readable).
     */
    bool close(std::string& error);

    /** @brief Bytes of the file so far, with the records that wait for their block. */
    std::uint64_t size() const;
    /** @brief Messages appended so far. */
    std::uint64_t messages() const { return mTally.messages(); }

    /** A compressed capture's records are compressed in blocks of about this many bytes. */
    static constexpr std::size_t BLOCK_TARGET = 128 * 1024;

private:
    struct Compressor;
    CaptureWriter(int fd, std::string path, std::uint64_t offset);
    bool writeAll(const std::uint8_t* data, std::size_t length, std::string& error);
    bool writeBlock(std::string& error);

    const int mFd;
    const std::string mPath;
    std::uint64_t mOffset;
    std::unique_ptr<Compressor> mCompressor;  ///< a compressed capture's only
    std::string mPending;                     ///< records waiting for their block
    std::uint64_t mPendingFirstNs = 0;
    std::uint64_t mPendingBefore = 0;
    std::uint64_t mPendingPosition = 0;
    /** Bytes of the records appended, uncompressed: where the index's stride is counted. */
    std::uint64_t mRecordBytes = 0;
    SummaryTally mTally;
    bool mClosed = false;
};

}  // namespace ei::capture

#endif
