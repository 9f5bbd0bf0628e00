// Bulk byte searches: the next place where a frame header begins, where a given pair or masked triple of bytes stands, or where zeros end.
//
// A frame header begins with its sync: a byte 0xFF, then a byte whose top
// three bits are set. Everywhere else a walker can pass over the bytes
// without looking at them one by one. Every search has a portable version
// that tests a machine word at a time, always built; on x86 an SSE2 version
// (16 bytes at a time) sits beside it here, and AVX2 and AVX-512BW versions
// in byte_scan_avx2.cpp and byte_scan_avx512.cpp. On x86 the searches go
// through function pointers that start at a resolver: the first call asks
// the processor what it offers, points every search at the widest version it
// runs, and goes on through it; later calls cost one indirect call, with no
// lock and no global constructor (the short pair searches stay inline SSE2
// where SSE2 is the baseline). WebAssembly built with SIMD and SSE2 calls the
// SSE2 versions directly. Defining SONGTIME_PORTABLE_BYTE_SCAN builds the
// portable versions alone, called directly, as every other target does. All versions give the same answers, read only the bytes
// inside [data, data + size) and keep no state.
#ifndef SONGTIME_BYTE_SCAN_H
#define SONGTIME_BYTE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame_header.h"

#if !defined(SONGTIME_PORTABLE_BYTE_SCAN) &&                                                      \
    (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)) &&           \
    (defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER))
#define SONGTIME_BYTE_SCAN_DISPATCH 1
#define SONGTIME_BYTE_SCAN_SSE2 1
#include <atomic>
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
// 32-bit x86 does not assume SSE2: its SSE2 functions carry the instruction
// set themselves and run only where the resolver found it.
#if !defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define SONGTIME_TARGET_SSE2 __attribute__((target("sse2")))
#else
#define SONGTIME_TARGET_SSE2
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

// The calls through the pointers are left out of the undefined-behaviour
// sanitizer's function-type check: each pointer only ever holds functions of
// its own type (the dispatch's, and CollectHeaderStarts' search), and the
// check would make every C host of a sanitized library link the sanitizer's
// C++ runtime.
#if defined(__clang__)
#define SONGTIME_DISPATCHED_CALL __attribute__((no_sanitize("function")))
#else
#define SONGTIME_DISPATCHED_CALL
#endif

