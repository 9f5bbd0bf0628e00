// Walks through either window over any source, for the tests and the fuzz targets.
#ifndef SONGTIME_TESTS_MEMORY_WALK_H
#define SONGTIME_TESTS_MEMORY_WALK_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byte_source.h"
#include "walk_frames.h"
#include "window.h"

namespace songtime::test {

// Through the plain copying window.
template <class Raw>
int32_t WalkCopying(Raw &raw) {
    CopyingWindow<Raw> window(raw);
    return WalkFrames(window);
}

// Through the read-ahead window, with a block of `blockBytes` on the heap and
// of exactly that size, so AddressSanitizer sees any step past it.
template <class Raw>
int32_t WalkReadAhead(Raw &raw, int32_t blockBytes = kReadAheadBytes) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(blockBytes)]);
    ReadAheadWindow<Raw> window(raw, block.get(), blockBytes);
    return WalkFrames(window);
}

inline int32_t WalkCopying(const uint8_t *data, size_t size) {
    MemorySource raw(data, size);
    return WalkCopying(raw);
}

inline int32_t WalkReadAhead(const uint8_t *data, size_t size, int32_t blockBytes = kReadAheadBytes) {
    MemorySource raw(data, size);
    return WalkReadAhead(raw, blockBytes);
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_MEMORY_WALK_H
