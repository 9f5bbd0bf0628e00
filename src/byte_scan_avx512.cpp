// The byte searches with AVX-512BW: 64 positions a vector, each header's fields tested in mask registers, the last bytes read by masked loads.
#include "byte_scan_wide.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

#include <immintrin.h>

// Every function here runs only where the resolver found AVX-512BW; see
// byte_scan_avx2.cpp.
#if defined(__GNUC__) || defined(__clang__)
#define SONGTIME_AVX512 __attribute__((target("avx512f,avx512bw")))
#else
#define SONGTIME_AVX512
#endif

namespace songtime::byte_scan {
namespace {

constexpr size_t kLanes64 = 64;
constexpr size_t kRound64 = 4 * kLanes64;
constexpr int kDenseRounds64 = 8;
constexpr int kSyncDenseRounds64 = 16;

// The header's fields in bytes 1 and 2 (see frame_header.h).
constexpr uint8_t kVersionMask = 0x18;
constexpr uint8_t kVersionReserved = 0x08;
constexpr uint8_t kLayerMask = 0x06;  // 0: reserved
constexpr uint8_t kSampleRateMask = 0x0C;
constexpr uint8_t kSampleRateReserved = 0x0C;
constexpr uint8_t kBitrateForbidden = 0xF0;  // b2 at or above: bitrate index 15
// b2 + 0x10 (mod 256) has none of its top three bits set exactly when the
// bitrate index is 15 or 0.
constexpr uint8_t kBitrateStep = 0x10;
constexpr uint8_t kBitrateNoFrame = 0xE0;

using Mask = __mmask64;

SONGTIME_AVX512 inline __m512i Load64(const uint8_t *p) noexcept { return _mm512_loadu_si512(p); }
// The first `n` bytes at p, zeros in the other lanes; nothing past them is read.
SONGTIME_AVX512 inline __m512i LoadFirst(const uint8_t *p, size_t n) noexcept {
    return _mm512_maskz_loadu_epi8(n >= kLanes64 ? ~Mask{0} : (Mask{1} << n) - 1, p);
}
SONGTIME_AVX512 inline __m512i Splat64(uint8_t b) noexcept { return _mm512_set1_epi8(static_cast<char>(b)); }
inline Mask FirstLanes(size_t n) noexcept { return n >= kLanes64 ? ~Mask{0} : (Mask{1} << n) - 1; }

SONGTIME_AVX512 inline Mask SyncMask(__m512i b0, __m512i b1) noexcept {
    return _mm512_mask_cmpge_epu8_mask(_mm512_cmpeq_epi8_mask(b0, Splat64(header_bits::kSyncByte)), b1,
                                       Splat64(header_bits::kSyncMaskB1));
}

// The lanes of `m` whose bytes b0, b1, b2 begin a header of the set.
template <HeaderSet kSet>
SONGTIME_AVX512 inline Mask HeaderMask(__m512i b0, __m512i b1, __m512i b2, Mask m) noexcept {
    m &= SyncMask(b0, b1);
    m = _mm512_mask_cmpneq_epi8_mask(m, _mm512_and_si512(b1, Splat64(kVersionMask)), Splat64(kVersionReserved));
    m = _mm512_mask_test_epi8_mask(m, b1, Splat64(kLayerMask));
    m = _mm512_mask_cmpneq_epi8_mask(m, _mm512_and_si512(b2, Splat64(kSampleRateMask)), Splat64(kSampleRateReserved));
    if (kSet == HeaderSet::kFrames) {
        m = _mm512_mask_test_epi8_mask(m, _mm512_add_epi8(b2, Splat64(kBitrateStep)), Splat64(kBitrateNoFrame));
    } else {
        m = _mm512_mask_cmplt_epu8_mask(m, b2, Splat64(kBitrateForbidden));
    }
    return m;
}

template <HeaderSet kSet>
SONGTIME_AVX512 inline Mask HeaderMaskAt(const uint8_t *p) noexcept {
    return HeaderMask<kSet>(Load64(p), Load64(p + 1), Load64(p + 2), ~Mask{0});
}

SONGTIME_AVX512 inline bool Has0xFFIn256(const uint8_t *p) noexcept {
    const __m512i most = _mm512_max_epu8(_mm512_max_epu8(Load64(p), Load64(p + kLanes64)),
                                         _mm512_max_epu8(Load64(p + 2 * kLanes64), Load64(p + 3 * kLanes64)));
    return _mm512_cmpeq_epi8_mask(most, Splat64(header_bits::kSyncByte)) != 0;
}

SONGTIME_AVX512 inline bool SyncInRound64(const uint8_t *p) noexcept {
    Mask any = 0;
    for (size_t k = 0; k < kRound64; k += kLanes64) any |= SyncMask(Load64(p + k), Load64(p + k + 1));
    return any != 0;
}

// The lanes of vector k of a round (lanes counted from the round's start)
// at or after `skip`.
inline Mask LanesFrom(size_t skip, size_t k) noexcept {
    const size_t first = k * kLanes64;
    if (skip <= first) return ~Mask{0};
    return skip - first >= kLanes64 ? 0 : ~FirstLanes(skip - first);
}

// The SSE2 search's three ways (see byte_scan_avx2.cpp), a round of 256
// positions at a time, each round's way chosen by the rounds before it.
template <HeaderSet kSet>
class HeaderRounds {
public:
    // The first header of the set among the round's positions from `skip`
    // on; kRound64 if none. Reads p[0] to p[257].
    SONGTIME_AVX512 size_t Find(const uint8_t *p, size_t skip) noexcept {
        Mask m[4];
        if (!Lanes(p, m)) return kRound64;
        for (size_t k = 0; k < 4; ++k) {
            const Mask left = m[k] & LanesFrom(skip, k);
            if (left != 0) return k * kLanes64 + LowestSetBit64(left);
        }
        return kRound64;
    }

