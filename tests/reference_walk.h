// ReferenceWalk: the frame walk in its plainest form, to check the production walker against.
//
// One 512-byte array, one read per refill, one skip per payload that runs past
// the window, one memmove for a carried tail; no read-ahead, no header cache,
// no early exit. It shares only the header decoder with the library (the
// decoder is checked on its own over every input). Slow on purpose: it is
// the yardstick of the differential fuzz target and tests, never a product.
#ifndef SONGTIME_TESTS_REFERENCE_WALK_H
#define SONGTIME_TESTS_REFERENCE_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_source.h"
#include "frame_header.h"

namespace songtime::test {

namespace reference {
constexpr int32_t kWindow = 512;           // bytes the walker sees at a time
constexpr int32_t kId3v2Header = 10;       // "ID3", version, flags, 4 size bytes
constexpr int32_t kTagBound = 128;         // a trailing marker needs at most this much data after it
constexpr int64_t kLimit = INT32_MAX;      // the total is clamped here
}  // namespace reference

// Total ticks of the stream in data[0, size), read as a file would be.
inline int32_t ReferenceWalk(const uint8_t *data, size_t size) {
    using namespace reference;
    MemorySource file(data, size);
    uint8_t window[kWindow];

    // First fill, then the leading ID3v2 tag (only with more than its header read).
    int32_t count = file.Read(window, kWindow);
    int32_t pos = 0;
    if (count > kId3v2Header && std::memcmp(window, "ID3", 3) == 0) {
        pos = ((window[6] & 0x7F) << 21 | (window[7] & 0x7F) << 14 | (window[8] & 0x7F) << 7 | (window[9] & 0x7F)) +
              kId3v2Header;
    }
    int64_t total = 0;

    for (;;) {
        // Refill: skip what lies beyond the window, or carry the unscanned tail.
        if (pos > count) {
            file.Skip(pos - count);
            count = 0;
        } else if (pos > 0) {
            std::memmove(window, window + pos, static_cast<size_t>(count - pos));
            count -= pos;
        }
        if (count < kWindow) count += file.Read(window + count, kWindow - count);
        if (count == 0) break;
        pos = 0;

        // Scan.
        while (pos < count) {
            HeaderKind kind = HeaderKind::kNoSync;
            FrameHeader header;
            if (pos + 3 <= count) kind = DecodeFrameHeader(window[pos], window[pos + 1], window[pos + 2], header);
            if (kind == HeaderKind::kFrame) {
                total += header.ticks;
                pos += header.frameLength;
            } else if (kind == HeaderKind::kNotFrame) {
                pos += 1;
            } else {
                const bool id3v1 = pos + 3 <= count && std::memcmp(window + pos, "TAG", 3) == 0;
                const bool ape = pos + 8 <= count && std::memcmp(window + pos, "APETAGEX", 8) == 0;
                if ((id3v1 || ape) && count - pos <= kTagBound) {
                    return static_cast<int32_t>(total < kLimit ? total : kLimit);
                }
                pos += 1;
            }
        }
    }
    return static_cast<int32_t>(total < kLimit ? total : kLimit);
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_REFERENCE_WALK_H
