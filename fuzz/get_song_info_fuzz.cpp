// Fuzz target: GetSongInfo on a real file holding the input against GetSongInfoFromMemory on the same bytes.
#include "songtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scratch_file.h"

namespace {

// Each input goes through both entry points, once as a scratch file and once as raw bytes, and the
// two results and SongInfo records must match exactly. The memory answer is then held to rules
// that need no second result to compare with. A breach goes to Fail, which prints both records and
// aborts, so the fuzzer sees a crash.
void Fail(const char *what, int32_t fileResult, const SongInfo &file, int32_t memoryResult, const SongInfo &memory) {
    std::fprintf(stderr,
                 "%s\nfile:   result %d, samples %llu, ms %u, frames %u, bytes %llu, first %llu, flags 0x%x\n"
                 "memory: result %d, samples %llu, ms %u, frames %u, bytes %llu, first %llu, flags 0x%x\n",
                 what, fileResult, static_cast<unsigned long long>(file.samples), file.ms, file.audioFrames,
                 static_cast<unsigned long long>(file.audioBytes),
                 static_cast<unsigned long long>(file.firstFrameOffset), file.flags, memoryResult,
                 static_cast<unsigned long long>(memory.samples), memory.ms, memory.audioFrames,
                 static_cast<unsigned long long>(memory.audioBytes),
                 static_cast<unsigned long long>(memory.firstFrameOffset), memory.flags);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const songtime::fuzz::ScratchFile scratch("songtime-info-fuzz");
    const char *path = scratch.Write(data, size);
    SongInfo file;
    SongInfo memory;
    // Different fill patterns expose a field that the calls leave unwritten: a skipped flags would
    // stay 0xA5A5A5A5 here and 0x5A5A5A5A in the other record, so memcmp differs.
    std::memset(&file, 0xA5, sizeof file);
    std::memset(&memory, 0x5A, sizeof memory);
    // Set after the fills, since both calls read size as input and would otherwise see the
    // pattern.
    file.size = memory.size = sizeof(SongInfo);
    const int32_t fileResult = GetSongInfo(path, &file);
    const int32_t memoryResult = GetSongInfoFromMemory(data, size, &memory);
    if (fileResult != memoryResult || std::memcmp(&file, &memory, sizeof file) != 0)
        Fail("path and memory differ", fileResult, file, memoryResult, memory);
    // Invariants of any answer: audio iff frames were counted, and the audio
    // lies inside the input.
    const bool measured = memoryResult == SONGTIME_MEASURED;
    // Both calls could agree on a failure such as SONGTIME_BAD_ARGUMENT, which the comparison
    // above lets through.
    if (!measured && memoryResult != SONGTIME_NO_AUDIO) Fail("unexpected result", fileResult, file, memoryResult, memory);
    if (measured != (memory.audioFrames > 0) || (!measured && (memory.samples != 0 || memory.ms != 0)) ||
        memory.firstFrameOffset + memory.audioBytes > size || (memory.flags & SONGTIME_FLAG_READ_ERROR) != 0)
        Fail("broken invariant", fileResult, file, memoryResult, memory);
    return 0;
}
