// A RIFF/WAVE wrapper of MPEG audio: its markers, and where its data chunk lies.
#ifndef SONGTIME_RIFF_WAVE_H
#define SONGTIME_RIFF_WAVE_H

#include <cstdint>
#include <cstring>

#include "bytes.h"

namespace songtime {

// A RIFF/WAVE file whose "fmt " chunk names MPEG audio (format 0x50, Layers
// I and II; 0x55, Layer III) holds the stream in its "data" chunk. The chunks
// up to it are read from the first bytes of the file (the exact walk reads
// the smallest read-ahead block's worth, so that every form of it decides
// alike); a file whose data chunk starts later, or whose chunk sizes lead
// nowhere, is walked as any other file. A data chunk of size 0 (a writer
// that could not go back to fill it in) runs to the end of the file.
constexpr uint8_t kRiffTag[4] = {'R', 'I', 'F', 'F'};
constexpr uint8_t kWaveTag[4] = {'W', 'A', 'V', 'E'};
constexpr uint8_t kFmtTag[4] = {'f', 'm', 't', ' '};
constexpr uint8_t kDataTag[4] = {'d', 'a', 't', 'a'};
constexpr int32_t kRiffHeaderBytes = 12;  // "RIFF", the size, "WAVE"
constexpr int32_t kChunkHeaderBytes = 8;  // the chunk's tag and its size, little-endian
constexpr uint32_t kWaveFormatMpeg = 0x50;
constexpr uint32_t kWaveFormatMpegLayer3 = 0x55;

struct RiffData {
    bool found;
    uint64_t payload;  // where the data chunk's bytes start
    uint64_t size;     // as the chunk's header gives it; 0: to the end of the file
};

// The data chunk of the RIFF/WAVE file whose first `count` bytes are at `p`,
// when it holds MPEG audio.
inline RiffData FindRiffData(const uint8_t *p, int32_t count) noexcept {
    const RiffData none{false, 0, 0};
    if (count < kRiffHeaderBytes || std::memcmp(p, kRiffTag, 4) != 0 || std::memcmp(p + 8, kWaveTag, 4) != 0) return none;
    bool mpeg = false;
    for (int64_t at = kRiffHeaderBytes; at + kChunkHeaderBytes <= count;) {
        const uint8_t *chunk = p + at;
        const uint32_t size = LittleEndian32(chunk + 4);
        if (std::memcmp(chunk, kDataTag, 4) == 0)
            return mpeg ? RiffData{true, static_cast<uint64_t>(at + kChunkHeaderBytes), size} : none;
        if (std::memcmp(chunk, kFmtTag, 4) == 0) {
            if (size < 2 || at + kChunkHeaderBytes + 2 > count) return none;
            const uint32_t format = LittleEndian16(chunk + 8);
            if (format != kWaveFormatMpeg && format != kWaveFormatMpegLayer3) return none;
            mpeg = true;
        }
        at += kChunkHeaderBytes + int64_t{size} + (size & 1);  // chunks start on even offsets
    }
    return none;
}

}  // namespace songtime

#endif  // SONGTIME_RIFF_WAVE_H
