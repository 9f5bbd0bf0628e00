// The byte sources the walker reads from: a C file stream, bytes in memory, and a read-ahead block over either.
//
// All offer the same two operations with the same semantics: Read copies up
// to n bytes from the current position and returns how many it copied (fewer
// only at the end of the data or on a read error); Skip moves the position
// forward by n bytes, past the end if asked, after which Read returns 0.
#ifndef SONGTIME_BYTE_SOURCE_H
#define SONGTIME_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace songtime {

// Reads and seeks the stream directly: one fread per Read, one seek per Skip.
class StreamSource {
public:
    explicit StreamSource(std::FILE *file) noexcept : file_(file) {}

    int32_t Read(uint8_t *dst, int32_t n) noexcept {
        return static_cast<int32_t>(std::fread(dst, 1, static_cast<size_t>(n), file_));
    }

    // The result is not examined: a failed seek shows up as a short read.
    void Skip(int32_t n) noexcept {
#if defined(_WIN32)
        _fseeki64(file_, n, SEEK_CUR);
#else
        std::fseek(file_, n, SEEK_CUR);
#endif
    }

private:
    std::FILE *file_;
};

class MemorySource {
public:
    MemorySource(const uint8_t *data, size_t size) noexcept : data_(data), size_(size) {}

    int32_t Read(uint8_t *dst, int32_t n) noexcept {
        if (position_ >= size_ || n <= 0) return 0;
        const size_t left = size_ - position_;
        const size_t take = left < static_cast<size_t>(n) ? left : static_cast<size_t>(n);
        std::memcpy(dst, data_ + position_, take);
        position_ += take;
        return static_cast<int32_t>(take);
    }

    void Skip(int32_t n) noexcept {
        if (n <= 0) return;
        // Anywhere past the end reads as the end.
        const size_t left = size_ - position_;
        position_ = static_cast<size_t>(n) >= left ? size_ : position_ + static_cast<size_t>(n);
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// The block a file is read into; 32 reads per MiB, small enough for the stack.
constexpr int32_t kReadAheadBytes = 32 * 1024;

// Reads `Raw` a whole block at a time into storage the caller owns. A Read
// is served from the block, a Skip that stays inside the block only moves the
// block position, and a Skip that leaves it becomes one Skip of `Raw` for the
// part beyond the block. What a walk sees is the same as reading `Raw` directly.
template <class Raw>
class ReadAheadSource {
public:
    ReadAheadSource(Raw &raw, uint8_t *block, int32_t capacity) noexcept
        : raw_(raw), block_(block), capacity_(capacity) {}

    int32_t Read(uint8_t *dst, int32_t n) noexcept {
        int32_t copied = 0;
        while (copied < n) {
            if (begin_ == end_) {
                begin_ = 0;
                end_ = raw_.Read(block_, capacity_);
                if (end_ == 0) break;
            }
            const int32_t take = end_ - begin_ < n - copied ? end_ - begin_ : n - copied;
            std::memcpy(dst + copied, block_ + begin_, static_cast<size_t>(take));
            begin_ += take;
            copied += take;
        }
        return copied;
    }

    void Skip(int32_t n) noexcept {
        if (n <= 0) return;
        if (n <= end_ - begin_) {
            begin_ += n;
            return;
        }
        const int32_t beyond = n - (end_ - begin_);
        begin_ = end_ = 0;
        raw_.Skip(beyond);
    }

private:
    Raw &raw_;
    uint8_t *block_;
    int32_t capacity_;
    int32_t begin_ = 0;  // next unread byte of the block
    int32_t end_ = 0;    // end of the data in the block
};

}  // namespace songtime

#endif  // SONGTIME_BYTE_SOURCE_H
