// The byte searches' portable versions, one machine word at a time, and what every version shares: the header sets, the masked triple.
//
// Always built: every target without a vector version calls them directly,
// and the vector versions (x86/) hand them the spans too short for a vector.
#ifndef SONGTIME_BYTE_SCAN_PORTABLE_H
#define SONGTIME_BYTE_SCAN_PORTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame_header.h"
#include "indirect_call.h"

namespace songtime::byte_scan {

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
SONGTIME_INDIRECT_CALL inline size_t CollectHeaderStarts(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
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

}  // namespace songtime::byte_scan

#endif  // SONGTIME_BYTE_SCAN_PORTABLE_H
