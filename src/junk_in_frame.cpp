// The cuts that may restore a frame holding a junk run's first bytes: their groups of equal output, what the frame's header and CRC rule out, and the music CRC weighed by the CRC's linearity.
#include "junk_in_frame.h"

#include <cstring>

#include "crc16.h"
#include "frame_crc.h"

namespace songtime {

namespace {

// Polynomials modulo the LAME CRC's (x^16 + x^15 + x^2 + 1) in the CRC's own
// bit order: least significant bit first, so x^0 is the top bit.
constexpr uint16_t kReflectedPolynomial = 0xA001;
constexpr uint16_t kXPower0 = 0x8000;
constexpr uint16_t kXPower8 = 0x0080;
constexpr uint8_t kZeroByte[1] = {0};

// a * b modulo the polynomial (as zlib combines its CRC-32s).
uint16_t MultiplyModulo(uint16_t a, uint16_t b) {
    uint16_t product = 0;
    for (uint16_t m = kXPower0; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = static_cast<uint16_t>(b & 1 ? (b >> 1) ^ kReflectedPolynomial : b >> 1);
    }
    return product;
}

// x^(8 n): what a CRC is multiplied by when n zero bytes follow its bytes.
uint16_t ZeroBytesFactor(uint64_t n) {
    uint16_t result = kXPower0;
    uint16_t square = kXPower8;
    while (n != 0) {
        if (n & 1) result = MultiplyModulo(result, square);
        square = MultiplyModulo(square, square);
        n >>= 1;
    }
    return result;
}

}  // namespace

uint16_t ShiftLameCrc(uint16_t crc, uint64_t zeros) noexcept { return MultiplyModulo(ZeroBytesFactor(zeros), crc); }

void FindJunkCuts(const uint8_t *taken, const uint8_t *tail, const HeaderFields &header, int32_t length,
                  JunkCuts &cuts) noexcept {
    const int32_t n = length;
    cuts.length = n;
    cuts.diffs = false;
    uint16_t g = 0;
    for (int32_t q = 0; q < n; ++q) {
        cuts.group[q] = g;
        g = static_cast<uint16_t>(g + (taken[q] != tail[q]));  // without a branch: the bytes differ at random
    }
    cuts.group[n] = g;
    cuts.takenGroup = g;

    // The first bytes of each cut into the header or the bytes a CRC covers.
    const FrameCrcResult takenCrc = CheckFrameCrc(taken, n, header).result;
    cuts.takenCrcFails = takenCrc == FrameCrcResult::kMismatch;
    const int32_t reach = n < kFrameCrcReach ? n : kFrameCrcReach;
    const int32_t checked = header.crc ? reach : (n < kHeaderBytes ? n : kHeaderBytes);
    uint8_t head[kFrameCrcReach];
    for (int32_t q = 0; q < checked; ++q) {
        std::memcpy(head, taken, static_cast<size_t>(q));
        std::memcpy(head + q, tail + q, static_cast<size_t>(reach - q));
        HeaderFields h = header;
        if (q < kHeaderBytes &&
            (!DecodeHeaderFields(head, h) || h.format != header.format || h.frameLength != n)) {
            cuts.group[q] = kCutRuledOut;
            continue;
        }
        if (h.crc && CheckFrameCrc(head, reach, h).result == FrameCrcResult::kMismatch) cuts.group[q] = kCutRuledOut;
    }
    if (cuts.takenCrcFails)
        for (int32_t q = checked; q <= n; ++q) cuts.group[q] = kCutRuledOut;  // the covered bytes as taken, failing

    cuts.otherBytes = false;
    for (int32_t q = 0; q <= n && !cuts.otherBytes; ++q)
        cuts.otherBytes = cuts.group[q] != kCutRuledOut && cuts.group[q] != cuts.takenGroup;
}

void FindMusicCrcDiffs(const uint8_t *taken, const uint8_t *tail, JunkCuts &cuts) noexcept {
    const int32_t n = cuts.length;
    // crc((H ^ R)[q..N)), from the end: the byte at q adds its own CRC
    // times x^(8 (N - 1 - q)).
    uint16_t diff = 0;
    uint16_t factor = kXPower0;
    cuts.diff[n] = 0;
    for (int32_t q = n - 1; q >= 0; --q) {
        const uint8_t d = static_cast<uint8_t>(taken[q] ^ tail[q]);
        if (d != 0) diff ^= MultiplyModulo(LameCrc(kLameCrcStart, &d, 1), factor);
        cuts.diff[q] = diff;
        factor = LameCrc(factor, kZeroByte, 1);  // times x^8
    }
    cuts.diffs = true;
}

uint16_t MusicCrcDiff(const uint8_t *taken, const uint8_t *tail, int32_t length, int32_t q) noexcept {
    uint8_t block[256];
    uint16_t crc = kLameCrcStart;
    for (int32_t at = q; at < length;) {
        const int32_t k = length - at < 256 ? length - at : 256;
        for (int32_t i = 0; i < k; ++i) block[i] = static_cast<uint8_t>(taken[at + i] ^ tail[at + i]);
        crc = LameCrc(crc, block, static_cast<size_t>(k));
        at += k;
    }
    return crc;
}

namespace {

template <class Confirms>
int32_t SoleCut(const JunkCuts &cuts, Confirms confirms) {
    int32_t best = kNoCut;
    uint16_t group = kCutRuledOut;
    for (int32_t q = 0; q <= cuts.length; ++q) {
        const uint16_t g = cuts.group[q];
        if (g == kCutRuledOut || !confirms(q)) continue;
        if (group != kCutRuledOut && g != group) return kAmbiguousCut;
        group = g;
        best = q;
    }
    return group == cuts.takenGroup ? kNoCut : best;
}

}  // namespace

int32_t SoleCutByFrameCrc(const JunkCuts &cuts) noexcept {
    return SoleCut(cuts, [](int32_t) { return true; });
}

int32_t SoleCutByMusicCrc(const JunkCuts &cuts, uint16_t mismatch, uint64_t bytesAfter) noexcept {
    if (!cuts.diffs) return kNoCut;
    const uint16_t factor = ZeroBytesFactor(bytesAfter);
    return SoleCut(cuts, [&](int32_t q) { return MultiplyModulo(cuts.diff[q], factor) == mismatch; });
}

}  // namespace songtime
