// WalkFrames: adds up the durations of the frames in a stream seen through a 512-byte window.
#ifndef SONGTIME_WALK_FRAMES_H
#define SONGTIME_WALK_FRAMES_H

#include <cstdint>

namespace songtime {

constexpr int32_t kWindowBytes = 512;
// A trailing tag marker ends the walk only with at most this many bytes of
// window data from the marker on.
constexpr int32_t kTrailingTagBound = 128;
// The largest total; longer streams are clamped here.
constexpr int32_t kMaxTicks = INT32_MAX;

// Walks `source` (one of the sources in byte_source.h) from its current position and returns the total in ticks.
template <class Source>
int32_t WalkFrames(Source &source) noexcept;

}  // namespace songtime

#endif  // SONGTIME_WALK_FRAMES_H
