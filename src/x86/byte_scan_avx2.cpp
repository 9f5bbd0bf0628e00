// The byte searches with AVX2: 32 positions a vector, each header's fields tested in the vector.
#include "byte_scan_impl.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

#include <immintrin.h>

// Every function here runs only where the resolver found AVX2
// (SONGTIME_TARGET_AVX2).

namespace songtime::byte_scan {
namespace {

constexpr size_t kLanes32 = 32;
constexpr size_t kRound32 = 4 * kLanes32;
constexpr int kDenseRounds32 = 8;
constexpr int kSyncDenseRounds32 = 16;
constexpr uint8_t kNibble = 0x0F;

// Which values of a four-bit field of a header are allowed, as a table of
// 0xFF (allowed) and 0x00, for a byte shuffle to look up.
struct NibbleTable {
    uint8_t allowed[16];
};

// b1 bits 4..1: version (reserved: 1) and layer (reserved: 0).
constexpr NibbleTable VersionLayerTable() {
    NibbleTable t{};
    for (int i = 0; i < 16; ++i) t.allowed[i] = (i >> 2) != 1 && (i & 3) != 0 ? 0xFF : 0x00;
    return t;
}
// b2 bits 7..4: the bitrate index; 15 is forbidden, 0 (free format) is no frame.
constexpr NibbleTable BitrateTableFor(HeaderSet set) {
    NibbleTable t{};
    for (int i = 0; i < 16; ++i) t.allowed[i] = i != 15 && (i != 0 || set == HeaderSet::kHeaders) ? 0xFF : 0x00;
    return t;
}
// b2 bits 3..0: the sample-rate index in bits 3..2 (reserved: 3).
constexpr NibbleTable SampleRateTableNibble() {
    NibbleTable t{};
    for (int i = 0; i < 16; ++i) t.allowed[i] = (i >> 2) != 3 ? 0xFF : 0x00;
    return t;
}
constexpr NibbleTable kVersionLayer = VersionLayerTable();
constexpr NibbleTable kFrameBitrates = BitrateTableFor(HeaderSet::kFrames);
constexpr NibbleTable kHeaderBitrates = BitrateTableFor(HeaderSet::kHeaders);
constexpr NibbleTable kSampleRates = SampleRateTableNibble();

SONGTIME_TARGET_AVX2 inline __m256i Load32(const uint8_t *p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
SONGTIME_TARGET_AVX2 inline __m256i Splat32(uint8_t b) noexcept { return _mm256_set1_epi8(static_cast<char>(b)); }
SONGTIME_TARGET_AVX2 inline __m256i Table32(const NibbleTable &t) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t.allowed)));
}
SONGTIME_TARGET_AVX2 inline uint32_t Bits32(__m256i lanes) noexcept { return static_cast<uint32_t>(_mm256_movemask_epi8(lanes)); }
SONGTIME_TARGET_AVX2 inline uint64_t Bits64(__m256i low, __m256i high) noexcept {
    return uint64_t{Bits32(low)} | uint64_t{Bits32(high)} << kLanes32;
}

// The lookups a header test needs, loaded once per search.
struct HeaderTables {
    __m256i versionLayer, bitrates, sampleRates;
};

template <HeaderSet kSet>
SONGTIME_TARGET_AVX2 inline HeaderTables LoadHeaderTables() noexcept {
    return {Table32(kVersionLayer), Table32(kSet == HeaderSet::kFrames ? kFrameBitrates : kHeaderBitrates),
            Table32(kSampleRates)};
}

// Lane k is all ones exactly when p[k], p[k + 1] is a sync. Reads p[0] to p[32].
SONGTIME_TARGET_AVX2 inline __m256i SyncLanes32(const uint8_t *p) noexcept {
    const __m256i lowBits = Splat32(static_cast<uint8_t>(~header_bits::kSyncMaskB1));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(Load32(p), _mm256_or_si256(Load32(p + 1), lowBits)),
                             Splat32(header_bits::kSyncByte));
}

// Lane k is all ones exactly when p[k] to p[k + 2] begin a header of the
// set: the sync, then the three fields looked up by nibble. Reads p[0] to p[33].
SONGTIME_TARGET_AVX2 inline __m256i HeaderLanes32(const uint8_t *p, const HeaderTables &t) noexcept {
    const __m256i b1 = Load32(p + 1);
    const __m256i b2 = Load32(p + 2);
    const __m256i nibble = Splat32(kNibble);
    const __m256i versionLayer = _mm256_shuffle_epi8(t.versionLayer, _mm256_and_si256(_mm256_srli_epi16(b1, 1), nibble));
    const __m256i bitrate = _mm256_shuffle_epi8(t.bitrates, _mm256_and_si256(_mm256_srli_epi16(b2, 4), nibble));
    const __m256i rate = _mm256_shuffle_epi8(t.sampleRates, _mm256_and_si256(b2, nibble));
    return _mm256_and_si256(_mm256_and_si256(SyncLanes32(p), versionLayer), _mm256_and_si256(bitrate, rate));
}

