// The byte searches with AVX-512BW: 64 positions a vector, each byte classed once by two nibble lookups, the last bytes read by masked loads.
#include "byte_scan_impl.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

#include <immintrin.h>

// Every function here runs only where the resolver found AVX-512BW
// (SONGTIME_TARGET_AVX512BW).

namespace songtime::byte_scan {
namespace {

constexpr size_t kLanes64 = 64;
constexpr size_t kRound64 = 4 * kLanes64;
// Rounds that take the sync test at once after a round that held a 0xFF,
// and vectors classed at once after a round that held a sync.
constexpr int kSyncTestRounds64 = 8;
constexpr size_t kSyncTestFromBytes = 1024;
constexpr int kDenseVectors64 = 64;

using Mask = __mmask64;

SONGTIME_TARGET_AVX512BW inline __m512i Load64(const uint8_t *p) noexcept { return _mm512_loadu_si512(p); }
inline Mask FirstLanes(size_t n) noexcept { return n >= kLanes64 ? ~Mask{0} : (Mask{1} << n) - 1; }
// The first `n` bytes at p, zeros in the other lanes; nothing past them is read.
SONGTIME_TARGET_AVX512BW inline __m512i LoadFirst(const uint8_t *p, size_t n) noexcept {
    return _mm512_maskz_loadu_epi8(FirstLanes(n), p);
}
SONGTIME_TARGET_AVX512BW inline __m512i Splat64(uint8_t b) noexcept { return _mm512_set1_epi8(static_cast<char>(b)); }

// --- Headers by byte class ---------------------------------------------------
//
// Whether three bytes b0, b1, b2 begin a header splits into a test of each
// byte on its own: b0 is 0xFF; b1 has the sync's top three bits and an
// allowed version and layer; b2 an allowed bitrate and sample rate. Each
// byte of a vector is classed once, by two nibble lookups, into a bit per
// test (the b1 test takes two bits: its version's high bit is in the high
// nibble, the low bit in the low one). A header starts at lane k when byte
// k passes the first test, byte k + 1 the second and byte k + 2 the third:
// the three lane masks shifted against each other, with the next vector's
// masks for the last two lanes: each byte is loaded once for its classes.

constexpr uint8_t kClassFirst = 0x01;      // 0xFF
constexpr uint8_t kClassSecondE = 0x02;    // b1 of a header, high nibble 0xE (MPEG-2.5)
constexpr uint8_t kClassSecondF = 0x04;    // b1 of a header, high nibble 0xF (MPEG-1, MPEG-2)
constexpr uint8_t kClassThirdFrame = 0x08;   // b2 of a frame: bitrate index 1 to 14, sample rate 0 to 2
constexpr uint8_t kClassThirdHeader = 0x10;  // b2 of a header: bitrate index 0 to 14, sample rate 0 to 2
constexpr uint8_t kClassSecond = kClassSecondE | kClassSecondF;

template <HeaderSet kSet>
constexpr uint8_t kClassThird = kSet == HeaderSet::kFrames ? kClassThirdFrame : kClassThirdHeader;

// The classes a byte may belong to by its high nibble and by its low one: a
// byte is of a class when both allow it. The sixteen entries stand four
// times over, once for each 128-bit lane of a vector.
struct ClassTable {
    alignas(64) uint8_t byNibble[kLanes64];
};

constexpr ClassTable HighNibbleClasses() {
    ClassTable t{};
    for (int n = 0; n < 16; ++n) {
        uint8_t c = 0;
        if (n == 0xF) c |= kClassFirst | kClassSecondF;
        if (n == 0xE) c |= kClassSecondE;
        if (n != 0xF) c |= kClassThirdHeader;  // bitrate index 15 is forbidden
        if (n != 0xF && n != 0) c |= kClassThirdFrame;  // index 0 is free format
        for (size_t lane = 0; lane < kLanes64; lane += 16) t.byNibble[lane + n] = c;
    }
    return t;
}

constexpr ClassTable LowNibbleClasses() {
    ClassTable t{};
    for (int n = 0; n < 16; ++n) {
        uint8_t c = 0;
        const bool layerAllowed = (n >> 1 & 3) != 0;  // layer bits 2..1: 0 is reserved
        if (n == 0xF) c |= kClassFirst;
        // The version's low bit is bit 3: with a high bit of 0 (high nibble
        // 0xE) it must be 0, as version 1 is reserved.
        if (layerAllowed && n < 8) c |= kClassSecondE;
        if (layerAllowed) c |= kClassSecondF;
        if ((n >> 2) != 3) c |= kClassThirdHeader | kClassThirdFrame;  // sample-rate index 3 is reserved
        for (size_t lane = 0; lane < kLanes64; lane += 16) t.byNibble[lane + n] = c;
    }
    return t;
}

constexpr ClassTable kHighNibbleClasses = HighNibbleClasses();
constexpr ClassTable kLowNibbleClasses = LowNibbleClasses();

struct ClassLookup {
    __m512i high, low, nibble;
};

SONGTIME_TARGET_AVX512BW inline __m512i NibbleLookup(const ClassTable &t) noexcept { return _mm512_load_si512(t.byNibble); }

SONGTIME_TARGET_AVX512BW inline ClassLookup LoadClassLookup() noexcept {
    return {NibbleLookup(kHighNibbleClasses), NibbleLookup(kLowNibbleClasses), Splat64(0x0F)};
}

// The lanes of one vector in each of the three tests.
struct LaneClasses {
    uint64_t first, second, third;
};

template <HeaderSet kSet>
SONGTIME_TARGET_AVX512BW inline LaneClasses ClassesOf(__m512i bytes, const ClassLookup &t) noexcept {
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), t.nibble);
    const __m512i low = _mm512_and_si512(bytes, t.nibble);
    const __m512i classes = _mm512_and_si512(_mm512_shuffle_epi8(t.high, high), _mm512_shuffle_epi8(t.low, low));
    return {_mm512_test_epi8_mask(classes, Splat64(kClassFirst)), _mm512_test_epi8_mask(classes, Splat64(kClassSecond)),
            _mm512_test_epi8_mask(classes, Splat64(kClassThird<kSet>))};
}

