// WalkFrames: adds up the durations of the frames in a stream seen through a 512-byte window.
#ifndef SONGTIME_WALK_FRAMES_H
#define SONGTIME_WALK_FRAMES_H

#include <cstdint>
#include <cstring>

#include "byte_source.h"
#include "frame_header.h"
#include "window.h"

namespace songtime {

// A trailing tag marker ends the walk only with at most this many bytes of
// window data from the marker on.
constexpr int32_t kTrailingTagBound = 128;
// The largest total; longer streams are clamped here.
constexpr int32_t kMaxTicks = INT32_MAX;

// The walk of a file stream: through a ReadAheadWindow over `block`, which
// holds kReadAheadBytes (a ReadAheadBlock's data()), or, when `block` is null,
// through a CopyingWindow. Both give the same total; the copying window
// costs a read of the stream for every window and a seek for every payload.
int32_t WalkFrames(StreamSource &stream, uint8_t *block) noexcept;

namespace walk_detail {

// ID3v2 tag header: "ID3", version (2 bytes), flags, then a 28-bit size in
// four bytes of seven bits each, counting the bytes after the 10-byte header.
// The flags are not read, so a footer is not added to the size.
constexpr uint8_t kId3v2Marker[3] = {'I', 'D', '3'};
constexpr int32_t kId3v2HeaderBytes = 10;
constexpr int32_t kId3v2SizeOffset = 6;
constexpr int32_t kId3v2SizeBytes = 4;
constexpr uint8_t kSyncsafeMask = 0x7F;
constexpr int kSyncsafeBits = 7;

// Trailing tags: ID3v1 ("TAG", 128 bytes at the end) and APE ("APETAGEX").
constexpr uint8_t kId3v1Marker[3] = {'T', 'A', 'G'};
constexpr uint8_t kApeMarker[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};

constexpr int32_t kHeaderBytesDecoded = 3;

template <size_t N>
inline bool MarkerAt(const uint8_t *data, int32_t pos, int32_t count, const uint8_t (&marker)[N]) {
    return count - pos >= static_cast<int32_t>(N) && std::memcmp(data + pos, marker, N) == 0;
}

// Where the walk starts: past an ID3v2 tag at the very start, else at 0. The
// tag is looked for only when the first window holds more than its header.
inline int32_t LeadingTagEnd(const WindowView &first) {
    if (first.count <= kId3v2HeaderBytes || !MarkerAt(first.data, 0, first.count, kId3v2Marker)) return 0;
    int32_t size = 0;
    for (int32_t i = 0; i < kId3v2SizeBytes; ++i) {
        size = (size << kSyncsafeBits) | (first.data[kId3v2SizeOffset + i] & kSyncsafeMask);
    }
    return size + kId3v2HeaderBytes;
}

// The three header bytes as one number, and one that no three bytes make.
inline uint32_t HeaderBytes(const uint8_t *p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
constexpr uint32_t kNoHeaderBytes = 0xFFFFFFFF;

struct LastFrame {
    uint32_t bytes;
    int32_t frameLength;
    int32_t ticks;
};

inline int32_t AddTicks(int32_t total, int32_t ticks) { return total > kMaxTicks - ticks ? kMaxTicks : total + ticks; }

}  // namespace walk_detail

// Adds up the ticks of the frames in the stream behind `window`.
//
// The walk alternates window moves and scans. The scan decodes at each
// position: a frame adds its ticks and moves on by its length, anything else
// moves on one byte; it stops at the end of the window's data or beyond it,
// and the window then moves to the position reached, passing over whatever
// part of the last frame lay beyond the window unread. Positions in the last
// two bytes of a window cannot hold a whole header, and the window does not
// move back for them, so a header straddling two windows is missed and the
// walk finds its way back to the frames byte by byte. A frame counts as soon
// as its header decodes, even if the file ends inside it.
//
// `window` is a CopyingWindow or a ReadAheadWindow over a StreamSource or a
// MemorySource; the walk starts at its current position.
template <class Window>
int32_t WalkFrames(Window &window) noexcept {
    using namespace walk_detail;
    WindowView view = window.Advance(0);
    int32_t pos = LeadingTagEnd(view);
    int32_t total = 0;
    LastFrame last{kNoHeaderBytes, 0, 0};

    for (;;) {
        view = window.Advance(pos);
        if (view.count == 0) return total;
        const uint8_t *data = view.data;
        const int32_t count = view.count;
        pos = 0;

        while (pos < count) {
            if (count - pos >= kHeaderBytesDecoded) {
                // Streams mostly repeat one header, so the last frame's
                // answer is kept: it takes the lookup off the path from one
                // frame to the next.
                const uint32_t bytes = HeaderBytes(data + pos);
                if (bytes != last.bytes) {
                    FrameHeader header;
                    const HeaderKind kind = DecodeFrameHeader(data[pos], data[pos + 1], data[pos + 2], header);
                    if (kind == HeaderKind::kNotFrame) {
                        ++pos;
                        continue;
                    }
                    if (kind == HeaderKind::kFrame) last = {bytes, header.frameLength, header.ticks};
                }
                if (bytes == last.bytes) {
                    total = AddTicks(total, last.ticks);
                    if (total == kMaxTicks) return total;  // nothing can change it now
                    pos += last.frameLength;
                    continue;
                }
            }
            // No sync here (or too few bytes left for a header).
            if (count - pos <= kTrailingTagBound &&
                (MarkerAt(data, pos, count, kId3v1Marker) || MarkerAt(data, pos, count, kApeMarker))) {
                return total;
            }
            ++pos;
        }
    }
}

}  // namespace songtime

#endif  // SONGTIME_WALK_FRAMES_H
