// The byte sources the walker's windows read from: a C file stream and bytes in memory.
//
// Both offer the same two operations with the same semantics: Read copies up
// to n bytes from the current position and returns how many it copied (fewer
// only at the end of the data or on a read error); Skip moves the position
// forward by n bytes, past the end if asked, after which Read returns 0.
#ifndef SONGTIME_BYTE_SOURCE_H
#define SONGTIME_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file_seek.h"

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
        SeekFile(file_, n, SEEK_CUR);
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

}  // namespace songtime

#endif  // SONGTIME_BYTE_SOURCE_H