// The lanes of vector `at` that begin a header, given its classes and the
// next vector's.
inline uint64_t HeaderStarts(const LaneClasses &at, const LaneClasses &next) noexcept {
    return at.first & (at.second >> 1 | next.second << (kLanes64 - 1)) & (at.third >> 2 | next.third << (kLanes64 - 2));
}

SONGTIME_TARGET_AVX512BW inline bool Has0xFFIn256(const uint8_t *p) noexcept {
    const __m512i most = _mm512_max_epu8(_mm512_max_epu8(Load64(p), Load64(p + kLanes64)),
                                         _mm512_max_epu8(Load64(p + 2 * kLanes64), Load64(p + 3 * kLanes64)));
    return _mm512_cmpeq_epi8_mask(most, Splat64(header_bits::kSyncByte)) != 0;
}

// The classes of the vector at data + at, zeros for bytes at or past `size`.
template <HeaderSet kSet>
SONGTIME_TARGET_AVX512BW inline LaneClasses ClassesAt(const uint8_t *data, size_t size, size_t at, const ClassLookup &t) noexcept {
    if (at + kLanes64 <= size) return ClassesOf<kSet>(Load64(data + at), t);
    return at < size ? ClassesOf<kSet>(LoadFirst(data + at, size - at), t) : LaneClasses{0, 0, 0};
}

// Whether one of the first `n` bytes at p (at most 256) is 0xFF; nothing
// past them is read.
SONGTIME_TARGET_AVX512BW inline bool Has0xFFInFirst(const uint8_t *p, size_t n) noexcept {
    Mask any = 0;
    for (size_t k = 0; k < n; k += kLanes64) {
        any |= _mm512_cmpeq_epi8_mask(LoadFirst(p + k, n - k), Splat64(header_bits::kSyncByte));
    }
    return any != 0;
}

// Whether a sync (0xFF, then a byte with the top three bits set) starts at
// one of p[0] to p[255]: the smaller of p[k] and p[k + 1] with its low five
// bits set is 0xFF only there, and then so is the largest of those over the
// round. Reads p[0] to p[256].
SONGTIME_TARGET_AVX512BW inline bool SyncIn256(const uint8_t *p) noexcept {
    const __m512i lowBits = Splat64(static_cast<uint8_t>(~header_bits::kSyncMaskB1));
    __m512i most = _mm512_setzero_si512();
    for (size_t k = 0; k < kRound64; k += kLanes64) {
        most = _mm512_max_epu8(most, _mm512_min_epu8(Load64(p + k), _mm512_or_si512(Load64(p + k + 1), lowBits)));
    }
    return _mm512_cmpeq_epi8_mask(most, Splat64(header_bits::kSyncByte)) != 0;
}

