// MPEG audio frame header decoding: DecodeFrameHeader, FrameHeader and the tables it reads.
#ifndef SONGTIME_FRAME_HEADER_H
#define SONGTIME_FRAME_HEADER_H

#include <cstdint>

namespace songtime {

constexpr int32_t kTicksPerMs = 90;
// 8 bits per byte times 90 ticks per millisecond: ticks = bytes * 720 / kbit/s.
constexpr int32_t kTicksPerByteKbit = 8 * kTicksPerMs;

// Bitrates in kbit/s: [0] MPEG-1, [1] MPEG-2 and MPEG-2.5; rows by layer code
// (Layer I, II, III), columns by bitrate index. Index 0 (free format) and
// 15 (forbidden) are rejected before any lookup.
extern const uint16_t BitrateTable[2][3][16];

// Sample rates in Hz: rows by version code (MPEG-1, MPEG-2, MPEG-2.5),
// columns by sample-rate index (3 is reserved and rejected).
extern const uint16_t SampleRateTable[3][3];

struct FrameHeader {
    int32_t versionCode;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int32_t layerCode;    // 0 Layer I, 1 Layer II, 2 Layer III
    int32_t bitrate;      // kbit/s
    int32_t sampleRate;   // Hz
    int32_t padding;      // 0 or 1
    int32_t frameLength;  // bytes, header included
    int32_t ticks;        // duration in 1/90,000 s, from frameLength and bitrate
};

enum class HeaderKind {
    kNoSync,    // the eleven sync bits are not all set
    kNotFrame,  // sync, but a reserved or unusable field
    kFrame,     // a frame; the FrameHeader is filled in
};

// Decodes the first three header bytes of a frame. `header` is written only
// when the answer is kFrame.
HeaderKind DecodeFrameHeader(uint8_t b0, uint8_t b1, uint8_t b2, FrameHeader &header) noexcept;

// Shortest and longest frame any header can describe.
constexpr int32_t kMinFrameLength = 24;
constexpr int32_t kMaxFrameLength = 2881;

}  // namespace songtime

#endif  // SONGTIME_FRAME_HEADER_H
