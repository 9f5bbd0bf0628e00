// WalkFrames: the 512-byte window, the leading ID3v2 skip, the payload skip and the trailing-tag stop.
#include "walk_frames.h"

#include <cstring>

#include "byte_source.h"
#include "frame_header.h"

namespace songtime {

namespace {

// ID3v2 tag header: "ID3", version (2 bytes), flags, then a 28-bit size in
// four bytes of seven bits each, counting the bytes after the 10-byte header.
constexpr uint8_t kId3v2Marker[3] = {'I', 'D', '3'};
constexpr int32_t kId3v2HeaderBytes = 10;
constexpr int32_t kId3v2SizeOffset = 6;
constexpr uint8_t kSyncsafeMask = 0x7F;
constexpr int kSyncsafeBits = 7;

// Trailing tags: ID3v1 ("TAG", 128 bytes at the end) and APE ("APETAGEX").
constexpr uint8_t kId3v1Marker[3] = {'T', 'A', 'G'};
constexpr uint8_t kApeMarker[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};

constexpr int32_t kHeaderBytesDecoded = 3;

template <size_t N>
bool MarkerAt(const uint8_t *window, int32_t pos, int32_t count, const uint8_t (&marker)[N]) {
    return count - pos >= static_cast<int32_t>(N) && std::memcmp(window + pos, marker, N) == 0;
}

int32_t LeadingTagEnd(const uint8_t *window, int32_t count) {
    if (count <= kId3v2HeaderBytes || !MarkerAt(window, 0, count, kId3v2Marker)) return 0;
    int32_t size = 0;
    for (int32_t i = 0; i < 4; ++i) {
        size = (size << kSyncsafeBits) | (window[kId3v2SizeOffset + i] & kSyncsafeMask);
    }
    return size + kId3v2HeaderBytes;
}

int32_t AddTicks(int32_t total, int32_t ticks) { return total > kMaxTicks - ticks ? kMaxTicks : total + ticks; }

}  // namespace

// The walk alternates refills and scans. A refill first passes over whatever
// part of the last frame lay beyond the window (one relative skip), or moves
// the unscanned tail of the window to its start (which happens only after a
// leading tag that ended inside the first window), then tops the window up to
// 512 bytes. The scan then decodes at each position: a frame adds its ticks and
// moves on by its length, anything else moves on one byte. Positions in the
// last two bytes of a window cannot hold a whole header and are not carried
// into the next window, so a header straddling two windows is missed and the
// walk finds its way back to the frames byte by byte. A frame counts as soon
// as its header decodes, even if the file ends inside it.
template <class Source>
int32_t WalkFrames(Source &source) noexcept {
    uint8_t window[kWindowBytes];
    int32_t count = source.Read(window, kWindowBytes);
    int32_t pos = LeadingTagEnd(window, count);
    int32_t total = 0;

    for (;;) {
        if (pos > count) {
            source.Skip(pos - count);
            count = 0;
        } else if (pos > 0) {
            std::memmove(window, window + pos, static_cast<size_t>(count - pos));
            count -= pos;
        }
        if (count < kWindowBytes) count += source.Read(window + count, kWindowBytes - count);
        if (count == 0) return total;
        pos = 0;

        while (pos < count) {
            FrameHeader header;
            const HeaderKind kind = count - pos >= kHeaderBytesDecoded
                                        ? DecodeFrameHeader(window[pos], window[pos + 1], window[pos + 2], header)
                                        : HeaderKind::kNoSync;
            if (kind == HeaderKind::kFrame) {
                total = AddTicks(total, header.ticks);
                if (total == kMaxTicks) return total;  // nothing can change it now
                pos += header.frameLength;
                continue;
            }
            if (kind == HeaderKind::kNoSync && count - pos <= kTrailingTagBound &&
                (MarkerAt(window, pos, count, kId3v1Marker) || MarkerAt(window, pos, count, kApeMarker))) {
                return total;
            }
            ++pos;
        }
    }
}

template int32_t WalkFrames<StreamSource>(StreamSource &) noexcept;
template int32_t WalkFrames<MemorySource>(MemorySource &) noexcept;
template int32_t WalkFrames<ReadAheadSource<StreamSource>>(ReadAheadSource<StreamSource> &) noexcept;
template int32_t WalkFrames<ReadAheadSource<MemorySource>>(ReadAheadSource<MemorySource> &) noexcept;

}  // namespace songtime
