// WalkFrames: adds up the durations of the frames in a stream seen through a 512-byte window.
#ifndef SONGTIME_WALK_FRAMES_H
#define SONGTIME_WALK_FRAMES_H

#include <cstdint>

#include "byte_source.h"
#include "window.h"

namespace songtime {

// A trailing tag marker ends the walk only with at most this many bytes of
// window data from the marker on.
constexpr int32_t kTrailingTagBound = 128;
// The largest total; longer streams are clamped here.
constexpr int32_t kMaxTicks = INT32_MAX;

// Walks the stream behind `window` (a CopyingWindow or a ReadAheadWindow over
// a StreamSource or a MemorySource) from its current position and returns the
// total in ticks.
template <class Window>
int32_t WalkFrames(Window &window) noexcept;

// The production path: a read-ahead block of kReadAheadBytes over the stream.
int32_t WalkFrames(StreamSource &stream) noexcept;

}  // namespace songtime

#endif  // SONGTIME_WALK_FRAMES_H
