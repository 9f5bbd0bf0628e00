// The byte searches with SSE2, sixteen positions at a time, inline; and which searches this target builds.
//
// On x86 the searches go through the dispatch (../byte_scan.h): these SSE2
// versions, and the AVX2 and AVX-512BW ones of byte_scan_avx2.cpp and
// byte_scan_avx512.cpp, chosen on the first call by what the processor
// offers. WebAssembly built with SIMD and SSE2 calls these SSE2 versions
// directly: emscripten translates them to wasm SIMD. Defining
// SONGTIME_PORTABLE_BYTE_SCAN leaves them out, on every target.
#ifndef SONGTIME_X86_BYTE_SCAN_SSE2_H
#define SONGTIME_X86_BYTE_SCAN_SSE2_H

#include "../byte_scan_portable.h"
#include "cpu_features.h"

#if !defined(SONGTIME_PORTABLE_BYTE_SCAN) && defined(SONGTIME_X86)
#define SONGTIME_BYTE_SCAN_DISPATCH 1
#define SONGTIME_BYTE_SCAN_SSE2 1
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#elif !defined(SONGTIME_PORTABLE_BYTE_SCAN) && defined(__wasm_simd128__) && defined(__SSE2__)
// WebAssembly built with SIMD and SSE2 (emcc -msimd128 -msse2): emscripten's
// SSE2 header translates the SSE2 versions to wasm SIMD. There is no
// processor to ask, so they are called directly, as the portable ones are
// elsewhere.
#define SONGTIME_BYTE_SCAN_SSE2 1
#include <emmintrin.h>
#define SONGTIME_TARGET_SSE2
#endif

#if defined(SONGTIME_BYTE_SCAN_SSE2)

namespace songtime::byte_scan {

inline unsigned LowestSetBit(unsigned mask) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward(&index, mask);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}

inline unsigned LowestSetBit64(uint64_t mask) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    const unsigned low = static_cast<unsigned>(mask);
    return low != 0 ? LowestSetBit(low) : 32 + LowestSetBit(static_cast<unsigned>(mask >> 32));
#else
    return static_cast<unsigned>(__builtin_ctzll(mask));
#endif
}

constexpr size_t kLanes = 16;

SONGTIME_TARGET_SSE2 inline __m128i Load(const uint8_t *p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Lane k is 0xFF exactly when p[k], p[k + 1] is a sync: the smaller of p[k]
// and p[k + 1] with its low five bits forced on is 0xFF only if p[k] is 0xFF
// and p[k + 1] has its top three bits set. Reads p[0] to p[16].
SONGTIME_TARGET_SSE2 inline __m128i SyncLanes(const uint8_t *p) noexcept {
    const __m128i b0 = Load(p);
    const __m128i b1 = Load(p + 1);
    const __m128i lowBits = _mm_set1_epi8(static_cast<char>(static_cast<uint8_t>(~header_bits::kSyncMaskB1)));
    return _mm_min_epu8(b0, _mm_or_si128(b1, lowBits));
}

SONGTIME_TARGET_SSE2 inline unsigned LanesEqual(__m128i lanes, __m128i value) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, value)));
}

// Whether one of p[0] to p[127] is 0xFF: one load and one max per 16 bytes.
SONGTIME_TARGET_SSE2 inline bool Has0xFFIn128(const uint8_t *p, __m128i all) noexcept {
    const __m128i a = _mm_max_epu8(_mm_max_epu8(Load(p), Load(p + kLanes)),
                                   _mm_max_epu8(Load(p + 2 * kLanes), Load(p + 3 * kLanes)));
    const __m128i b = _mm_max_epu8(_mm_max_epu8(Load(p + 4 * kLanes), Load(p + 5 * kLanes)),
                                   _mm_max_epu8(Load(p + 6 * kLanes), Load(p + 7 * kLanes)));
    return LanesEqual(_mm_max_epu8(a, b), all) != 0;
}

constexpr size_t kRound = 8 * kLanes;

