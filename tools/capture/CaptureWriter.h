/**
 * @file
 * @brief CaptureWriter: a new capture file, appended one whole record at a time with one write,
 * so a capture cut short by a crash or a full disk loses at most its last message.
 */
#ifndef EI_CAPTURE_WRITER_H
#define EI_CAPTURE_WRITER_H

#include <memory>
#include <string>

#include "CaptureFormat.h"

namespace ei::capture {

class CaptureWriter {
public:
    /**
     * @brief Creates @p path, which must not exist (a capture is never overwritten), and writes
     * the header; null, with @p error naming the file and the system's reason, when it cannot.
     */
    static std::unique_ptr<CaptureWriter> create(const std::string& path,
                                                 const CaptureHeader& header, std::string& error);

    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    /** @brief Writes what the system still holds to the disk, and closes the file. */
    ~CaptureWriter();

    /**
     * @brief Appends the @p length bytes at @p record, one record (recordBytes()); false with
     * @p error when it failed.
     */
    bool append(const void* record, std::size_t length, std::string& error);

private:
    CaptureWriter(int fd, std::string path) : mFd(fd), mPath(std::move(path)) {}
    bool writeAll(const std::uint8_t* data, std::size_t length, std::string& error);

    const int mFd;
    const std::string mPath;
};

}  // namespace ei::capture

#endif
