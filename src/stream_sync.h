// Finding a stream: the search over header candidates, and the chain of two headers (three in free format) that confirms one.
//
// The search goes through the candidate header starts a view holds
// (HeaderCandidates) and confirms them in file order: a header counts as
// the start of a stream only when another of the same version, layer and
// sample rate follows exactly one frame later; in free format the second
// only measures the frame (FreeFormatFrames) and a third must follow it.
#ifndef SONGTIME_STREAM_SYNC_H
#define SONGTIME_STREAM_SYNC_H

#include <cstddef>
#include <cstdint>

#include "frame_header.h"
#include "free_format.h"
#include "header_candidates.h"
#include "window.h"

namespace songtime {

// What a candidate header needs in view to be confirmed: a frame and the
// next header, or in free format the search for the second header, its frame
// and the third header. The search moves its view on so that every candidate
// it tests has that much in view (or the end of the data).
constexpr int32_t kConfirmBytes = 2 * (kMaxFreeFormatLength + kHeaderBytes) + kHeaderBytes;
constexpr int32_t kSearchViewBytes = 2 * kConfirmBytes;
constexpr int32_t kMinSearchStep = 512;
static_assert(kConfirmBytes >= kMaxFrameLength + kHeaderBytes, "a frame and the next header fit");
static_assert(kSearchViewBytes <= kSearchHeldBytes, "a search view fits");

// The free-format search reaches at most the longest measured frame and a
// Layer I padding slot past a candidate, and reads a header there.
constexpr int32_t kFreeFormatReachSlack = 4 + kHeaderBytes;

// The search's sizes for a window of `capacity` bytes: the view a candidate
// is confirmed in, the bytes it needs after it, and the longest free-format
// frame measured (a free-format frame and its padding slot, the next header,
// the next frame and the third header). A candidate is confirmed once
// ConfirmBytes and a header follow it: a full read view holds that and
// kMinSearchStep candidates more.
constexpr int32_t SearchViewBytes(int32_t capacity) { return capacity < kSearchViewBytes ? capacity : kSearchViewBytes; }
constexpr int32_t ConfirmBytes(int32_t capacity) {
    return SearchViewBytes(capacity) - kMinSearchStep < kConfirmBytes ? SearchViewBytes(capacity) - kMinSearchStep : kConfirmBytes;
}
constexpr int32_t MaxFreeFormat(int32_t capacity) {
    return (ConfirmBytes(capacity) - 3 * kHeaderBytes) / 2 < kMaxFreeFormatLength ? (ConfirmBytes(capacity) - 3 * kHeaderBytes) / 2
                                                                                 : kMaxFreeFormatLength;
}
constexpr int32_t ReadViewBytes(int32_t capacity) {
    return ConfirmBytes(capacity) + kHeaderBytes + kMinSearchStep < SearchViewBytes(capacity)
               ? ConfirmBytes(capacity) + kHeaderBytes + kMinSearchStep
               : SearchViewBytes(capacity);
}

// A stream found: where its first header is, and what its frames share.
struct Sync {
    bool found;
    uint64_t offset;        // the first header of the chain
    uint32_t format;        // its FormatBits
    int32_t freeFormatBase; // in free format the frame length without padding, else 0
};

// The search of one walk over the views of `Cursor` (a WindowCursor),
// telling `Observer` the bytes it passes over (Passed). Its state is what
// makes a search fast through junk: the candidates listed ahead and the
// free-format searches remembered.
template <class Cursor, class Observer>
class StreamSync {
public:
    // For a window of `capacity` bytes.
    StreamSync(Cursor &cursor, Observer &observer, int32_t capacity) noexcept
        : cursor_(cursor), observer_(observer), searchViewBytes_(SearchViewBytes(capacity)),
          confirmBytes_(ConfirmBytes(capacity)), readViewBytes_(ReadViewBytes(capacity)),
          candidates_(MaxFreeFormat(capacity) + kFreeFormatReachSlack), freeFormatFrames_(MaxFreeFormat(capacity)) {}