// The first lane of `mask` (lanes counted from `base`) that begins a header
// of the set; `none` if there is none.
template <HeaderSet kSet>
SONGTIME_TARGET_SSE2 inline size_t FirstHeaderInMask(const uint8_t *base, uint64_t mask, size_t none) noexcept {
    for (; mask != 0; mask &= mask - 1) {
        const unsigned k = LowestSetBit64(mask);
        if (IsHeaderStart<kSet>(base[k], base[k + 1], base[k + 2])) return k;
    }
    return none;
}

// SyncLanes with the lanes cleared whose third byte holds a bitrate index
// that no header of the set has: 15, and for frames 0 as well (b2 + 0x10,
// mod 256, has none of its top three bits set). Reads p[0] to p[17].
template <HeaderSet kSet>
SONGTIME_TARGET_SSE2 inline __m128i SyncBitrateLanes(const uint8_t *p) noexcept {
    const __m128i b2 = Load(p + 2);
    __m128i noBitrate;
    if (kSet == HeaderSet::kFrames) {
        const __m128i shifted = _mm_add_epi8(b2, _mm_set1_epi8(0x10));
        noBitrate = _mm_cmpeq_epi8(_mm_and_si128(shifted, _mm_set1_epi8(static_cast<char>(0xE0))), _mm_setzero_si128());
    } else {
        const __m128i forbidden = _mm_set1_epi8(static_cast<char>(0xF0));
        noBitrate = _mm_cmpeq_epi8(_mm_and_si128(b2, forbidden), forbidden);
    }
    return _mm_andnot_si128(noBitrate, SyncLanes(p));
}

// The lanes of one vector of a round: SyncLanes, or with kBitrate
// SyncBitrateLanes.
template <HeaderSet kSet, bool kBitrate>
SONGTIME_TARGET_SSE2 inline __m128i RoundLanes(const uint8_t *p) noexcept {
    return kBitrate ? SyncBitrateLanes<kSet>(p) : SyncLanes(p);
}

// One round of 128 positions from p with RoundLanes: the first that begins
// a header of the set, kRound if none; `any` tells whether some lane passed
// the round's test.
template <HeaderSet kSet, bool kBitrate>
SONGTIME_TARGET_SSE2 inline size_t HeaderInRound(const uint8_t *p, __m128i all, bool &any) noexcept {
    const __m128i s0 = RoundLanes<kSet, kBitrate>(p), s1 = RoundLanes<kSet, kBitrate>(p + kLanes),
                  s2 = RoundLanes<kSet, kBitrate>(p + 2 * kLanes), s3 = RoundLanes<kSet, kBitrate>(p + 3 * kLanes),
                  s4 = RoundLanes<kSet, kBitrate>(p + 4 * kLanes), s5 = RoundLanes<kSet, kBitrate>(p + 5 * kLanes),
                  s6 = RoundLanes<kSet, kBitrate>(p + 6 * kLanes), s7 = RoundLanes<kSet, kBitrate>(p + 7 * kLanes);
    const __m128i most = _mm_max_epu8(_mm_max_epu8(_mm_max_epu8(s0, s1), _mm_max_epu8(s2, s3)),
                                      _mm_max_epu8(_mm_max_epu8(s4, s5), _mm_max_epu8(s6, s7)));
    any = LanesEqual(most, all) != 0;
    if (!any) return kRound;
    const uint64_t low = uint64_t{LanesEqual(s0, all)} | uint64_t{LanesEqual(s1, all)} << kLanes |
                         uint64_t{LanesEqual(s2, all)} << 2 * kLanes | uint64_t{LanesEqual(s3, all)} << 3 * kLanes;
    const size_t atLow = FirstHeaderInMask<kSet>(p, low, kRound);
    if (atLow != kRound) return atLow;
    const uint64_t high = uint64_t{LanesEqual(s4, all)} | uint64_t{LanesEqual(s5, all)} << kLanes |
                          uint64_t{LanesEqual(s6, all)} << 2 * kLanes | uint64_t{LanesEqual(s7, all)} << 3 * kLanes;
    const size_t atHigh = FirstHeaderInMask<kSet>(p + 4 * kLanes, high, kRound);
    return atHigh != kRound ? 4 * kLanes + atHigh : kRound;
}

