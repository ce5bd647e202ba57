/*
 * Creates a capture file that must be new, writes its header and then appends records, all through
 * one write loop that reports a failure as text with the path and the system's reason.
 */
#include "CaptureWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ei::capture {

std::unique_ptr<CaptureWriter> CaptureWriter::create(const std::string& path,
                                                     const CaptureHeader& header,
                                                     std::string& error) {
    // O_EXCL makes an existing path fail with EEXIST instead of being opened; O_APPEND puts each
    // write at the file's end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno) +
                (errno == EEXIST ? " (a capture is never overwritten)" : "");
        return nullptr;
    }
    // From here the writer owns fd, so its destructor closes it when the header fails too.
    std::unique_ptr<CaptureWriter> writer(new CaptureWriter(fd, path));
    const std::vector<std::uint8_t> bytes = headerBytes(header);
    if (!writer->writeAll(bytes.data(), bytes.size(), error)) {
        ::unlink(path.c_str());  // a file without its header is no capture
        return nullptr;
    }
    return writer;
}

CaptureWriter::~CaptureWriter() {
    ::fdatasync(mFd);
    ::close(mFd);
}

bool CaptureWriter::append(const void* record, std::size_t length, std::string& error) {
    return writeAll(static_cast<const std::uint8_t*>(record), length, error);
}

bool CaptureWriter::writeAll(const std::uint8_t* data, std::size_t length, std::string& error) {
    while (length > 0) {
        const ssize_t written = ::write(mFd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = mPath + ": " + std::strerror(errno);
            return false;
        }
        // A write may take only part: of 100 bytes with 60 taken, the loop goes on with the last
        // 40.
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace ei::capture
