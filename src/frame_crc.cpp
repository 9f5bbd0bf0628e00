// Frame CRCs: the side information of Layer III, the bit allocation of Layers I and II and the Layer II allocation tables.
#include "frame_crc.h"

#include "bytes.h"
#include "crc16.h"
#include "frame_header.h"

namespace songtime {

namespace {

constexpr int32_t kCoveredStart = kHeaderBytes + kCrcBytes;  // the covered bits after header bytes 2 and 3

constexpr int32_t kSubbands = 32;
constexpr int32_t kLayer1AllocationBits = 4;
constexpr int32_t kScfsiBits = 2;

// Layer II allocation tables: the width of each subband's allocation field,
// up to the table's sblimit. A-D for MPEG-1, by bitrate per channel and
// sample rate; one table for MPEG-2 and MPEG-2.5.
struct AllocationTable {
    int32_t sblimit;
    uint8_t bits[kSubbands];
};
constexpr AllocationTable kTableA = {27, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2}};
constexpr AllocationTable kTableB = {30, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}};
constexpr AllocationTable kTableC = {8, {4, 4, 3, 3, 3, 3, 3, 3}};
constexpr AllocationTable kTableD = {12, {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
constexpr AllocationTable kTableLowRate = {30, {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};

constexpr int32_t SumBits(const AllocationTable &t) {
    int32_t sum = 0;
    for (int32_t i = 0; i < t.sblimit; ++i) sum += t.bits[i];
    return sum;
}
static_assert(SumBits(kTableA) == 44 + 36 + 8 && SumBits(kTableB) == 44 + 36 + 14, "tables A and B");
static_assert(SumBits(kTableC) == 26 && SumBits(kTableD) == 38 && SumBits(kTableLowRate) == 16 + 21 + 38, "tables C, D, MPEG-2");

constexpr int32_t kSampleRate48k = 48000;
constexpr int32_t kSampleRate32k = 32000;
constexpr int32_t kTableAFrom = 56;    // kbit/s per channel
constexpr int32_t kTableATo = 80;
constexpr int32_t kTableBFrom = 96;
constexpr int32_t kTableCUpTo = 48;

const AllocationTable &Layer2Table(const HeaderFields &h) {
    if (h.versionCode != kMpeg1) return kTableLowRate;
    const int32_t channels = h.channelMode == header_bits::kChannelModeMono ? 1 : 2;
    const int32_t perChannel = h.bitrate / channels;
    if ((h.sampleRate == kSampleRate48k && perChannel >= kTableAFrom) || (perChannel >= kTableAFrom && perChannel <= kTableATo))
        return kTableA;
    if (h.sampleRate != kSampleRate48k && perChannel >= kTableBFrom) return kTableB;
    if (h.sampleRate != kSampleRate32k && perChannel <= kTableCUpTo) return kTableC;
    return kTableD;
}

// Reads bits most significant first from the frame, feeding each byte
// (or the last part of one) into the CRC. Reading past `end` fails.
class CoveredBits {
public:
    CoveredBits(const uint8_t *data, int32_t end) : data_(data), end_(end) {}

    // The next `n` (at most 8) bits, or -1 past the end.
    int32_t Read(int32_t n) {
        if (bit_ + n > end_ * 8) return -1;
        int32_t v = 0;
        for (int32_t i = 0; i < n; ++i, ++bit_) v = v << 1 | (data_[bit_ >> 3] >> (7 - (bit_ & 7)) & 1);
        return v;
    }
    int32_t bitsRead() const { return bit_; }

private:
    const uint8_t *data_;
    int32_t end_;
    int32_t bit_ = kCoveredStart * 8;
};

// The CRC over header bytes 2 and 3 and `bits` bits from byte 6 on.
uint16_t CrcOver(const uint8_t *frame, int32_t bits) {
    uint16_t crc = FrameCrcBytes(kFrameCrcStart, frame + 2, 2);
    crc = FrameCrcBytes(crc, frame + kCoveredStart, static_cast<size_t>(bits / 8));
    if (bits % 8) crc = FrameCrcBits(crc, frame[kCoveredStart + bits / 8], bits % 8);
    return crc;
}

int32_t Bound(const HeaderFields &h, const uint8_t *frame, int32_t limit) {
    if (h.channelMode != header_bits::kChannelModeJointStereo) return limit;
    const int32_t modeExtension = frame[3] >> 4 & 3;
    const int32_t bound = 4 * (modeExtension + 1);
    return bound < limit ? bound : limit;
}

// Layer II: the allocation, then two bits of scfsi per allocated subband and channel; -1 if the frame ends first.
int32_t Layer2Bits(const HeaderFields &h, const uint8_t *frame, int32_t length) {
    const AllocationTable &t = Layer2Table(h);
    const int32_t channels = h.channelMode == header_bits::kChannelModeMono ? 1 : 2;
    const int32_t bound = channels == 1 ? t.sblimit : Bound(h, frame, t.sblimit);
    CoveredBits bits(frame, length);
    bool allocated[kSubbands][2] = {};
    for (int32_t sb = 0; sb < t.sblimit; ++sb) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            if (sb >= bound && ch == 1) {
                allocated[sb][1] = allocated[sb][0];
                continue;
            }
            const int32_t a = bits.Read(t.bits[sb]);
            if (a < 0) return -1;
            allocated[sb][ch] = a != 0;
        }
    }
    int32_t scfsi = 0;
    for (int32_t sb = 0; sb < t.sblimit; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch) scfsi += allocated[sb][ch] ? kScfsiBits : 0;
    const int32_t total = bits.bitsRead() - kCoveredStart * 8 + scfsi;
    return kCoveredStart * 8 + total <= length * 8 ? total : -1;
}

// Layer I: four bits of allocation per subband and channel below the bound, one shared from it on.
int32_t Layer1Bits(const HeaderFields &h, const uint8_t *frame, bool wholeAllocation) {
    const int32_t channels = h.channelMode == header_bits::kChannelModeMono ? 1 : 2;
    if (channels == 1 || wholeAllocation) return kSubbands * channels * kLayer1AllocationBits;
    const int32_t bound = Bound(h, frame, kSubbands);
    return (bound * 2 + (kSubbands - bound)) * kLayer1AllocationBits;
}


}  // namespace

