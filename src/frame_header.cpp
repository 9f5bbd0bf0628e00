// MPEG audio frame header decoding and the bitrate and sample-rate tables.
#include "frame_header.h"

namespace songtime {

namespace {

constexpr uint16_t kForbidden = 0xFFFF;  // column 15: never looked up

}  // namespace

constexpr uint16_t BitrateTable[2][3][16] = {
    {
        // MPEG-1 (ISO/IEC 11172-3)
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, kForbidden},  // Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, kForbidden},     // Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, kForbidden},      // Layer III
    },
    {
        // MPEG-2 and MPEG-2.5 (ISO/IEC 13818-3)
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, kForbidden},  // Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, kForbidden},       // Layer II
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, kForbidden},       // Layer III
    },
};

constexpr uint16_t SampleRateTable[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

static_assert(BitrateTable[0][2][9] == 128, "MPEG-1 Layer III index 9 is 128 kbit/s");
static_assert(BitrateTable[0][0][14] == 448, "MPEG-1 Layer I index 14 is 448 kbit/s");
static_assert(BitrateTable[0][1][13] == 320, "MPEG-1 Layer II index 13 is 320 kbit/s");
static_assert(BitrateTable[1][2][8] == 64, "MPEG-2 Layer III index 8 is 64 kbit/s");
static_assert(BitrateTable[1][0][9] == 144, "MPEG-2 Layer I index 9 is 144 kbit/s");
static_assert(SampleRateTable[0][0] == 44100 && SampleRateTable[2][2] == 8000, "sample-rate corners");

namespace {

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
constexpr uint8_t kSyncByte = 0xFF;
constexpr uint8_t kSyncMaskB1 = 0xE0;
constexpr int kVersionReserved = 1;
constexpr int kLayerReserved = 0;
constexpr int kBitrateFreeFormat = 0;
constexpr int kBitrateForbidden = 15;
constexpr int kSampleRateReserved = 3;

constexpr bool HasSync(uint8_t b0, uint8_t b1) { return b0 == kSyncByte && (b1 & kSyncMaskB1) == kSyncMaskB1; }
constexpr int VersionBits(uint8_t b1) { return (b1 >> 3) & 3; }
constexpr int LayerBits(uint8_t b1) { return (b1 >> 1) & 3; }
constexpr int BitrateIndex(uint8_t b2) { return b2 >> 4; }
constexpr int SampleRateIndex(uint8_t b2) { return (b2 >> 2) & 3; }
constexpr int PaddingBit(uint8_t b2) { return (b2 >> 1) & 1; }

// Version bits 3, 2, 0 become codes 0, 1, 2; layer bits 3, 2, 1 become 0, 1, 2.
constexpr int32_t VersionCode(int versionBits) { return versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2; }
constexpr int32_t LayerCode(int layerBits) { return 3 - layerBits; }

constexpr int32_t kLayer1 = 0;
constexpr int32_t kLayer3 = 2;
constexpr int32_t kMpeg1 = 0;

// Frame length = coefficient * bitrate / sample rate. Layer I counts 4-byte
// slots; Layer III at the MPEG-2 and MPEG-2.5 rates carries half the samples.
constexpr int32_t kLayer1Coefficient = 48000;
constexpr int32_t kLayer1SlotBytes = 4;
constexpr int32_t kCoefficient = 144000;
constexpr int32_t kLowRateLayer3Coefficient = 72000;

constexpr int32_t FrameLength(int32_t versionCode, int32_t layerCode, int32_t bitrate, int32_t sampleRate,
                              int32_t padding) {
    if (layerCode == kLayer1) {
        return kLayer1Coefficient * bitrate / sampleRate / kLayer1SlotBytes * kLayer1SlotBytes +
               padding * kLayer1SlotBytes;
    }
    const int32_t coefficient =
        (layerCode == kLayer3 && versionCode != kMpeg1) ? kLowRateLayer3Coefficient : kCoefficient;
    return coefficient * bitrate / sampleRate + padding;
}

}  // namespace

HeaderKind DecodeFrameHeader(uint8_t b0, uint8_t b1, uint8_t b2, FrameHeader &header) noexcept {
    if (!HasSync(b0, b1)) return HeaderKind::kNoSync;
    const int versionBits = VersionBits(b1);
    const int layerBits = LayerBits(b1);
    const int bitrateIndex = BitrateIndex(b2);
    const int sampleRateIndex = SampleRateIndex(b2);
    if (layerBits == kLayerReserved || versionBits == kVersionReserved || sampleRateIndex == kSampleRateReserved ||
        bitrateIndex == kBitrateFreeFormat || bitrateIndex == kBitrateForbidden) {
        return HeaderKind::kNotFrame;
    }
    FrameHeader h;
    h.versionCode = VersionCode(versionBits);
    h.layerCode = LayerCode(layerBits);
    h.bitrate = BitrateTable[h.versionCode == kMpeg1 ? 0 : 1][h.layerCode][bitrateIndex];
    h.sampleRate = SampleRateTable[h.versionCode][sampleRateIndex];
    h.padding = PaddingBit(b2);
    h.frameLength = FrameLength(h.versionCode, h.layerCode, h.bitrate, h.sampleRate, h.padding);
    h.ticks = h.frameLength * kTicksPerByteKbit / h.bitrate;
    header = h;
    return HeaderKind::kFrame;
}

}  // namespace songtime