namespace songtime {

namespace byte_scan {

// --- Portable: one machine word at a time ------------------------------------

using Word = uintptr_t;
constexpr size_t kWordBytes = sizeof(Word);
constexpr Word kEveryByte = ~Word{0} / 0xFF;  // 0x01 in every byte
constexpr Word kEveryHighBit = kEveryByte * 0x80;

inline Word LoadWord(const uint8_t *p) noexcept {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Nonzero exactly when some byte of `w` equals `b` (which byte is not told).
inline Word HasByte(Word w, uint8_t b) noexcept {
    const Word x = w ^ (kEveryByte * b);
    return (x - kEveryByte) & ~x & kEveryHighBit;
}

// The headers a search stops at.
enum class HeaderSet {
    // What DecodeFrameHeader takes as a frame: a sync, and fields that give a
    // frame length (no reserved version, layer or sample rate, bitrate index
    // 1 to 14).
    kFrames,
    // What DecodeHeaderFields takes as a header: the same, with free format
    // (bitrate index 0) as well.
    kHeaders,
};

// Whether the three bytes begin a header of the set.
template <HeaderSet kSet>
inline bool IsHeaderStart(uint8_t b0, uint8_t b1, uint8_t b2) noexcept {
    using namespace header_bits;
    if (!HasSync(b0, b1)) return false;
    if (kSet == HeaderSet::kFrames) return FrameSizeTable.entries[SizeIndex(b1, b2)].frameLength != 0;
    return VersionBits(b1) != 1 && LayerBits(b1) != 0 && SampleRateIndex(b2) != 3 && BitrateIndex(b2) != 15;
}

// FindHeaderStart, a word at a time: a word without a 0xFF byte holds no
// header start; the bytes of a word that has one get the set's test one by
// one.
template <HeaderSet kSet>
inline size_t FindHeaderStartPortable(const uint8_t *data, size_t size) noexcept {
    if (size < 3) return size;
    const size_t starts = size - 2;  // a header's three bytes fit from here on
    size_t i = 0;
    while (i < starts) {
        while (i + 2 * kWordBytes <= size &&
               (HasByte(LoadWord(data + i), header_bits::kSyncByte) |
                HasByte(LoadWord(data + i + kWordBytes), header_bits::kSyncByte)) == 0) {
            i += 2 * kWordBytes;
        }
        const size_t end = i + kWordBytes < starts ? i + kWordBytes : starts;
        for (; i < end; ++i) {
            if (IsHeaderStart<kSet>(data[i], data[i + 1], data[i + 2])) return i;
        }
    }
    return size;
}

// FindBytePair, a word at a time: a word without the byte `a` holds no
// start of the pair.
inline size_t FindBytePairPortable(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size < 2) return size;
    const size_t starts = size - 1;
    size_t i = 0;
    while (i < starts) {
        while (i + 2 * kWordBytes <= size &&
               (HasByte(LoadWord(data + i), a) | HasByte(LoadWord(data + i + kWordBytes), a)) == 0) {
            i += 2 * kWordBytes;
        }
        const size_t end = i + kWordBytes < starts ? i + kWordBytes : starts;
        for (; i < end; ++i) {
            if (data[i] == a && data[i + 1] == b) return i;
        }
    }
    return size;
}

inline bool HasBytePairPortable(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return FindBytePairPortable(data, size, a, b) < size;
}

// Three bytes at once: the first equal to `first`, the next two equal to
// `second` and `third` in the bits of `secondMask` and `thirdMask`.
struct MaskedTriple {
    uint8_t first;
    uint8_t second, secondMask;
    uint8_t third, thirdMask;
};

inline bool MatchesTriple(const uint8_t *p, const MaskedTriple &t) noexcept {
    return p[0] == t.first && (p[1] & t.secondMask) == t.second && (p[2] & t.thirdMask) == t.third;
}

// FindMaskedTriple, a word at a time: a word without the first byte holds
// no start of the triple.
inline size_t FindMaskedTriplePortable(const uint8_t *data, size_t size, const MaskedTriple &t) noexcept {
    if (size < 3) return size;
    const size_t starts = size - 2;
    size_t i = 0;
    while (i < starts) {
        while (i + 2 * kWordBytes <= size &&
               (HasByte(LoadWord(data + i), t.first) | HasByte(LoadWord(data + i + kWordBytes), t.first)) == 0) {
            i += 2 * kWordBytes;
        }
        const size_t end = i + kWordBytes < starts ? i + kWordBytes : starts;
        for (; i < end; ++i) {
            if (MatchesTriple(data + i, t)) return i;
        }
    }
    return size;
}

// FindHeaderStarts with any single search: the search again after each
// header it finds.
template <size_t (*kFind)(const uint8_t *, size_t)>
SONGTIME_DISPATCHED_CALL inline size_t CollectHeaderStarts(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    size_t count = 0;
    size_t i = 0;
    while (count < max && i < size) {
        const size_t at = kFind(data + i, size - i);
        if (at >= size - i) break;
        out[count++] = static_cast<uint16_t>(i + at);
        i += at + 1;
    }
    return count;
}

// FindNonZeroByte, two machine words at a time.
inline size_t FindNonZeroBytePortable(const uint8_t *data, size_t size) noexcept {
    size_t i = 0;
    while (i + 2 * kWordBytes <= size && (LoadWord(data + i) | LoadWord(data + i + kWordBytes)) == 0) i += 2 * kWordBytes;
    for (; i < size; ++i) {
        if (data[i] != 0) return i;
    }
    return size;
}

#if defined(SONGTIME_BYTE_SCAN_SSE2)
// --- SSE2: sixteen positions at a time ---------------------------------------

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

#endif  // SONGTIME_BYTE_SCAN_SSE2

}  // namespace byte_scan

// The versions of the searches, narrowest first.
enum class ByteScanPath { kPortable, kSse2, kAvx2, kAvx512bw };
constexpr int kByteScanPathCount = 4;

constexpr const char *ByteScanPathName(ByteScanPath path) noexcept {
    return path == ByteScanPath::kPortable ? "portable"
           : path == ByteScanPath::kSse2   ? "SSE2"
           : path == ByteScanPath::kAvx2   ? "AVX2"
                                           : "AVX-512BW";
}

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

namespace byte_scan {

using FindFunction = size_t (*)(const uint8_t *, size_t);
using FindPairFunction = size_t (*)(const uint8_t *, size_t, uint8_t, uint8_t);
using HasPairFunction = bool (*)(const uint8_t *, size_t, uint8_t, uint8_t);
using FindTripleFunction = size_t (*)(const uint8_t *, size_t, const MaskedTriple &);
using FindNonZeroFunction = size_t (*)(const uint8_t *, size_t);
using FindStartsFunction = size_t (*)(const uint8_t *, size_t, uint16_t *, size_t);

// Each starts at its resolver (byte_scan.cpp), which points all of them at
// the chosen versions and then calls through its own.
extern std::atomic<FindFunction> g_findFrameStart;
extern std::atomic<FindFunction> g_findHeaderStart;
extern std::atomic<FindPairFunction> g_findBytePair;
extern std::atomic<HasPairFunction> g_hasBytePair;
extern std::atomic<FindTripleFunction> g_findMaskedTriple;
extern std::atomic<FindNonZeroFunction> g_findNonZeroByte;
extern std::atomic<FindStartsFunction> g_findHeaderStarts;

}  // namespace byte_scan

// Whether this processor runs `path`.
bool ByteScanPathSupported(ByteScanPath path) noexcept;

// The path the searches take: the widest this processor runs, unless
// UseByteScanPath chose another.
ByteScanPath SelectedByteScanPath() noexcept;

// Points every search at `path` for the whole process, if this processor
// runs it (else changes nothing and returns false). For the tests and the
// benchmark, which run each path over the same data; never called by the
// library itself.
bool UseByteScanPath(ByteScanPath path) noexcept;

#else

// The one path built, chosen when compiling.
#if defined(SONGTIME_BYTE_SCAN_SSE2)
constexpr ByteScanPath kBuiltByteScanPath = ByteScanPath::kSse2;
#else
constexpr ByteScanPath kBuiltByteScanPath = ByteScanPath::kPortable;
#endif
constexpr bool ByteScanPathSupported(ByteScanPath path) noexcept { return path == kBuiltByteScanPath; }
constexpr ByteScanPath SelectedByteScanPath() noexcept { return kBuiltByteScanPath; }
constexpr bool UseByteScanPath(ByteScanPath path) noexcept { return path == kBuiltByteScanPath; }

#endif

// The offset of the first i with i + 2 < size at which data[i] to
// data[i + 2] decode as a frame header (DecodeFrameHeader's kFrame); size if
// there is none. Syncs that do not decode are passed over like any byte.
SONGTIME_DISPATCHED_CALL inline size_t FindFrameStart(const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findFrameStart.load(std::memory_order_relaxed)(data, size);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindHeaderStartSse2<byte_scan::HeaderSet::kFrames>(data, size);
#else
    return byte_scan::FindHeaderStartPortable<byte_scan::HeaderSet::kFrames>(data, size);
#endif
}

// The same for any header a decoder reads (DecodeHeaderFields), free format
// included: the first i with i + 2 < size at which data[i] to data[i + 2]
// are a sync, a version, layer and sample rate that are not reserved, and a
// bitrate index other than 15; size if there is none.
SONGTIME_DISPATCHED_CALL inline size_t FindHeaderStart(const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findHeaderStart.load(std::memory_order_relaxed)(data, size);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindHeaderStartSse2<byte_scan::HeaderSet::kHeaders>(data, size);
#else
    return byte_scan::FindHeaderStartPortable<byte_scan::HeaderSet::kHeaders>(data, size);
#endif
}

// The offset of the first i with i + 1 < size at which data[i] is `a` and
// data[i + 1] is `b`; size if there is none.
//
// The walker looks for pairs over a window's last 128 bytes only: where SSE2
// is the baseline (x86-64), the pair searches are the SSE2 ones, inline,
// since on such spans a call through a pointer costs more than wider vectors
// save; 32-bit x86 goes through the dispatch.
SONGTIME_DISPATCHED_CALL inline size_t FindBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH) && defined(__SSE2__)
    return byte_scan::FindBytePairSse2(data, size, a, b);