// After a round with a byte 0xFF, this many rounds take the sync test at
// once; after a round with a sync, this many take the test that also rules
// out bitrate indexes 0 and 15.
constexpr int kDenseRounds = 8;
constexpr int kSyncDenseRounds = 16;

// FindHeaderStart, a round of 128 positions at a time, in one of three ways
// that the data chooses as it goes:
// - a test for 0xFF alone, a third of the sync test's cost: a round without
//   0xFF holds no sync (zeros, text);
// - where 0xFF is common but syncs are not (the FF 00 pairs of a JPEG), a
//   branch on that test would go either way in turn, so after a round with
//   one, the next rounds go straight to the sync test;
// - where syncs are common too (PCM: a sync in about one round in four, most
//   with a third byte of 0x00 or 0xFF, which no frame has), a branch on the
//   sync test would go either way in turn, so after a round with one, the
//   next rounds take the sync test with the bitrate test folded in.
// Each way branches once a round, on the whole answer; the set's own test is
// made only at the places found.
template <HeaderSet kSet>
SONGTIME_TARGET_SSE2 inline size_t FindHeaderStartSse2(const uint8_t *data, size_t size) noexcept {
    if (size < kLanes + 2) return FindHeaderStartPortable<kSet>(data, size);
    const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
    size_t i = 0;
    int denseRounds = 0;      // rounds left that skip the test for 0xFF
    int syncDenseRounds = 0;  // rounds left that take the sync and bitrate test
    // A round's last lane needs two bytes after it.
    for (; i + kRound + 2 <= size; i += kRound) {
        const uint8_t *p = data + i;
        bool any;
        if (syncDenseRounds != 0) {
            --syncDenseRounds;
            const size_t at = HeaderInRound<kSet, true>(p, all, any);
            if (any) syncDenseRounds = kSyncDenseRounds;
            if (at != kRound) return i + at;
            continue;
        }
        if (denseRounds != 0) {
            --denseRounds;
        } else if (!Has0xFFIn128(p, all)) {
            continue;
        } else {
            denseRounds = kDenseRounds;
        }
        const size_t at = HeaderInRound<kSet, false>(p, all, any);
        if (any) syncDenseRounds = kSyncDenseRounds;
        if (at != kRound) return i + at;
    }
    for (; i + kLanes + 2 <= size; i += kLanes) {
        const size_t at = FirstHeaderInMask<kSet>(data + i, LanesEqual(SyncLanes(data + i), all), kLanes);
        if (at != kLanes) return i + at;
    }
    // The last starts, in a vector whose last lane is the last start: the
    // lanes before i were tested already.
    const size_t base = size - kLanes - 2;
    const uint64_t untested = uint64_t{LanesEqual(SyncLanes(data + base), all)} >> (i - base) << (i - base);
    const size_t at = FirstHeaderInMask<kSet>(data + base, untested, kLanes);
    return at != kLanes ? base + at : size;
}

// Lane k is all ones exactly when p[k], p[k + 1] is the pair a, b. Reads p[0] to p[16].
SONGTIME_TARGET_SSE2 inline __m128i PairLanes(const uint8_t *p, __m128i a, __m128i b) noexcept {
    return _mm_and_si128(_mm_cmpeq_epi8(Load(p), a), _mm_cmpeq_epi8(Load(p + 1), b));
}

SONGTIME_TARGET_SSE2 inline size_t FindBytePairSse2(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size <= kLanes) return FindBytePairPortable(data, size, a, b);
    const __m128i byteA = _mm_set1_epi8(static_cast<char>(a));
    const __m128i byteB = _mm_set1_epi8(static_cast<char>(b));
    size_t i = 0;
    while (i + 4 * kLanes + 1 <= size) {
        const uint8_t *p = data + i;
        const __m128i pairs = _mm_or_si128(_mm_or_si128(PairLanes(p, byteA, byteB), PairLanes(p + kLanes, byteA, byteB)),
                                           _mm_or_si128(PairLanes(p + 2 * kLanes, byteA, byteB),
                                                        PairLanes(p + 3 * kLanes, byteA, byteB)));
        if (_mm_movemask_epi8(pairs) != 0) break;
        i += 4 * kLanes;
    }
    while (i + kLanes + 1 <= size) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(PairLanes(data + i, byteA, byteB)));
        if (mask != 0) return i + LowestSetBit(mask);
        i += kLanes;
    }
    const size_t base = size - kLanes - 1;
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(PairLanes(data + base, byteA, byteB)));
    return mask != 0 ? base + LowestSetBit(mask) : size;
}

