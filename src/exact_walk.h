// The exact measure: the frames a gapless decoder plays, found by a decoder-style walk, and the samples it outputs.
#ifndef SONGTIME_EXACT_WALK_H
#define SONGTIME_EXACT_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "songtime.h"

namespace songtime {

// Measures the stream in `file` (opened by the caller for binary reading,
// nothing read from it yet: the walk makes it unbuffered when it has its
// read-ahead block, and seeks in it, to its end and back to its start) and
// fills every field of `info` but `size`. Returns SONGTIME_MEASURED, SONGTIME_NO_AUDIO or
// SONGTIME_READ_ERROR (the fields then describe what was read before the
// error, and SONGTIME_FLAG_READ_ERROR is set).
int32_t MeasureExactStream(std::FILE *file, SongInfo &info) noexcept;

// MeasureExactStream as it runs when the heap has no read-ahead block to
// give: through a small block on the stack. For the tests.
int32_t MeasureExactStreamInSmallBlock(std::FILE *file, SongInfo &info) noexcept;

// MeasureExactMemory with the bytes read as a file is: through a read-ahead
// block of `capacity` bytes (4 KiB or more) at `block`. Read-ahead blocks
// the size of the file stream's give the same struct as MeasureExactMemory;
// the small one measures free-format frames only up to about 1.7 KiB. For
// the tests and the fuzz targets.
int32_t MeasureExactMemoryThroughBlock(const uint8_t *data, size_t size, uint8_t *block, int32_t capacity,
                                       SongInfo &info) noexcept;

// The same for `size` bytes at `data` (which may be null when `size` is 0);
// never SONGTIME_READ_ERROR.
int32_t MeasureExactMemory(const uint8_t *data, size_t size, SongInfo &info) noexcept;

}  // namespace songtime

#endif  // SONGTIME_EXACT_WALK_H