#elif defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findBytePair.load(std::memory_order_relaxed)(data, size, a, b);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindBytePairSse2(data, size, a, b);
#else
    return byte_scan::FindBytePairPortable(data, size, a, b);
#endif
}

// Whether the pair a, b starts at some i with i + 1 < size.
SONGTIME_DISPATCHED_CALL inline bool HasBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH) && defined(__SSE2__)
    return byte_scan::HasBytePairSse2(data, size, a, b);
#elif defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_hasBytePair.load(std::memory_order_relaxed)(data, size, a, b);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::HasBytePairSse2(data, size, a, b);
#else
    return byte_scan::HasBytePairPortable(data, size, a, b);
#endif
}

// The offset of the first i with i + 2 < size at which data[i] to
// data[i + 2] match `triple`; size if there is none.
SONGTIME_DISPATCHED_CALL inline size_t FindMaskedTriple(const uint8_t *data, size_t size, const byte_scan::MaskedTriple &triple) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findMaskedTriple.load(std::memory_order_relaxed)(data, size, triple);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindMaskedTripleSse2(data, size, triple);
#else
    return byte_scan::FindMaskedTriplePortable(data, size, triple);
#endif
}

// The offsets, in order, of the first `max` (or fewer) places FindHeaderStart
// would find one after another: every i with i + 2 < size at which a header
// starts. Returns how many it wrote to `out`; `size` is at most 2^16 + 2, so
// that every offset fits in 16 bits. One call for a run of candidates, where
// a search per candidate would start afresh after each.
SONGTIME_DISPATCHED_CALL inline size_t FindHeaderStarts(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findHeaderStarts.load(std::memory_order_relaxed)(data, size, out, max);
#else
    return byte_scan::CollectHeaderStarts<byte_scan::FindHeaderStartPortable<byte_scan::HeaderSet::kHeaders>>(data, size, out, max);
#endif
}

// The offset of the first byte of data[0] to data[size - 1] that is not
// zero; size if they all are.
SONGTIME_DISPATCHED_CALL inline size_t FindNonZeroByte(const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findNonZeroByte.load(std::memory_order_relaxed)(data, size);
#else
    return byte_scan::FindNonZeroBytePortable(data, size);
#endif
}

}  // namespace songtime

#endif  // SONGTIME_BYTE_SCAN_H