    // The first chain of headers at or after `from` (and before `audioEnd`)
    // that makes a stream; telling the observer the bytes it passes over.
    //
    // A candidate is confirmed in the bytes that a view of searchViewBytes_
    // would show it, the views starting at `from` and moving on by
    // searchViewBytes_ - confirmBytes_ (ConfirmBytesAt): that is what decides
    // the rare chain whose third header lies at the view's very end. The
    // search itself goes through every candidate the window holds with
    // enough bytes after it, so that it moves less data to the front of the
    // read-ahead block and starts fewer searches.
    Sync Search(uint64_t from, uint64_t audioEnd) noexcept {
        uint64_t at = from;
        while (at < audioEnd) {
            const WindowView v = cursor_.View(at, readViewBytes_);
            if (v.count < kHeaderBytes) {
                observer_.Passed(at, v.data, audioEnd - at < static_cast<uint64_t>(v.count) ? static_cast<int32_t>(audioEnd - at) : v.count);
                break;
            }
            // A view short of readViewBytes_ ends with the data; in a full one
            // the candidates with more than confirmBytes_ and a header after
            // them have all they need.
            const int32_t held = v.available < kSearchHeldBytes ? v.available : kSearchHeldBytes;
            const bool full = v.count == readViewBytes_;
            int32_t end = full ? held - confirmBytes_ - kHeaderBytes : held - kHeaderBytes + 1;
            if (static_cast<uint64_t>(end) > audioEnd - at) end = static_cast<int32_t>(audioEnd - at);
            // end is at most held - kHeaderBytes + 1, so v.data[end + 1] lies
            // inside the bytes held.
            candidates_.Start(at);
            const int32_t scanEnd = held - kHeaderBytes + 1;
            for (int32_t i = candidates_.Next(v.data, end, scanEnd); i < end; i = candidates_.Next(v.data, end, scanEnd)) {
                const uint64_t offset = at + static_cast<uint64_t>(i);
                const int32_t inView = ConfirmBytesAt(offset - from);
                Sync sync;
                if (Confirm(v.data + i, held - i < inView ? held - i : inView, offset, audioEnd, sync)) {
                    candidates_.Stop();
                    observer_.Passed(at, v.data, i);
                    return sync;
                }
            }
            candidates_.Stop();
            if (!full) {
                const uint64_t left = audioEnd - at;
                observer_.Passed(at, v.data, left < static_cast<uint64_t>(held) ? static_cast<int32_t>(left) : held);
                break;
            }
            observer_.Passed(at, v.data, end);
            at += static_cast<uint64_t>(end);
        }
        return Sync{false, 0, 0, 0};
    }

    // FreeFormatFrames::Measure for a free-format frame met in a stream.
    int32_t MeasureFreeFormat(const uint8_t *p, int32_t available, uint64_t offset, uint64_t audioEnd,
                              const HeaderFields &first, HeaderFields &next) noexcept {
        return freeFormatFrames_.Measure(p, available, offset, audioEnd, first, next, candidates_);
    }

private:
    // Does the chain of headers starting at `p` (`available` bytes in view,
    // at file offset `offset`, the audio ending at `audioEnd`) make a stream? A header, and one frame later
    // another of the same version, layer and sample rate; in free format the
    // second only measures the frame, and a third must follow it.
    bool Confirm(const uint8_t *p, int32_t available, uint64_t offset, uint64_t audioEnd, Sync &sync) noexcept {
        if (available < kHeaderBytes) return false;
        // Junk full of header-like bytes mostly fails here, on one table
        // lookup: a frame whose next header is no sync of the same format.
        const int32_t tableLength = FrameSizeTable.entries[header_bits::SizeIndex(p[1], p[2])].frameLength;
        if (tableLength != 0 && tableLength + kHeaderBytes <= available &&
            !(header_bits::HasSync(p[tableLength], p[tableLength + 1]) &&
              header_bits::FormatBits(p[tableLength + 1], p[tableLength + 2]) == header_bits::FormatBits(p[1], p[2]))) {
            return false;
        }
        HeaderFields first;
        if (!DecodeHeaderFields(p, first)) return false;
        HeaderFields next;
        if (first.frameLength != 0) {
            const int32_t length = first.frameLength;
            if (offset + static_cast<uint64_t>(length) >= audioEnd || length + kHeaderBytes > available) return false;
            if (!DecodeHeaderFields(p + length, next) || next.format != first.format) return false;
            sync = Sync{true, offset, first.format, 0};
            return true;
        }
        const int32_t distance = freeFormatFrames_.Measure(p, available, offset, audioEnd, first, next, candidates_);
        if (distance < 0) return false;
        const int32_t slot = PaddingSlotBytes(first.layerCode);
        const int32_t base = distance - first.padding * slot;
        const int32_t nextLength = base + next.padding * slot;
        const int32_t third = distance + nextLength;
        HeaderFields last;
        if (offset + static_cast<uint64_t>(third) >= audioEnd || third + kHeaderBytes > available ||
            !DecodeHeaderFields(p + third, last) || last.format != first.format || last.bitrateIndex != 0) {
            return false;
        }
        sync = Sync{true, offset, first.format, base};
        return true;
    }

    // The bytes a view of searchViewBytes_ shows from a candidate `distance`
    // bytes after the search's start, the views moving on by
    // searchViewBytes_ - confirmBytes_ (without the end of the data).
    int32_t ConfirmBytesAt(uint64_t distance) const noexcept {
        const uint64_t step = static_cast<uint64_t>(searchViewBytes_ - confirmBytes_);
        return searchViewBytes_ - static_cast<int32_t>(distance % step);
    }

    Cursor &cursor_;
    Observer &observer_;
    int32_t searchViewBytes_;
    int32_t confirmBytes_;
    int32_t readViewBytes_;
    HeaderCandidates candidates_;        // the candidates Search tests, listed ahead of the one it confirms
    FreeFormatFrames freeFormatFrames_;  // the free-format frames' lengths, and the searches for them
};

}  // namespace songtime

#endif  // SONGTIME_STREAM_SYNC_H
