// Fuzz target: CheckSong on a real file holding the input against CheckSongFromMemory on the same bytes; every finding inside the input.
#include "songtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scratch_file.h"

namespace {

// Runs once for each finding, with the caller's vector passed through the untyped pointer. The
// record is copied, so the vector doesn't depend on how long the pointed-to one lasts.
void SONGTIME_CALL Collect(void *findings, const SongFinding *finding) {
    static_cast<std::vector<SongFinding> *>(findings)->push_back(*finding);
}

// The index is printed only along with a finding; callers with none to show pass 0 and null. The
// abort is what makes the fuzzer keep the input.
void Fail(const char *what, size_t index, const SongFinding *f) {
    std::fprintf(stderr, "%s", what);
    if (f != nullptr)
        std::fprintf(stderr, " (finding %zu: kind %u, offset %llu, bytes %llu, frame %u)", index, f->kind,
                     static_cast<unsigned long long>(f->offset), static_cast<unsigned long long>(f->bytes), f->frame);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const songtime::fuzz::ScratchFile scratch("songtime-check-fuzz");
    const char *path = scratch.Write(data, size);
    std::vector<SongFinding> fromFile, fromMemory;
    SongCheck fileCheck{}, memoryCheck{};
    fileCheck.size = memoryCheck.size = sizeof(SongCheck);
    SongInfo fileInfo, memoryInfo, plain;
    // Opposite fill patterns: a byte that both checks leave unwritten stays 0xA5 in one struct and
    // 0x5A in the other, so the memcmp below catches it. The size fields are set afterwards
    // because the fill overwrites them.
    std::memset(&fileInfo, 0xA5, sizeof fileInfo);
    std::memset(&memoryInfo, 0x5A, sizeof memoryInfo);
    fileInfo.size = memoryInfo.size = plain.size = sizeof(SongInfo);
    const int32_t fileResult = CheckSong(path, &fileCheck, &fileInfo, Collect, &fromFile);
    const int32_t memoryResult = CheckSongFromMemory(data, size, &memoryCheck, &memoryInfo, Collect, &fromMemory);
    GetSongInfoFromMemory(data, size, &plain);
    if (fileResult != memoryResult) Fail("path and memory give different results", 0, nullptr);
    if (std::memcmp(&fileInfo, &memoryInfo, sizeof fileInfo) != 0 || std::memcmp(&plain, &memoryInfo, sizeof plain) != 0)
        Fail("the check's SongInfo differs from GetSongInfo's", 0, nullptr);
    // Equal lengths must be settled first, as the loop indexes both vectors with one counter.
    if (fromFile.size() != fromMemory.size() || std::memcmp(&fileCheck, &memoryCheck, sizeof fileCheck) != 0)
        Fail("path and memory report different findings", 0, nullptr);
    uint32_t damage = 0;
    for (size_t i = 0; i < fromMemory.size(); ++i) {
        const SongFinding &f = fromMemory[i];
        if (std::memcmp(&f, &fromFile[i], sizeof f) != 0) Fail("path and memory differ", i, &f);
        // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
        // going below zero. With size 100 and offset 90, 10 bytes pass and 11 fail.
        if (f.offset > size || f.bytes > size - f.offset) Fail("a finding outside the input", i, &f);
        // The damage field must be exactly 0 or 1 to equal the comparison, so summing it below
        // counts the damage findings.
        if (f.kind == 0 || f.kind == 20 || f.kind == 23 || f.kind > SONGTIME_FINDING_RIFF_WAVE ||
            f.damage != (f.kind <= SONGTIME_FINDING_LAST_DAMAGE))
            Fail("a finding of no kind", i, &f);
        if (f.kind == SONGTIME_FINDING_READ_ERROR) Fail("a read error in memory", i, &f);
        damage += f.damage;
    }
    if (damage != memoryCheck.damage || memoryCheck.damage + memoryCheck.information != fromMemory.size())
        Fail("the counts are not the findings'", 0, nullptr);
    return 0;
}