// All lanes at once, no early exit: for short spans, where the branches of
// a search cost more than the few vectors.
SONGTIME_TARGET_SSE2 inline bool HasBytePairSse2(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size <= kLanes) return HasBytePairPortable(data, size, a, b);
    const __m128i byteA = _mm_set1_epi8(static_cast<char>(a));
    const __m128i byteB = _mm_set1_epi8(static_cast<char>(b));
    __m128i pairs = PairLanes(data + (size - kLanes - 1), byteA, byteB);
    for (size_t i = 0; i + kLanes + 1 <= size; i += kLanes) pairs = _mm_or_si128(pairs, PairLanes(data + i, byteA, byteB));
    return _mm_movemask_epi8(pairs) != 0;
}


// Lane k is all ones exactly when p[k] to p[k + 2] match the triple. Reads p[0] to p[17].
SONGTIME_TARGET_SSE2 inline __m128i TripleLanes(const uint8_t *p, const MaskedTriple &t) noexcept {
    const __m128i b0 = _mm_cmpeq_epi8(Load(p), _mm_set1_epi8(static_cast<char>(t.first)));
    const __m128i b1 = _mm_cmpeq_epi8(_mm_and_si128(Load(p + 1), _mm_set1_epi8(static_cast<char>(t.secondMask))),
                                      _mm_set1_epi8(static_cast<char>(t.second)));
    const __m128i b2 = _mm_cmpeq_epi8(_mm_and_si128(Load(p + 2), _mm_set1_epi8(static_cast<char>(t.thirdMask))),
                                      _mm_set1_epi8(static_cast<char>(t.third)));
    return _mm_and_si128(_mm_and_si128(b0, b1), b2);
}

SONGTIME_TARGET_SSE2 inline size_t FindMaskedTripleSse2(const uint8_t *data, size_t size, const MaskedTriple &t) noexcept {
    if (size < kLanes + 2) return FindMaskedTriplePortable(data, size, t);
    size_t i = 0;
    for (; i + 4 * kLanes + 2 <= size; i += 4 * kLanes) {
        const uint8_t *p = data + i;
        const __m128i any = _mm_or_si128(_mm_or_si128(TripleLanes(p, t), TripleLanes(p + kLanes, t)),
                                         _mm_or_si128(TripleLanes(p + 2 * kLanes, t), TripleLanes(p + 3 * kLanes, t)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i + kLanes + 2 <= size; i += kLanes) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(TripleLanes(data + i, t)));
        if (mask != 0) return i + LowestSetBit(mask);
    }
    const size_t base = size - kLanes - 2;
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(TripleLanes(data + base, t))) >> (i - base) << (i - base);
    return mask != 0 ? base + LowestSetBit(mask) : size;
}

// FindNonZeroByte, 64 bytes a step: the OR of four vectors.
SONGTIME_TARGET_SSE2 inline size_t FindNonZeroByteSse2(const uint8_t *data, size_t size) noexcept {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 * kLanes <= size; i += 4 * kLanes) {
        const uint8_t *p = data + i;
        const __m128i any = _mm_or_si128(_mm_or_si128(Load(p), Load(p + kLanes)), _mm_or_si128(Load(p + 2 * kLanes), Load(p + 3 * kLanes)));
        if (LanesEqual(any, zero) != 0xFFFF) break;
    }
    for (; i + kLanes <= size; i += kLanes) {
        const unsigned nonZero = ~LanesEqual(Load(data + i), zero) & 0xFFFF;
        if (nonZero != 0) return i + LowestSetBit(nonZero);
    }
    for (; i < size; ++i) {
        if (data[i] != 0) return i;
    }
    return size;
}

}  // namespace songtime::byte_scan

#endif  // SONGTIME_BYTE_SCAN_SSE2

#endif  // SONGTIME_X86_BYTE_SCAN_SSE2_H
