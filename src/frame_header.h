// MPEG audio frame header decoding: DecodeFrameHeader, FrameHeader and the tables it reads.
#ifndef SONGTIME_FRAME_HEADER_H
#define SONGTIME_FRAME_HEADER_H

#include <cstdint>

namespace songtime {

constexpr int32_t kTicksPerMs = 90;
// 8 bits per byte times 90 ticks per millisecond: ticks = bytes * 720 / kbit/s.
constexpr int32_t kTicksPerByteKbit = 8 * kTicksPerMs;

// Shortest and longest frame any header can describe.
constexpr int32_t kMinFrameLength = 24;
constexpr int32_t kMaxFrameLength = 2881;

// A frame starts with its four header bytes; the 16-bit CRC a cleared
// protection bit announces follows them.
constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kCrcBytes = 2;

// The version and layer codes FrameHeader and HeaderFields hold.
constexpr int32_t kMpeg1 = 0;
constexpr int32_t kLayer1 = 0;
constexpr int32_t kLayer2 = 1;
constexpr int32_t kLayer3 = 2;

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

//  byte  bits      field
//  b0    7..0      sync (all ones)
//  b1    7..5      sync (all ones)
//  b1    4..3      version: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
//  b1    2..1      layer: 3 Layer I, 2 Layer II, 1 Layer III, 0 reserved
//  b1    0         protection (ignored)
//  b2    7..4      bitrate index: 0 free format, 15 forbidden
//  b2    3..2      sample-rate index: 3 reserved
//  b2    1         padding: one more slot
//  b2    0         private (ignored)
//  b3    all       channel mode and flags (ignored, never read)
namespace header_bits {
constexpr uint8_t kSyncByte = 0xFF;
constexpr uint8_t kSyncMaskB1 = 0xE0;
constexpr bool HasSync(uint8_t b0, uint8_t b1) { return b0 == kSyncByte && (b1 & kSyncMaskB1) == kSyncMaskB1; }
constexpr int VersionBits(uint8_t b1) { return (b1 >> 3) & 3; }
constexpr int LayerBits(uint8_t b1) { return (b1 >> 1) & 3; }
constexpr int BitrateIndex(uint8_t b2) { return b2 >> 4; }
constexpr int SampleRateIndex(uint8_t b2) { return (b2 >> 2) & 3; }
constexpr int PaddingBit(uint8_t b2) { return (b2 >> 1) & 1; }
// Version bits 3, 2, 0 become codes 0, 1, 2; layer bits 3, 2, 1 become 0, 1, 2.
constexpr int32_t VersionCode(int versionBits) { return versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2; }
constexpr int32_t LayerCode(int layerBits) { return 3 - layerBits; }
// The protection bit is 0 when a 16-bit CRC follows the header.
constexpr bool HasCrc(uint8_t b1) { return (b1 & 1) == 0; }
// b3 bits 7..6: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono.
constexpr int ChannelMode(uint8_t b3) { return b3 >> 6; }
constexpr int kChannelModeJointStereo = 1;
constexpr int kChannelModeDual = 2;
constexpr int kChannelModeMono = 3;
// The fields that stay fixed within one stream: version, layer and sample rate,
// the bits kFormatB1Bits of b1 and kFormatB2Bits of b2.
constexpr uint32_t kFormatB1Bits = 0x1E;
constexpr uint32_t kFormatB2Bits = 0x0C;
constexpr uint32_t FormatBits(uint8_t b1, uint8_t b2) { return uint32_t(b1 & kFormatB1Bits) << 8 | uint32_t(b2 & kFormatB2Bits); }
// The version and layer codes a FormatBits value holds, and its sample-rate index.
constexpr int32_t FormatVersionCode(uint32_t format) { return VersionCode(static_cast<int>(format >> 11 & 3)); }
constexpr int32_t FormatLayerCode(uint32_t format) { return LayerCode(static_cast<int>(format >> 9 & 3)); }
constexpr int32_t FormatSampleRateIndex(uint32_t format) { return static_cast<int32_t>(format >> 2 & 3); }
// The fields that decide length and duration: version, layer, bitrate, sample rate, padding.
constexpr int SizeIndex(uint8_t b1, uint8_t b2) { return (b1 & 0x1E) << 6 | b2 >> 1; }
constexpr int kSizeIndexCount = 1 << 11;
}  // namespace header_bits

// PCM samples per channel in one frame: 384 in Layer I, 1152 in Layer II and
// in MPEG-1 Layer III, 576 in Layer III at the MPEG-2 and MPEG-2.5 rates.
constexpr int32_t SamplesPerFrame(int32_t versionCode, int32_t layerCode) {
    return layerCode == kLayer1 ? 384 : (layerCode == kLayer3 && versionCode != kMpeg1) ? 576 : 1152;
}

// The padding bit adds one slot: four bytes in Layer I, one in Layers II and III.
constexpr int32_t PaddingSlotBytes(int32_t layerCode) { return layerCode == 0 ? 4 : 1; }

// Length and duration of a frame for every SizeIndex, worked out once from the
// two tables above; a length of 0 marks a header that is not a frame.
struct FrameSize {
    uint16_t frameLength;
    uint16_t ticks;
};
struct FrameSizes {
    FrameSize entries[header_bits::kSizeIndexCount];
};
extern const FrameSizes FrameSizeTable;

// Decodes the first three header bytes of a frame. `header` is written only
// when the answer is kFrame. Inline: the walker calls it at every position it
// examines and uses only the length and the ticks.
inline HeaderKind DecodeFrameHeader(uint8_t b0, uint8_t b1, uint8_t b2, FrameHeader &header) noexcept {
    using namespace header_bits;
    if (!HasSync(b0, b1)) return HeaderKind::kNoSync;
    const FrameSize size = FrameSizeTable.entries[SizeIndex(b1, b2)];
    if (size.frameLength == 0) return HeaderKind::kNotFrame;
    header.versionCode = VersionCode(VersionBits(b1));
    header.layerCode = LayerCode(LayerBits(b1));
    header.bitrate = BitrateTable[header.versionCode == 0 ? 0 : 1][header.layerCode][BitrateIndex(b2)];
    header.sampleRate = SampleRateTable[header.versionCode][SampleRateIndex(b2)];
    header.padding = PaddingBit(b2);
    header.frameLength = size.frameLength;
    header.ticks = size.ticks;
    return HeaderKind::kFrame;
}

// All four header bytes, as a decoder reads them. Unlike DecodeFrameHeader,
// a free-format header (bitrate index 0) is a frame here: its bitrate and
// length are 0, for the caller to measure from the distance to the next header.
struct HeaderFields {
    uint32_t format;          // FormatBits: equal within one stream
    int32_t versionCode;      // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int32_t layerCode;        // 0 Layer I, 1 Layer II, 2 Layer III
    int32_t bitrateIndex;     // 0 free format
    int32_t bitrate;          // kbit/s, 0 in free format
    int32_t sampleRate;       // Hz
    int32_t padding;          // 0 or 1
    int32_t channelMode;      // 3 mono
    bool crc;                 // a 16-bit CRC follows the header
    int32_t frameLength;      // bytes, header included; 0 in free format
    int32_t samplesPerFrame;  // PCM samples per channel
};

// The bytes of a Layer III frame's side information, after the header and its
// CRC: by version (MPEG-1, then MPEG-2 and MPEG-2.5) and channel count.
constexpr int32_t kSideInfoMpeg1Mono = 17;
constexpr int32_t kSideInfoMpeg1Stereo = 32;
constexpr int32_t kSideInfoLowRateMono = 9;
constexpr int32_t kSideInfoLowRateStereo = 17;
constexpr int32_t SideInfoBytes(int32_t versionCode, int32_t channelMode) noexcept {
    const bool mono = channelMode == header_bits::kChannelModeMono;
    if (versionCode == kMpeg1) return mono ? kSideInfoMpeg1Mono : kSideInfoMpeg1Stereo;
    return mono ? kSideInfoLowRateMono : kSideInfoLowRateStereo;
}
inline int32_t SideInfoBytes(const HeaderFields &header) noexcept {
    return SideInfoBytes(header.versionCode, header.channelMode);
}

// Decodes the four bytes at `p`; false when they are no frame header (no
// sync, a reserved version, layer or sample rate, or bitrate index 15).
inline bool DecodeHeaderFields(const uint8_t *p, HeaderFields &fields) noexcept {
    using namespace header_bits;
    if (!HasSync(p[0], p[1])) return false;
    const int versionBits = VersionBits(p[1]);
    const int layerBits = LayerBits(p[1]);
    const int bitrateIndex = BitrateIndex(p[2]);
    const int sampleRateIndex = SampleRateIndex(p[2]);
    if (versionBits == 1 || layerBits == 0 || sampleRateIndex == 3 || bitrateIndex == 15) return false;
    fields.format = FormatBits(p[1], p[2]);
    fields.versionCode = VersionCode(versionBits);
    fields.layerCode = LayerCode(layerBits);
    fields.bitrateIndex = bitrateIndex;
    fields.bitrate = BitrateTable[fields.versionCode == 0 ? 0 : 1][fields.layerCode][bitrateIndex];
    fields.sampleRate = SampleRateTable[fields.versionCode][sampleRateIndex];
    fields.padding = PaddingBit(p[2]);
    fields.channelMode = ChannelMode(p[3]);
    fields.crc = HasCrc(p[1]);
    fields.frameLength = FrameSizeTable.entries[SizeIndex(p[1], p[2])].frameLength;
    fields.samplesPerFrame = SamplesPerFrame(fields.versionCode, fields.layerCode);
    return true;
}

}  // namespace songtime

#endif  // SONGTIME_FRAME_HEADER_H
