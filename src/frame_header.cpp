// The bitrate and sample-rate tables, and the frame lengths and durations worked out from them.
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

using namespace header_bits;

constexpr int kVersionReserved = 1;
constexpr int kLayerReserved = 0;
constexpr int kBitrateFreeFormat = 0;
constexpr int kBitrateForbidden = 15;
constexpr int kSampleRateReserved = 3;

// Frame length = coefficient * bitrate / sample rate, the product formed
// first. Layer I counts 4-byte slots, so both the rounding and the padding
// work in whole slots; Layer III at the MPEG-2 and MPEG-2.5 rates carries
// half the samples and so half the coefficient.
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

// The frame whose header bytes 1 and 2 are b1 and b2 (sync bits assumed).
constexpr FrameSize SizeOf(uint8_t b1, uint8_t b2) {
    const int versionBits = VersionBits(b1);
    const int layerBits = LayerBits(b1);
    const int bitrateIndex = BitrateIndex(b2);
    const int sampleRateIndex = SampleRateIndex(b2);
    if (layerBits == kLayerReserved || versionBits == kVersionReserved || sampleRateIndex == kSampleRateReserved ||
        bitrateIndex == kBitrateFreeFormat || bitrateIndex == kBitrateForbidden) {
        return FrameSize{0, 0};
    }
    const int32_t versionCode = VersionCode(versionBits);
    const int32_t layerCode = LayerCode(layerBits);
    const int32_t bitrate = BitrateTable[versionCode == kMpeg1 ? 0 : 1][layerCode][bitrateIndex];
    const int32_t sampleRate = SampleRateTable[versionCode][sampleRateIndex];
    const int32_t frameLength = FrameLength(versionCode, layerCode, bitrate, sampleRate, PaddingBit(b2));
    return FrameSize{static_cast<uint16_t>(frameLength), static_cast<uint16_t>(frameLength * kTicksPerByteKbit / bitrate)};
}

constexpr FrameSizes MakeSizeTable() {
    FrameSizes table{};
    for (int b1 = 0; b1 < 32; b1 += 2) {  // bits 4..1 of b1; the rest do not matter
        for (int b2 = 0; b2 < 256; b2 += 2) {  // bits 7..1 of b2
            const uint8_t byte1 = static_cast<uint8_t>(0xE0 | b1);
            const uint8_t byte2 = static_cast<uint8_t>(b2);
            table.entries[SizeIndex(byte1, byte2)] = SizeOf(byte1, byte2);
        }
    }
    return table;
}

}  // namespace

constexpr FrameSizes FrameSizeTable = MakeSizeTable();

static_assert(FrameSizeTable.entries[header_bits::SizeIndex(0xFB, 0x90)].frameLength == 417, "MPEG-1 Layer III 128 kbit/s");
static_assert(FrameSizeTable.entries[header_bits::SizeIndex(0xFB, 0x92)].ticks == 2351, "the same, padded");
static_assert(FrameSizeTable.entries[header_bits::SizeIndex(0xFF, 0x12)].frameLength == 36, "Layer I pads a slot");
static_assert(FrameSizeTable.entries[header_bits::SizeIndex(0xFB, 0x00)].frameLength == 0, "free format is not a frame");
static_assert(FormatVersionCode(FormatBits(0xFB, 0x90)) == kMpeg1 && FormatLayerCode(FormatBits(0xFB, 0x90)) == kLayer3 &&
                  FormatVersionCode(FormatBits(0xE3, 0x04)) == 2 && FormatLayerCode(FormatBits(0xFD, 0x04)) == kLayer2 &&
                  FormatSampleRateIndex(FormatBits(0xFB, 0x94)) == 1,
              "a FormatBits value gives back its version, layer and sample-rate index");
static_assert(SideInfoBytes(kMpeg1, 0) == 32 && SideInfoBytes(kMpeg1, kChannelModeMono) == 17 &&
                  SideInfoBytes(1, kChannelModeMono) == 9 && SideInfoBytes(2, kChannelModeJointStereo) == 17,
              "side information by version and channels");

}  // namespace songtime
