// A free-format frame's length: the distance to the next free-format header of its format, found through the candidates listed or a search remembered per format.
#ifndef SONGTIME_FREE_FORMAT_H
#define SONGTIME_FREE_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "byte_scan.h"
#include "frame_header.h"
#include "header_candidates.h"

namespace songtime {

// Free-format frames are measured up to this length; the distance to the
// next header is looked for from the byte after the header on, as decoders
// look for it (a frame too short to decode is then no frame:
// ShortestFreeFormatFrame).
constexpr int32_t kMaxFreeFormatLength = 4096;
constexpr int32_t kFreeFormatSearchStart = 5;
static_assert(kFreeFormatSearchStart == kHeaderBytes + 1, "the search starts a byte after the header");

// The bits a free-format header of one format fixes: the sync, version and
// layer; the bitrate index (0) and the sample rate.
constexpr uint8_t kFreeFormatB1Mask = 0xFE;
constexpr uint8_t kFreeFormatB2Mask = 0xFC;

// The shortest free-format frame a decoder plays: in Layer III the header,
// the CRC and the side information; in Layers I and II the header and a byte.
inline int32_t ShortestFreeFormatFrame(const HeaderFields &header) noexcept {
    if (header.layerCode != kLayer3) return kFreeFormatSearchStart;
    return kHeaderBytes + (header.crc ? kCrcBytes : 0) + SideInfoBytes(header);
}

// Version, layer and sample rate as one of kFormatSlots numbers.
constexpr int32_t kFormatSlots = 27;
constexpr int32_t FormatSlot(uint32_t format) noexcept {
    return (header_bits::FormatVersionCode(format) * 3 + header_bits::FormatLayerCode(format)) * 3 +
           header_bits::FormatSampleRateIndex(format);
}

// The free-format frames of one walk, measured up to `maxLength` bytes (and a
// padding slot), with what the searches for their next headers found.
class FreeFormatFrames {
public:
    explicit FreeFormatFrames(int32_t maxLength) noexcept : maxLength_(maxLength) {}

    // The length of the free-format frame whose header `first` is at `p`
    // (`available` bytes in view, at file offset `offset`, the audio ending at
    // `audioEnd`): the distance to the next free-format header of its
    // version, layer and sample rate, decoded into `next`, inside the audio
    // and the view and at most the longest measured; -1 when there is none,
    // or when the frame is too short to decode. `listed`: the candidates the
    // stream search has listed, looked at first.
    int32_t Measure(const uint8_t *p, int32_t available, uint64_t offset, uint64_t audioEnd, const HeaderFields &first,
                    HeaderFields &next, const HeaderCandidates &listed) noexcept {
        int64_t farthest = maxLength_ + PaddingSlotBytes(first.layerCode);
        if (static_cast<uint64_t>(farthest) >= audioEnd - offset) farthest = static_cast<int64_t>(audioEnd - offset) - 1;
        if (farthest > available - kHeaderBytes) farthest = available - kHeaderBytes;
        if (farthest < kFreeFormatSearchStart) return -1;
        const int32_t distance = NextHeader(p, offset, first.format, static_cast<int32_t>(farthest), listed);
        if (distance < ShortestFreeFormatFrame(first) || !DecodeHeaderFields(p + distance, next)) return -1;
        return distance;
    }

private:
    // The distance from `p` (at file offset `offset`) to the first free-format
    // header of `format` from kFreeFormatSearchStart to `farthest` bytes on, or
    // -1. Candidates come in file order, and a run of junk full of
    // header-like bytes would make every one of them search the same bytes
    // again: for each format the last search is remembered (from where it
    // looked, how far, and whether it ended on such a header), and a later
    // search that starts inside it goes on from there.
    int32_t NextHeader(const uint8_t *p, uint64_t offset, uint32_t format, int32_t farthest,
                       const HeaderCandidates &candidates) noexcept {
        Known &known = known_[FormatSlot(format)];
        const uint64_t start = offset + kFreeFormatSearchStart;
        const uint64_t limit = offset + static_cast<uint64_t>(farthest);
        int32_t listed;
        if (candidates.FreeFormatHeader(start, limit, format, offset, listed)) return listed;
        uint64_t at = start;
        if (known.used && known.from <= start && start <= known.to) {
            if (known.found) return known.to <= limit ? static_cast<int32_t>(known.to - offset) : -1;
            at = known.to;
        } else {
            known.used = true;
            known.from = start;
        }
        // Only free-format headers of this format match: the sync with the
        // format's version and layer, bitrate index 0 and the format's sample
        // rate (the protection, padding and private bits may be anything).
        const byte_scan::MaskedTriple freeFormatHeader{
            header_bits::kSyncByte,
            static_cast<uint8_t>(header_bits::kSyncMaskB1 | (format >> 8 & header_bits::kFormatB1Bits)), kFreeFormatB1Mask,
            static_cast<uint8_t>(format & header_bits::kFormatB2Bits), kFreeFormatB2Mask};
        for (uint64_t d = at - offset; d <= static_cast<uint64_t>(farthest); ++d) {
            // p[farthest + 2] lies inside the view: farthest is at most
            // available - kHeaderBytes.
            const size_t span = static_cast<size_t>(static_cast<uint64_t>(farthest) - d) + 3;
            d += FindMaskedTriple(p + d, span, freeFormatHeader);
            if (d > static_cast<uint64_t>(farthest)) break;
            HeaderFields header;
            if (DecodeHeaderFields(p + d, header) && header.format == format && header.bitrateIndex == 0) {
                known.to = offset + d;
                known.found = true;
                return static_cast<int32_t>(d);
            }
        }
        known.found = false;
        known.to = at > limit + 1 ? at : limit + 1;
        return -1;
    }

    // What the search for the next free-format header last found, for one
    // version, layer and sample rate.
    struct Known {
        bool used;
        bool found;     // `to` holds a header; else none lies before `to`
        uint64_t from;  // no such header lies in [from, to)
        uint64_t to;
    };

    int32_t maxLength_;
    Known known_[kFormatSlots] = {};
};

}  // namespace songtime

#endif  // SONGTIME_FREE_FORMAT_H