SONGTIME_TARGET_AVX2 inline bool Has0xFFIn128(const uint8_t *p) noexcept {
    const __m256i most = _mm256_max_epu8(_mm256_max_epu8(Load32(p), Load32(p + kLanes32)),
                                         _mm256_max_epu8(Load32(p + 2 * kLanes32), Load32(p + 3 * kLanes32)));
    return Bits32(_mm256_cmpeq_epi8(most, Splat32(header_bits::kSyncByte))) != 0;
}

// One round of 128 positions: the first header of the set, kRound32 if none.
SONGTIME_TARGET_AVX2 inline size_t HeaderInRound32(const uint8_t *p, const HeaderTables &t) noexcept {
    const uint64_t low = Bits64(HeaderLanes32(p, t), HeaderLanes32(p + kLanes32, t));
    if (low != 0) return LowestSetBit64(low);
    const uint64_t high = Bits64(HeaderLanes32(p + 2 * kLanes32, t), HeaderLanes32(p + 3 * kLanes32, t));
    return high != 0 ? 2 * kLanes32 + LowestSetBit64(high) : kRound32;
}

SONGTIME_TARGET_AVX2 inline bool SyncInRound32(const uint8_t *p) noexcept {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(SyncLanes32(p), SyncLanes32(p + kLanes32)),
                                        _mm256_or_si256(SyncLanes32(p + 2 * kLanes32), SyncLanes32(p + 3 * kLanes32)));
    return Bits32(any) != 0;
}

// The SSE2 search's three ways, a round of 128 positions at a time: the
// test for 0xFF alone while rounds hold none; after a round with 0xFF the
// sync test, and the header test only on rounds with a sync; after a round
// with a sync the header test at once. The header test is whole here, so a
// lane it passes is the answer.
template <HeaderSet kSet>
SONGTIME_TARGET_AVX2 size_t FindHeaderStart32(const uint8_t *data, size_t size) noexcept {
    if (size < kLanes32 + 2) return FindHeaderStartSse2<kSet>(data, size);
    const HeaderTables t = LoadHeaderTables<kSet>();
    size_t i = 0;
    int denseRounds = 0;
    int syncDenseRounds = 0;
    for (; i + kRound32 + 2 <= size; i += kRound32) {
        const uint8_t *p = data + i;
        if (syncDenseRounds != 0) {
            --syncDenseRounds;
        } else {
            if (denseRounds != 0) {
                --denseRounds;
            } else if (!Has0xFFIn128(p)) {
                continue;
            } else {
                denseRounds = kDenseRounds32;
            }
            if (!SyncInRound32(p)) continue;
            syncDenseRounds = kSyncDenseRounds32;
        }
        const size_t at = HeaderInRound32(p, t);
        if (at != kRound32) return i + at;
    }
    for (; i + kLanes32 + 2 <= size; i += kLanes32) {
        const uint32_t mask = Bits32(HeaderLanes32(data + i, t));
        if (mask != 0) return i + LowestSetBit(mask);
    }
    const size_t base = size - kLanes32 - 2;
    // i - base is 1 to 32: the mask is widened so that a shift by 32 is defined.
    const uint64_t mask = uint64_t{Bits32(HeaderLanes32(data + base, t))} >> (i - base) << (i - base);
    return mask != 0 ? base + LowestSetBit64(mask) : size;
}

SONGTIME_TARGET_AVX2 inline __m256i PairLanes32(const uint8_t *p, __m256i a, __m256i b) noexcept {
    return _mm256_and_si256(_mm256_cmpeq_epi8(Load32(p), a), _mm256_cmpeq_epi8(Load32(p + 1), b));
}

SONGTIME_TARGET_AVX2 inline __m256i TripleLanes32(const uint8_t *p, const MaskedTriple &t) noexcept {
    const __m256i b0 = _mm256_cmpeq_epi8(Load32(p), Splat32(t.first));
    const __m256i b1 = _mm256_cmpeq_epi8(_mm256_and_si256(Load32(p + 1), Splat32(t.secondMask)), Splat32(t.second));
    const __m256i b2 = _mm256_cmpeq_epi8(_mm256_and_si256(Load32(p + 2), Splat32(t.thirdMask)), Splat32(t.third));
    return _mm256_and_si256(_mm256_and_si256(b0, b1), b2);
}

}  // namespace

