// Fuzz target: the exact walk over arbitrary bytes in memory, directly and through read-ahead blocks: invariants, and the same struct on every byte-search path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "byte_scan.h"
#include "exact_walk.h"
#include "songtime.h"

namespace {

constexpr uint32_t kLongestFrameSamples = 1152;
constexpr uint32_t kLowestRate = 8000;
constexpr int32_t kFileBlockBytes = 60 * 1024;
constexpr int32_t kSmallBlockBytes = 4 * 1024;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool KnownRate(uint32_t rate) {
    for (const uint32_t r : {44100u, 48000u, 32000u, 22050u, 24000u, 16000u, 11025u, 12000u, 8000u}) {
        if (rate == r) return true;
    }
    return false;
}

void CheckInvariants(int32_t result, const SongInfo &info, size_t size) {
    Check(info.size == sizeof info);
    if (result == SONGTIME_NO_AUDIO) {
        Check(info.audioFrames == 0 && info.samples == 0 && info.ms == 0 && info.sampleRate == 0);
        Check(info.channels == 0 && info.audioBytes == 0 && info.bitrate == 0 && info.bitrateMode == 0);
        return;
    }
    Check(result == SONGTIME_MEASURED);
    Check(info.audioFrames > 0);
    Check(KnownRate(info.sampleRate));
    Check(info.channels == 1 || info.channels == 2);
    Check(info.layer >= 1 && info.layer <= 3);
    Check(info.mpegVersion == 10 || info.mpegVersion == 20 || info.mpegVersion == 25);
    Check(info.bitrateMode == SONGTIME_CBR || info.bitrateMode == SONGTIME_VBR);
    // The frames counted lie inside the data, after the first one's offset.
    Check(info.firstFrameOffset < size && info.audioBytes <= size - info.firstFrameOffset);
    Check(info.samples <= uint64_t{info.audioFrames} * kLongestFrameSamples);
    // No rate is slower than 8000 Hz; the trim only takes samples away.
    Check(info.ms <= info.samples * 1000 / kLowestRate + 1);
    Check(info.samples != 0 || info.ms == 0);
    if ((info.flags & SONGTIME_FLAG_LAME) == 0) Check(info.encoderDelay == 0 && info.encoderPadding == 0);
    Check((info.flags & SONGTIME_FLAG_READ_ERROR) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the input's size: any read past the end of the data is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);

    SongInfo direct{};
    direct.size = sizeof direct;
    const int32_t result = songtime::MeasureExactMemory(bytes.get(), size, direct);
    CheckInvariants(result, direct, size);

    // Through a block as large as a file stream's: the same struct.
    std::unique_ptr<uint8_t[]> block(new uint8_t[kFileBlockBytes]);
    SongInfo blocked{};
    blocked.size = sizeof blocked;
    Check(songtime::MeasureExactMemoryThroughBlock(bytes.get(), size, block.get(), kFileBlockBytes, blocked) == result);
    Check(std::memcmp(&blocked, &direct, sizeof direct) == 0);

    // Through the small block, whose only difference is the longest
    // free-format frame it measures: the same struct without free format.
    SongInfo small{};
    small.size = sizeof small;
    const int32_t smallResult = songtime::MeasureExactMemoryThroughBlock(bytes.get(), size, block.get(), kSmallBlockBytes, small);
    CheckInvariants(smallResult, small, size);
    if (((direct.flags | small.flags) & SONGTIME_FLAG_FREE_FORMAT) == 0) {
        Check(smallResult == result);
        Check(std::memcmp(&small, &direct, sizeof direct) == 0);
    }
    // Every byte-search path: the same struct, field for field.
    const songtime::ByteScanPath widest = songtime::SelectedByteScanPath();
    for (int i = 0; i < songtime::kByteScanPathCount; ++i) {
        if (!songtime::UseByteScanPath(static_cast<songtime::ByteScanPath>(i))) continue;
        SongInfo onPath{};
        onPath.size = sizeof onPath;
        Check(songtime::MeasureExactMemory(bytes.get(), size, onPath) == result);
        Check(std::memcmp(&onPath, &direct, sizeof direct) == 0);
    }
    songtime::UseByteScanPath(widest);
    return 0;
}
