// Fuzz target: GetSongTime on a real file holding the input, against the walk of the same bytes in memory and
// GetSongTimeFromMemory on them.
#include "songtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "byte_source.h"
#include "memory_walk.h"
#include "scratch_file.h"
#include "walk_frames.h"
#include "window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const songtime::fuzz::ScratchFile file("songtime-fuzz");
    const char *path = file.Write(data, size);
    int32_t ms = -1;
    const int32_t ticks = GetSongTime(path, &ms);
    const int32_t want = songtime::test::WalkReadAhead(data, size);
    if (ticks != want || ms != ticks / 90) {
        std::fprintf(stderr, "file %d ticks %d ms, memory %d ticks\n", ticks, ms, want);
        std::abort();
    }
    int32_t memoryMs = -1;
    const int32_t memoryTicks = GetSongTimeFromMemory(data, size, &memoryMs);
    if (memoryTicks != ticks || memoryMs != ms) {
        std::fprintf(stderr, "file %d ticks %d ms, GetSongTimeFromMemory %d ticks %d ms\n", ticks, ms, memoryTicks,
                     memoryMs);
        std::abort();
    }
    return 0;
}