    // The lanes of the round's four vectors that begin a header of the set,
    // in `m`; false (and `m` not written) when the round's cheaper tests
    // rule every one out. Reads p[0] to p[257].
    SONGTIME_AVX512 bool Lanes(const uint8_t *p, Mask (&m)[4]) noexcept {
        if (syncDenseRounds_ != 0) {
            --syncDenseRounds_;
        } else {
            if (denseRounds_ != 0) {
                --denseRounds_;
            } else if (!Has0xFFIn256(p)) {
                return false;
            } else {
                denseRounds_ = kDenseRounds64;
            }
            if (!SyncInRound64(p)) return false;
            syncDenseRounds_ = kSyncDenseRounds64;
        }
        m[0] = HeaderMaskAt<kSet>(p);
        m[1] = HeaderMaskAt<kSet>(p + kLanes64);
        m[2] = HeaderMaskAt<kSet>(p + 2 * kLanes64);
        m[3] = HeaderMaskAt<kSet>(p + 3 * kLanes64);
        return (m[0] | m[1] | m[2] | m[3]) != 0;
    }

private:
    int denseRounds_ = 0;      // rounds left that skip the test for 0xFF
    int syncDenseRounds_ = 0;  // rounds left that take the header test at once
};

// Whole rounds, then one more that ends with the data (its lanes before the
// ones left are tested already); data too short for a round is read in
// vectors whose loads stop at its end.
template <HeaderSet kSet>
SONGTIME_AVX512 size_t FindHeaderStart64(const uint8_t *data, size_t size) noexcept {
    if (size < 3) return size;
    const size_t starts = size - 2;
    if (size < kRound64 + 2) {
        for (size_t i = 0; i < starts; i += kLanes64) {
            const uint8_t *p = data + i;
            const size_t left = size - i;  // at least 3
            const Mask m = HeaderMask<kSet>(LoadFirst(p, left), LoadFirst(p + 1, left - 1),
                                            LoadFirst(p + 2, left - 2), FirstLanes(starts - i));
            if (m != 0) return i + LowestSetBit64(m);
        }
        return size;
    }
    HeaderRounds<kSet> rounds;
    size_t i = 0;
    for (; i + kRound64 + 2 <= size; i += kRound64) {
        const size_t at = rounds.Find(data + i, 0);
        if (at != kRound64) return i + at;
    }
    if (i == starts) return size;
    const size_t base = size - kRound64 - 2;
    const size_t at = rounds.Find(data + base, i - base);
    return at != kRound64 ? base + at : size;
}

SONGTIME_AVX512 inline Mask PairMask(__m512i b0, __m512i b1, __m512i a, __m512i b) noexcept {
    return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(b0, a), b1, b);
}

SONGTIME_AVX512 inline Mask TripleMask(__m512i b0, __m512i b1, __m512i b2, const MaskedTriple &t, Mask m) noexcept {
    m = _mm512_mask_cmpeq_epi8_mask(m, b0, Splat64(t.first));
    m = _mm512_mask_cmpeq_epi8_mask(m, _mm512_and_si512(b1, Splat64(t.secondMask)), Splat64(t.second));
    return _mm512_mask_cmpeq_epi8_mask(m, _mm512_and_si512(b2, Splat64(t.thirdMask)), Splat64(t.third));
}

}  // namespace

SONGTIME_AVX512 size_t FindFrameStartAvx512(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStart64<HeaderSet::kFrames>(data, size);
}

SONGTIME_AVX512 size_t FindHeaderStartAvx512(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStart64<HeaderSet::kHeaders>(data, size);
}

