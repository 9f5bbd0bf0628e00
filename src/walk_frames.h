// WalkFrames: adds up the durations of the frames in a stream seen through a 512-byte window.
#ifndef SONGTIME_WALK_FRAMES_H
#define SONGTIME_WALK_FRAMES_H

#include <cstdint>
#include <cstring>

#include "byte_scan.h"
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

// The walk of a file whose first `held` bytes are in `block` (a
// ReadAheadBlock's data()) already: the rest comes from `rest`, positioned
// right after them, or, when `rest` is null, the bytes held are the whole
// file. The same total as WalkFrames on the file.
int32_t WalkFramesAfterFirstBlock(StreamSource *rest, uint8_t *block, int32_t held) noexcept;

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

// Passing over bytes in bulk, the walker looks for the letters "TA" that
// begin "TAG", a pair rare in any data, and not for the APE marker: that
// holds "TAG" three letters in, so wherever "APETAGEX" ends the walk (wholly
// inside the window, at most 128 bytes from its end), the "TAG" in it ends
// the walk as well, and the three letters before it hold no frame.
constexpr uint8_t kMarkerPair[2] = {kId3v1Marker[0], kId3v1Marker[1]};
static_assert(kApeMarker[3] == kId3v1Marker[0] && kApeMarker[4] == kId3v1Marker[1] && kApeMarker[5] == kId3v1Marker[2],
              "the APE marker holds the ID3v1 marker");

// The first position from `from` on that the scan has to look at: a frame
// header wholly inside the window's data, or, in the window's last
// kTrailingTagBound bytes, the start of a "TA" that may be a marker; `count`
// if there is none. At every position passed over, the scan would find no
// frame (a sync that does not decode steps one byte, like any other byte)
// and no marker that ends the walk, and would step one byte.
// `pairAt` keeps the place of the next "TA" between calls on one window:
// below `from` when not known yet.
inline int32_t NextScanPosition(const uint8_t *data, int32_t from, int32_t count, int32_t &pairAt) {
    // A header and the shorter marker both take three bytes, so the last two
    // positions of the window can hold neither: the searches cover starts up
    // to count - 3, reading up to count - 2.
    const int32_t end = count - kHeaderBytesDecoded + 2;
    if (from >= end - 1) return count;
    const size_t frameSpan = static_cast<size_t>(count - from);
    const size_t frame = FindFrameStart(data + from, frameSpan);
    const int32_t syncAt = frame < frameSpan ? from + static_cast<int32_t>(frame) : count;
    if (pairAt < from) {
        const int32_t tagZone = count - kTrailingTagBound;  // markers end the walk from here on
        const int32_t zoneFrom = from > tagZone ? from : tagZone;
        pairAt = count;
        if (zoneFrom < end - 1) {
            const size_t pairSpan = static_cast<size_t>(end - zoneFrom);
            const size_t pair = FindBytePair(data + zoneFrom, pairSpan, kMarkerPair[0], kMarkerPair[1]);
            if (pair + 1 < pairSpan) pairAt = zoneFrom + static_cast<int32_t>(pair);
        }
    }
    return syncAt < pairAt ? syncAt : pairAt;
}

// Syncs in a window's last two bytes are never decoded: a header needs three.
constexpr int32_t kLastHeaderStart = kWindowBytes - kHeaderBytesDecoded;
// Markers end the walk from here on in a full window.
constexpr int32_t kTagZoneStart = kWindowBytes - kTrailingTagBound;

// Whether the scan of a full window would stop at a trailing tag marker: a
// "TAG" that begins in the last kTrailingTagBound bytes and lies wholly
// inside (an APE marker there holds one).
inline bool FullWindowHoldsMarker(const uint8_t *window) {
    const size_t span = static_cast<size_t>(kLastHeaderStart + 2 - kTagZoneStart);
    const uint8_t *zone = window + kTagZoneStart;
    if (!HasBytePair(zone, span, kMarkerPair[0], kMarkerPair[1])) return false;
    for (size_t at = FindBytePair(zone, span, kMarkerPair[0], kMarkerPair[1]); at + 1 < span;) {
        if (MarkerAt(window, kTagZoneStart + static_cast<int32_t>(at), kWindowBytes, kId3v1Marker)) return true;
        ++at;
        at += FindBytePair(zone + at, span - at, kMarkerPair[0], kMarkerPair[1]);
    }
    return false;
}

// Passes over whole windows in bulk. `pos` is where the next window starts,
// `available` the count of bytes held from data on. A full window in which
// no frame header starts at a position that the scan decodes, and no marker
// lies where it would end the walk, is stepped through one byte at a time to
// its end, and the next window starts right after it: such windows are
// passed over while they lie wholly inside the bytes held. Returns the start
// of the first other window, and in `resume` the first position in it that
// the scan still has to look at (0 unless a frame was found before the
// window's last kTrailingTagBound bytes). Syncs that fall on a window's last
// two bytes stay lost, as they are in the byte-by-byte scan.
inline int32_t PassQuietWindows(const uint8_t *data, int32_t pos, int32_t available, int32_t &resume) {
    resume = 0;
    // Syncs are searched for a few windows at a time, so that the windows'
    // last bytes are still in the nearest cache when their markers are
    // looked for.
    constexpr int32_t kSearchStretch = 8 * kWindowBytes;
    int32_t from = pos;  // the frame headers before `from` are dealt with
    for (; available - pos >= kWindowBytes; pos += kWindowBytes) {
        const int32_t lastStart = pos + kLastHeaderStart;
        if (from < pos) from = pos;  // a header left on the last two bytes is lost
        while (from <= lastStart) {
            const int32_t end = available - from > kSearchStretch ? from + kSearchStretch : available;
            const size_t span = static_cast<size_t>(end - from);
            const int32_t frame = from + static_cast<int32_t>(FindFrameStart(data + from, span));
            if (frame == end) {
                from = end - 2;  // no frame header starts before end - 2
            } else if (frame > lastStart) {
                from = frame;  // for a later window
                break;
            } else {
                // Before the frame and before the markers' zone there is
                // nothing left to look at.
                resume = frame - pos < kTagZoneStart ? frame - pos : kTagZoneStart;
                return pos;
            }
        }
        if (FullWindowHoldsMarker(data + pos)) return pos;
    }
    return pos;
}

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
// Moving on one byte is done in bulk: the scan jumps straight to the next
// position where a sync or a trailing tag marker could change anything
// (NextScanPosition), and when it runs off the end of a full window, the
// windows after it that hold neither are passed over at once
// (PassQuietWindows). Both land where the byte-by-byte steps would, window
// for window: the same refills, the same headers lost on window edges.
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
    int32_t resume = 0;  // where the scan of the next window may begin

    for (;;) {
        view = window.Advance(pos);
        if (view.count == 0) return total;
        const uint8_t *data = view.data;
        const int32_t count = view.count;
        int32_t pairAt = -1;
        pos = resume;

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
                        pos = NextScanPosition(data, pos + 1, count, pairAt);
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
            pos = NextScanPosition(data, pos + 1, count, pairAt);
        }
        // The scan ran to the end of a full window, and the window that
        // follows may be one of many in a run of bytes without frames.
        resume = 0;
        if (pos == count) pos = PassQuietWindows(data, pos, view.available, resume);
    }
}

}  // namespace songtime

#endif  // SONGTIME_WALK_FRAMES_H