FrameCrc CheckFrameCrc(const uint8_t *frame, int32_t length) noexcept {
    HeaderFields h;
    if (!DecodeHeaderFields(frame, h)) return FrameCrc{FrameCrcResult::kNone, 0, 0};
    return CheckFrameCrc(frame, length, h);
}

FrameCrc CheckFrameCrc(const uint8_t *frame, int32_t length, const HeaderFields &h) noexcept {
    FrameCrc out{FrameCrcResult::kNone, 0, 0};
    if (!h.crc || length < kCoveredStart) return out;
    out.stored = BigEndian16(frame + kHeaderBytes);
    int32_t bits = -1;
    if (h.layerCode == kLayer3) {
        bits = SideInfoBytes(h) * 8;
    } else if (h.layerCode == kLayer2) {
        if (h.bitrateIndex == 0) return out;  // the table depends on a bitrate free format does not give
        bits = Layer2Bits(h, frame, length);
    } else {
        bits = Layer1Bits(h, frame, false);
    }
    if (bits < 0 || kCoveredStart * 8 + bits > length * 8) return out;
    out.computed = CrcOver(frame, bits);
    if (out.computed != out.stored && h.layerCode == kLayer1 && h.channelMode == header_bits::kChannelModeJointStereo) {
        const int32_t whole = Layer1Bits(h, frame, true);
        if (kCoveredStart * 8 + whole <= length * 8 && CrcOver(frame, whole) == out.stored) out.computed = out.stored;
    }
    out.result = out.computed == out.stored ? FrameCrcResult::kMatches : FrameCrcResult::kMismatch;
    return out;
}

}  // namespace songtime