SONGTIME_AVX512 size_t FindBytePairAvx512(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size < 2) return size;
    const size_t starts = size - 1;
    const __m512i byteA = Splat64(a);
    const __m512i byteB = Splat64(b);
    size_t i = 0;
    for (; i + kRound64 + 1 <= size; i += kRound64) {
        const uint8_t *p = data + i;
        Mask any = 0;
        for (size_t k = 0; k < kRound64; k += kLanes64) any |= PairMask(Load64(p + k), Load64(p + k + 1), byteA, byteB);
        if (any != 0) break;
    }
    for (; i < starts; i += kLanes64) {
        const size_t left = size - i;
        const Mask m = PairMask(LoadFirst(data + i, left), LoadFirst(data + i + 1, left - 1), byteA, byteB) &
                       FirstLanes(starts - i);
        if (m != 0) return i + LowestSetBit64(m);
    }
    return size;
}

SONGTIME_AVX512 bool HasBytePairAvx512(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size < 2) return false;
    const size_t starts = size - 1;
    const __m512i byteA = Splat64(a);
    const __m512i byteB = Splat64(b);
    Mask any = 0;
    for (size_t i = 0; i < starts; i += kLanes64) {
        const size_t left = size - i;
        any |= PairMask(LoadFirst(data + i, left), LoadFirst(data + i + 1, left - 1), byteA, byteB) &
               FirstLanes(starts - i);
    }
    return any != 0;
}

SONGTIME_AVX512 size_t FindMaskedTripleAvx512(const uint8_t *data, size_t size, const MaskedTriple &t) noexcept {
    if (size < 3) return size;
    const size_t starts = size - 2;
    size_t i = 0;
    for (; i + kRound64 + 2 <= size; i += kRound64) {
        const uint8_t *p = data + i;
        Mask any = 0;
        for (size_t k = 0; k < kRound64; k += kLanes64) {
            any |= TripleMask(Load64(p + k), Load64(p + k + 1), Load64(p + k + 2), t, ~Mask{0});
        }
        if (any != 0) break;
    }
    for (; i < starts; i += kLanes64) {
        const uint8_t *p = data + i;
        const size_t left = size - i;
        const Mask m = TripleMask(LoadFirst(p, left), LoadFirst(p + 1, left - 1), LoadFirst(p + 2, left - 2), t,
                                  FirstLanes(starts - i));
        if (m != 0) return i + LowestSetBit64(m);
    }
    return size;
}

// The rounds of FindHeaderStart64, every header of a round taken from its
// lanes at once, the way each round is tested carried over from one round to
// the next.
SONGTIME_AVX512 size_t FindHeaderStartsAvx512(const uint8_t *data, size_t size, uint32_t *out, size_t max) noexcept {
    if (size < kRound64 + 2) return CollectHeaderStarts<FindHeaderStart64<HeaderSet::kHeaders>>(data, size, out, max);
    HeaderRounds<HeaderSet::kHeaders> rounds;
    size_t count = 0;
    size_t i = 0;
    // Whole rounds, then one that ends with the data, its positions before
    // `i` tested already.
    for (;;) {
        const bool last = i + kRound64 + 2 > size;
        if (last && i + 2 >= size) break;
        const size_t base = last ? size - kRound64 - 2 : i;
        Mask m[4];
        if (rounds.Lanes(data + base, m)) {
            for (size_t k = 0; k < 4; ++k) {
                Mask lanes = last ? m[k] & LanesFrom(i - base, k) : m[k];
                for (; lanes != 0; lanes &= lanes - 1) {
                    out[count++] = static_cast<uint32_t>(base + k * kLanes64 + LowestSetBit64(lanes));
                    if (count == max) return count;
                }
            }
        }
        if (last) break;
        i += kRound64;
    }
    return count;
}

// 256 bytes a step, the OR of four vectors; the last bytes by masked loads.
SONGTIME_AVX512 size_t FindNonZeroByteAvx512(const uint8_t *data, size_t size) noexcept {
    size_t i = 0;
    for (; i + kRound64 <= size; i += kRound64) {
        const uint8_t *p = data + i;
        const __m512i any = _mm512_or_si512(_mm512_or_si512(Load64(p), Load64(p + kLanes64)),
                                            _mm512_or_si512(Load64(p + 2 * kLanes64), Load64(p + 3 * kLanes64)));
        if (_mm512_test_epi8_mask(any, any) != 0) break;
    }
    for (; i < size; i += kLanes64) {
        const size_t left = size - i;
        const __m512i bytes = LoadFirst(data + i, left);
        const Mask nonZero = _mm512_test_epi8_mask(bytes, bytes);
        if (nonZero != 0) return i + LowestSetBit64(nonZero);
    }
    return size;
}

}  // namespace songtime::byte_scan

#endif  // SONGTIME_BYTE_SCAN_DISPATCH