// Goes through the header starts of [data, data + size) a vector at a time,
// and hands each vector's that holds any to `found` (its offset and the lane
// mask) until that returns true.
//
// Rounds of 256 positions in which no header can start are passed over by
// cheaper tests, as the SSE2 search does: while rounds hold no 0xFF, by the
// test for it alone; after a round that holds one, in a search of at least
// kSyncTestFromBytes, for the next kSyncTestRounds64 rounds by the sync test
// alone (a JPEG's 0xFF stands before 0x00 or a restart marker, and no sync
// follows it). After a round with a sync, the next kDenseVectors64 vectors
// are classed straight away (in 16-bit PCM nearly every round holds a
// sync), each vector's classes kept for the one before it.
template <HeaderSet kSet, class Found>
SONGTIME_TARGET_AVX512BW inline void ScanHeaderStarts(const uint8_t *data, size_t size, Found &&found) noexcept {
    if (size < 3) return;
    const size_t starts = size - 2;  // a header's three bytes fit from positions below this
    const ClassLookup t = LoadClassLookup();
    // A short search (the rest of a walker's window) goes from the test for
    // 0xFF straight to the classes: the sync test pays only over many rounds.
    const bool syncTest = size >= kSyncTestFromBytes;
    size_t i = 0;
    int syncTestRounds = 0;
    while (i < starts) {
        for (;;) {
            if (i >= starts) return;
            if (i + kRound64 + 1 > size) {
                // Fewer than a round and its next byte are left.
                if (!Has0xFFInFirst(data + i, starts - i)) return;
                break;
            }
            if (syncTestRounds != 0) {
                --syncTestRounds;
            } else if (!Has0xFFIn256(data + i)) {
                i += kRound64;
                continue;
            } else {
                syncTestRounds = kSyncTestRounds64;
            }
            if (!syncTest || SyncIn256(data + i)) break;
            i += kRound64;
        }
        LaneClasses at = ClassesAt<kSet>(data, size, i, t);
        // Two vectors a step while both and the one after them lie inside.
        const size_t denseEnd = i + kDenseVectors64 * kLanes64;
        for (; i + 3 * kLanes64 <= size && i + 2 * kLanes64 <= starts && i < denseEnd; i += 2 * kLanes64) {
            const LaneClasses second = ClassesOf<kSet>(Load64(data + i + kLanes64), t);
            const LaneClasses next = ClassesOf<kSet>(Load64(data + i + 2 * kLanes64), t);
            const uint64_t lanes0 = HeaderStarts(at, second);
            const uint64_t lanes1 = HeaderStarts(second, next);
            if ((lanes0 | lanes1) != 0) {
                if (lanes0 != 0 && found(i, lanes0)) return;
                if (lanes1 != 0 && found(i + kLanes64, lanes1)) return;
            }
            at = next;
        }
        for (; i < starts && i < denseEnd; i += kLanes64) {
            const LaneClasses next = ClassesAt<kSet>(data, size, i + kLanes64, t);
            const uint64_t lanes = HeaderStarts(at, next);
            if (lanes != 0) {
                const uint64_t inside = lanes & FirstLanes(starts - i);
                if (inside != 0 && found(i, inside)) return;
            }
            at = next;
        }
    }
}

template <HeaderSet kSet>
SONGTIME_TARGET_AVX512BW size_t FindHeaderStart64(const uint8_t *data, size_t size) noexcept {
    size_t first = size;
    ScanHeaderStarts<kSet>(data, size, [&first](size_t base, uint64_t lanes) {
        first = base + LowestSetBit64(lanes);
        return true;
    });
    return first;
}

SONGTIME_TARGET_AVX512BW inline Mask PairMask(__m512i b0, __m512i b1, __m512i a, __m512i b) noexcept {
    return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(b0, a), b1, b);
}

SONGTIME_TARGET_AVX512BW inline Mask TripleMask(__m512i b0, __m512i b1, __m512i b2, const MaskedTriple &t, Mask m) noexcept {
    m = _mm512_mask_cmpeq_epi8_mask(m, b0, Splat64(t.first));
    m = _mm512_mask_cmpeq_epi8_mask(m, _mm512_and_si512(b1, Splat64(t.secondMask)), Splat64(t.second));
    return _mm512_mask_cmpeq_epi8_mask(m, _mm512_and_si512(b2, Splat64(t.thirdMask)), Splat64(t.third));
}

}  // namespace

SONGTIME_TARGET_AVX512BW size_t FindFrameStartAvx512(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStart64<HeaderSet::kFrames>(data, size);
}

SONGTIME_TARGET_AVX512BW size_t FindHeaderStartAvx512(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStart64<HeaderSet::kHeaders>(data, size);
}

SONGTIME_TARGET_AVX512BW size_t FindBytePairAvx512(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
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

SONGTIME_TARGET_AVX512BW bool HasBytePairAvx512(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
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

SONGTIME_TARGET_AVX512BW size_t FindMaskedTripleAvx512(const uint8_t *data, size_t size, const MaskedTriple &t) noexcept {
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

// Every header of a vector taken from its lanes at once.
SONGTIME_TARGET_AVX512BW size_t FindHeaderStartsAvx512(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    size_t count = 0;
    if (max == 0) return 0;
    ScanHeaderStarts<HeaderSet::kHeaders>(data, size, [&](size_t base, uint64_t lanes) {
        for (; lanes != 0; lanes &= lanes - 1) {
            out[count++] = static_cast<uint16_t>(base + LowestSetBit64(lanes));
            if (count == max) return true;
        }
        return false;
    });
    return count;
}

// 256 bytes a step, the OR of four vectors; the last bytes by masked loads.
SONGTIME_TARGET_AVX512BW size_t FindNonZeroByteAvx512(const uint8_t *data, size_t size) noexcept {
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
