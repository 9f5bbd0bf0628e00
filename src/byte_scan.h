// Bulk byte searches: the next place where a frame header could begin, optionally also the next of two given bytes.
//
// A frame header begins with its sync: a byte 0xFF, then a byte whose top
// three bits are set. Everywhere else a walker can pass over the bytes
// without looking at them one by one. Two implementations give the same
// answers: a portable one that tests a machine word at a time, and an SSE2 one
// (16 bytes at a time) where the compiler targets SSE2, as every x86-64
// compiler does. The choice is made when compiling, never at run time;
// defining SONGTIME_PORTABLE_BYTE_SCAN selects the portable one everywhere.
// Both read only the bytes inside [data, data + size) and keep no state.
#ifndef SONGTIME_BYTE_SCAN_H
#define SONGTIME_BYTE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame_header.h"

#if !defined(SONGTIME_PORTABLE_BYTE_SCAN) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define SONGTIME_BYTE_SCAN_SSE2 1
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#endif

namespace songtime {

namespace byte_scan {

// The sync test of one position, as the header decoder makes it.
inline bool IsSync(uint8_t b0, uint8_t b1) noexcept { return header_bits::HasSync(b0, b1); }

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

// FindFrameSync, a word at a time: a word without a 0xFF byte holds no
// sync start; the bytes of a word that has one are tested one by one.
inline size_t FindFrameSyncPortable(const uint8_t *data, size_t size) noexcept {
    if (size < 2) return size;
    const size_t starts = size - 1;  // a sync starts before the last byte
    size_t i = 0;
    while (i < starts) {
        while (i + 2 * kWordBytes <= size &&
               (HasByte(LoadWord(data + i), header_bits::kSyncByte) |
                HasByte(LoadWord(data + i + kWordBytes), header_bits::kSyncByte)) == 0) {
            i += 2 * kWordBytes;
        }
        const size_t end = i + kWordBytes < starts ? i + kWordBytes : starts;
        for (; i < end; ++i) {
            if (IsSync(data[i], data[i + 1])) return i;
        }
    }
    return size;
}

// FindFrameSyncOrByte, a word at a time.
inline size_t FindFrameSyncOrBytePortable(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    size_t i = 0;
    while (i < size) {
        while (i + kWordBytes <= size) {
            const Word w = LoadWord(data + i);
            if ((HasByte(w, header_bits::kSyncByte) | HasByte(w, a) | HasByte(w, b)) != 0) break;
            i += kWordBytes;
        }
        const size_t end = i + kWordBytes < size ? i + kWordBytes : size;
        for (; i < end; ++i) {
            if (data[i] == a || data[i] == b || (i + 1 < size && IsSync(data[i], data[i + 1]))) return i;
        }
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

constexpr size_t kLanes = 16;

// Lane k is 0xFF exactly when p[k], p[k + 1] is a sync: the smaller of p[k]
// and p[k + 1] with its low five bits forced on is 0xFF only if p[k] is 0xFF
// and p[k + 1] has its top three bits set. Reads p[0] to p[16].
inline __m128i SyncLanes(const uint8_t *p) noexcept {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i lowBits = _mm_set1_epi8(static_cast<char>(static_cast<uint8_t>(~header_bits::kSyncMaskB1)));
    return _mm_min_epu8(b0, _mm_or_si128(b1, lowBits));
}

inline unsigned LanesEqual(__m128i lanes, __m128i value) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, value)));
}

inline size_t FindFrameSyncSse2(const uint8_t *data, size_t size) noexcept {
    if (size <= kLanes) return FindFrameSyncPortable(data, size);
    const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
    size_t i = 0;
    // Four vectors a round while 64 starts and the byte after them fit.
    while (i + 4 * kLanes + 1 <= size) {
        const __m128i m = _mm_max_epu8(_mm_max_epu8(SyncLanes(data + i), SyncLanes(data + i + kLanes)),
                                       _mm_max_epu8(SyncLanes(data + i + 2 * kLanes), SyncLanes(data + i + 3 * kLanes)));
        if (LanesEqual(m, all) != 0) break;
        i += 4 * kLanes;
    }
    while (i + kLanes + 1 <= size) {
        const unsigned mask = LanesEqual(SyncLanes(data + i), all);
        if (mask != 0) return i + LowestSetBit(mask);
        i += kLanes;
    }
    // The last starts, in a vector that ends at the last byte: the lanes
    // before i were tested already and hold no sync.
    const size_t base = size - kLanes - 1;
    const unsigned mask = LanesEqual(SyncLanes(data + base), all);
    return mask != 0 ? base + LowestSetBit(mask) : size;
}

inline size_t FindFrameSyncOrByteSse2(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    if (size <= kLanes) return FindFrameSyncOrBytePortable(data, size, a, b);
    const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i byteA = _mm_set1_epi8(static_cast<char>(a));
    const __m128i byteB = _mm_set1_epi8(static_cast<char>(b));
    const auto hits = [&](const uint8_t *p) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, byteA), _mm_cmpeq_epi8(bytes, byteB));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(found, _mm_cmpeq_epi8(SyncLanes(p), all))));
    };
    size_t i = 0;
    while (i + kLanes + 1 <= size) {
        const unsigned mask = hits(data + i);
        if (mask != 0) return i + LowestSetBit(mask);
        i += kLanes;
    }
    // The last bytes: a vector ending at the last byte but one, then the last byte alone.
    const size_t base = size - kLanes - 1;
    const unsigned mask = hits(data + base);
    if (mask != 0) return base + LowestSetBit(mask);
    const uint8_t last = data[size - 1];
    return last == a || last == b ? size - 1 : size;
}
#endif  // SONGTIME_BYTE_SCAN_SSE2

}  // namespace byte_scan

// The offset of the first i with i + 1 < size at which data[i], data[i + 1]
// is a frame sync (0xFF, then a byte with its top three bits set); size if
// there is none.
inline size_t FindFrameSync(const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindFrameSyncSse2(data, size);
#else
    return byte_scan::FindFrameSyncPortable(data, size);
#endif
}

// The offset of the first i < size that is either a sync start as above or
// a byte equal to `a` or `b`; size if there is none.
inline size_t FindFrameSyncOrByte(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
#if defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindFrameSyncOrByteSse2(data, size, a, b);
#else
    return byte_scan::FindFrameSyncOrBytePortable(data, size, a, b);
#endif
}

}  // namespace songtime

#endif  // SONGTIME_BYTE_SCAN_H
