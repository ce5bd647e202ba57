#include "CaptureWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LittleEndian.h"

#if defined(EI_CAPTURE_WITH_ZSTD)
#include <zstd.h>
#endif

namespace ei::capture {

struct CaptureWriter::Compressor {
#if defined(EI_CAPTURE_WITH_ZSTD)
    struct Free {
        void operator()(ZSTD_CCtx* made) const { ZSTD_freeCCtx(made); }
    };
    std::unique_ptr<ZSTD_CCtx, Free> context{ZSTD_createCCtx()};
#endif
    std::string out;
};

CaptureWriter::CaptureWriter(int fd, std::string path, std::uint64_t offset)
    : mFd(fd), mPath(std::move(path)), mOffset(offset) {}

std::unique_ptr<CaptureWriter> CaptureWriter::create(const std::string& path,
                                                     const CaptureHeader& header,
                                                     std::string& error) {
    if ((header.flags & ~CAPTURE_FLAG_ZSTD) != 0 || header.version != CAPTURE_VERSION) {
        error = path + ": a capture of version " + std::to_string(CAPTURE_VERSION) +
                " and known flags only";
        return nullptr;
    }
#if !defined(EI_CAPTURE_WITH_ZSTD)
    if ((header.flags & CAPTURE_FLAG_ZSTD) != 0) {
        error = path + ": this build has no zstd, so it writes no compressed capture";
        return nullptr;
    }
#endif
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno) +
                (errno == EEXIST ? " (a capture is never overwritten)" : "");
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes = headerBytes(header);
    std::unique_ptr<CaptureWriter> writer(new CaptureWriter(fd, path, 0));
    if ((header.flags & CAPTURE_FLAG_ZSTD) != 0) {
        writer->mCompressor = std::make_unique<Compressor>();
    }
    if (!writer->writeAll(bytes.data(), bytes.size(), error)) {
        writer->mClosed = true;
        ::unlink(path.c_str());  // a file without its header is no capture
        return nullptr;
    }
    return writer;
}

CaptureWriter::~CaptureWriter() {
    std::string ignored;  // a caller that wants to know closes it itself
    close(ignored);
    ::close(mFd);
}

std::uint64_t CaptureWriter::size() const {
    return mOffset + mPending.size();
}

bool CaptureWriter::append(const void* record, std::size_t length, std::string& error) {
    const auto* const bytes = static_cast<const std::uint8_t*>(record);
    if (mClosed || length < recordSize(0) || recordSize(getLittle(bytes, 4)) != length) {
        error = mPath + (mClosed ? ": the capture is closed" : ": not one record");
        return false;
    }
    CapturedMessage address;
    address.timeNs = getLittle(bytes + 4, 8);
    address.kind = static_cast<CapturedMessage::Kind>(bytes[12]);
    address.server = static_cast<std::uint16_t>(getLittle(bytes + 14, 2));
    address.instance = static_cast<std::uint16_t>(getLittle(bytes + 16, 2));
    address.client = static_cast<std::uint16_t>(getLittle(bytes + 18, 2));
    address.command = static_cast<std::uint32_t>(getLittle(bytes + 20, 4));
    const std::uint64_t before = mTally.messages();
    if (mCompressor != nullptr && length <= BLOCK_TARGET) {
        if (mPending.empty()) {
            mPendingFirstNs = address.timeNs;
            mPendingBefore = before;
            mPendingPosition = mRecordBytes;
        }
        mRecordBytes += length;
        mPending.append(static_cast<const char*>(record), length);
        mTally.add(address, bytes + RECORD_HEADER_SIZE, length - recordSize(0));
        return mPending.size() < BLOCK_TARGET || writeBlock(error);
    }
    // A record too large for a block goes on its own, uncompressed, after the records before it.
    if (!writeBlock(error)) {
        return false;
    }
    mTally.offerIndex(address.timeNs, mOffset, before, mRecordBytes);
    mRecordBytes += length;
    if (!writeAll(bytes, length, error)) {
        return false;
    }
    mTally.add(address, bytes + RECORD_HEADER_SIZE, length - recordSize(0));
    return true;
}

bool CaptureWriter::writeBlock(std::string& error) {
    if (mPending.empty()) {
        return true;
    }
#if defined(EI_CAPTURE_WITH_ZSTD)
    std::string& out = mCompressor->out;
    out.resize(RECORD_HEADER_SIZE + ZSTD_compressBound(mPending.size()) + RECORD_CHECKSUM_SIZE);
    auto* const block = reinterpret_cast<std::uint8_t*>(out.data());
    const std::size_t made =
        ZSTD_compressCCtx(mCompressor->context.get(), block + RECORD_HEADER_SIZE,
                          out.size() - recordSize(0), mPending.data(), mPending.size(), 3);
    if (ZSTD_isError(made) != 0) {
        error = mPath + ": zstd: " + ZSTD_getErrorName(made);
        return false;
    }
    std::memset(block, 0, RECORD_HEADER_SIZE);
    putLittle(block, made, 4);
    putLittle(block + 4, mPendingFirstNs, 8);
    block[12] = RECORD_KIND_BLOCK;
    putLittle(block + 20, mPending.size(), 4);
    putLittle(block + RECORD_HEADER_SIZE + made, checksum(block, RECORD_HEADER_SIZE + made), 4);
    mTally.offerIndex(mPendingFirstNs, mOffset, mPendingBefore, mPendingPosition);
    mPending.clear();
    return writeAll(block, recordSize(made), error);
#else
    error = mPath + ": this build has no zstd";
    return false;
#endif
}

bool CaptureWriter::close(std::string& error) {
    if (mClosed) {
        return true;
    }
    mClosed = true;
    if (!writeBlock(error)) {
        return false;
    }
    const CaptureSummary summary = mTally.summary();
    CapturedMessage end;
    end.timeNs = summary.lastNs;
    const std::vector<std::uint8_t> frame = summaryBytes(summary);
    std::vector<std::uint8_t> bytes = recordBytes(end);  // a header and a checksum, no frame yet
    bytes.resize(recordSize(frame.size()) + CAPTURE_TRAILER_SIZE);
    putLittle(bytes.data(), frame.size(), 4);
    bytes[12] = RECORD_KIND_SUMMARY;
    std::memcpy(bytes.data() + RECORD_HEADER_SIZE, frame.data(), frame.size());
    std::uint8_t* const sum = bytes.data() + RECORD_HEADER_SIZE + frame.size();
    putLittle(sum, checksum(bytes.data(), RECORD_HEADER_SIZE + frame.size()), 4);
    std::uint8_t* const trailer = sum + RECORD_CHECKSUM_SIZE;
    putLittle(trailer, mOffset, 8);
    putLittle(trailer + 8, checksum(trailer, 8), 4);
    std::memcpy(trailer + 12, CAPTURE_TRAILER_MAGIC, sizeof CAPTURE_TRAILER_MAGIC);
    if (!writeAll(bytes.data(), bytes.size(), error)) {
        return false;
    }
    if (::fdatasync(mFd) != 0 && errno != EINVAL) {
        error = mPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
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
        data += written;
        length -= static_cast<std::size_t>(written);
        mOffset += static_cast<std::uint64_t>(written);
    }
    return true;
}

}  // namespace ei::capture