SONGTIME_TARGET_AVX2 size_t FindFrameStartAvx2(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStart32<HeaderSet::kFrames>(data, size);
}

SONGTIME_TARGET_AVX2 size_t FindHeaderStartAvx2(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStart32<HeaderSet::kHeaders>(data, size);
}

SONGTIME_TARGET_AVX2 size_t FindBytePairAvx2(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size <= kLanes32) return FindBytePairSse2(data, size, a, b);
    const __m256i byteA = Splat32(a);
    const __m256i byteB = Splat32(b);
    size_t i = 0;
    for (; i + kRound32 + 1 <= size; i += kRound32) {
        const uint8_t *p = data + i;
        const __m256i pairs =
            _mm256_or_si256(_mm256_or_si256(PairLanes32(p, byteA, byteB), PairLanes32(p + kLanes32, byteA, byteB)),
                            _mm256_or_si256(PairLanes32(p + 2 * kLanes32, byteA, byteB),
                                            PairLanes32(p + 3 * kLanes32, byteA, byteB)));
        if (Bits32(pairs) != 0) break;
    }
    for (; i + kLanes32 + 1 <= size; i += kLanes32) {
        const uint32_t mask = Bits32(PairLanes32(data + i, byteA, byteB));
        if (mask != 0) return i + LowestSetBit(mask);
    }
    const size_t base = size - kLanes32 - 1;
    const uint32_t mask = Bits32(PairLanes32(data + base, byteA, byteB));
    return mask != 0 ? base + LowestSetBit(mask) : size;
}

SONGTIME_TARGET_AVX2 bool HasBytePairAvx2(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size <= kLanes32) return HasBytePairSse2(data, size, a, b);
    const __m256i byteA = Splat32(a);
    const __m256i byteB = Splat32(b);
    __m256i pairs = PairLanes32(data + (size - kLanes32 - 1), byteA, byteB);
    for (size_t i = 0; i + kLanes32 + 1 <= size; i += kLanes32) pairs = _mm256_or_si256(pairs, PairLanes32(data + i, byteA, byteB));
    return Bits32(pairs) != 0;
}

SONGTIME_TARGET_AVX2 size_t FindMaskedTripleAvx2(const uint8_t *data, size_t size, const MaskedTriple &t) noexcept {
    if (size < kLanes32 + 2) return FindMaskedTripleSse2(data, size, t);
    size_t i = 0;
    for (; i + kRound32 + 2 <= size; i += kRound32) {
        const uint8_t *p = data + i;
        const __m256i any = _mm256_or_si256(_mm256_or_si256(TripleLanes32(p, t), TripleLanes32(p + kLanes32, t)),
                                            _mm256_or_si256(TripleLanes32(p + 2 * kLanes32, t),
                                                            TripleLanes32(p + 3 * kLanes32, t)));
        if (Bits32(any) != 0) break;
    }
    for (; i + kLanes32 + 2 <= size; i += kLanes32) {
        const uint32_t mask = Bits32(TripleLanes32(data + i, t));
        if (mask != 0) return i + LowestSetBit(mask);
    }
    const size_t base = size - kLanes32 - 2;
    const uint64_t mask = uint64_t{Bits32(TripleLanes32(data + base, t))} >> (i - base) << (i - base);
    return mask != 0 ? base + LowestSetBit64(mask) : size;
}

SONGTIME_TARGET_AVX2 size_t FindHeaderStartsAvx2(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    return CollectHeaderStarts<FindHeaderStart32<HeaderSet::kHeaders>>(data, size, out, max);
}

// 128 bytes a step, the OR of four vectors; the last bytes by the SSE2 search.
SONGTIME_TARGET_AVX2 size_t FindNonZeroByteAvx2(const uint8_t *data, size_t size) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + kRound32 <= size; i += kRound32) {
        const uint8_t *p = data + i;
        const __m256i any = _mm256_or_si256(_mm256_or_si256(Load32(p), Load32(p + kLanes32)),
                                            _mm256_or_si256(Load32(p + 2 * kLanes32), Load32(p + 3 * kLanes32)));
        if (!_mm256_testz_si256(any, any)) break;
    }
    for (; i + kLanes32 <= size; i += kLanes32) {
        const uint32_t nonZero = ~Bits32(_mm256_cmpeq_epi8(Load32(data + i), zero));
        if (nonZero != 0) return i + LowestSetBit(nonZero);
    }
    return i + FindNonZeroByteSse2(data + i, size - i);
}

}  // namespace songtime::byte_scan

#endif  // SONGTIME_BYTE_SCAN_DISPATCH
