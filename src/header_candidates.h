// The candidate header starts of a search view, listed ahead of the one being confirmed: a ring of offsets filled by FindHeaderStarts.
//
// The stream search (stream_sync.h) tests one candidate after another. It
// lists them in runs, one bulk search for many, and runs the list ahead of
// the candidate it confirms by as far as a free-format frame is measured: a
// free-format header is a candidate too, so the next one of a format is then
// found in the list (FreeFormatHeader), where a search of its own would pass
// over the same bytes again for every format that a candidate names (16-bit
// PCM names a dozen).
//
// The candidates Next gives, one call after another, are exactly the places
// FindHeaderStart would find one after another from the view's start.
#ifndef SONGTIME_HEADER_CANDIDATES_H
#define SONGTIME_HEADER_CANDIDATES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_scan.h"
#include "frame_header.h"

namespace songtime {

// The candidates listed ahead of the one being confirmed (at most).
constexpr int32_t kCandidatesAhead = 32;
// The search looks at no more than this many of the bytes a view holds, so
// that a candidate's offset from the view's start fits in 16 bits.
constexpr int32_t kSearchHeldBytes = 1 << 16;
// A bit above every FormatBits bit that marks free format.
constexpr uint32_t kFreeFormatBit = 1u << 15;
static_assert((header_bits::FormatBits(0xFF, 0xFF) & kFreeFormatBit) == 0, "the free-format bit is above every format bit");

// A candidate's FormatBits, with kFreeFormatBit when its bitrate index is 0.
inline uint32_t HeaderFormat(const uint8_t *p) noexcept {
    const uint32_t format = header_bits::FormatBits(p[1], p[2]);
    return header_bits::BitrateIndex(p[2]) == 0 ? format | kFreeFormatBit : format;
}

class HeaderCandidates {
public:
    // `lookAhead`: how far past the candidate being confirmed the list runs.
    explicit HeaderCandidates(int32_t lookAhead) noexcept : lookAhead_(lookAhead) {}

    // Starts the list of the view at file offset `viewStart`, empty.
    void Start(uint64_t viewStart) noexcept {
        viewStart_ = viewStart;
        first_ = count_ = 0;
        searched_ = 0;
        valid_ = false;
    }

    // No candidate of the list's view is being confirmed any more (the view
    // is done with, or a stream was found): FreeFormatHeader answers nothing.
    void Stop() noexcept { valid_ = false; }

    // The view's next candidate (`end` if none before it), taken off the
    // list, with the candidates after it listed as far as lookAhead reaches
    // (or until the list is full), none at or past `scanEnd` (at least `end`).
    // data[scanEnd + 1] must lie inside the view, and scanEnd at most
    // kSearchHeldBytes - kHeaderBytes + 1.
    int32_t Next(const uint8_t *data, int32_t end, int32_t scanEnd) noexcept {
        if (count_ == 0) {
            // As many of the view's candidates as the list holds, in one search.
            if (searched_ >= end) return end;
            const size_t found = FindHeaderStarts(data + searched_, static_cast<size_t>(end - searched_) + 2, at_,
                                                  static_cast<size_t>(kCandidatesAhead));
            if (found == 0) {
                searched_ = end;
                return end;
            }
            ListFound(data, 0, found);
            first_ = 0;
            count_ = static_cast<int32_t>(found);
            searched_ = found == static_cast<size_t>(kCandidatesAhead) ? static_cast<int32_t>(at_[found - 1]) + 1 : end;
        }
        const int32_t next = static_cast<int32_t>(at_[first_]);
        if (next >= end) return end;
        ++first_;
        --count_;
        const int32_t reach = next + lookAhead_;
        const int32_t target = reach < scanEnd ? reach : scanEnd;
        if (searched_ < target && count_ < kCandidatesAhead) {
            // The list moves to the front, and one search fills the room after it.
            std::memmove(at_, at_ + first_, static_cast<size_t>(count_) * sizeof at_[0]);
            std::memmove(format_, format_ + first_, static_cast<size_t>(count_) * sizeof format_[0]);
            first_ = 0;
            uint16_t *room = at_ + count_;
            const size_t free = static_cast<size_t>(kCandidatesAhead - count_);
            // data[target + 1] lies inside the bytes held: target is at most scanEnd.
            const size_t found = FindHeaderStarts(data + searched_, static_cast<size_t>(target - searched_) + 2, room, free);
            ListFound(data, static_cast<size_t>(count_), found);
            count_ += static_cast<int32_t>(found);
            searched_ = found == free ? static_cast<int32_t>(room[found - 1]) + 1 : target;
        }
        valid_ = true;
        return next;
    }

    // The distance from file offset `offset` to the first listed free-format
    // candidate of `format` in [start, limit] (start after the candidate being
    // confirmed), -1 when there is none: true when the list covers [start,
    // limit], false (and nothing in `distance`) when it does not.
    bool FreeFormatHeader(uint64_t start, uint64_t limit, uint32_t format, uint64_t offset,
                          int32_t &distance) const noexcept {
        if (!valid_ || start < viewStart_ || limit >= viewStart_ + static_cast<uint64_t>(searched_)) return false;
        // The list holds every candidate after the one being confirmed up to
        // searched_; start lies after that one.
        distance = -1;
        for (int32_t k = first_; k < first_ + count_; ++k) {
            const uint64_t at = viewStart_ + at_[k];
            if (at > limit) break;
            if (at >= start && format_[k] == (format | kFreeFormatBit)) {
                distance = static_cast<int32_t>(at - offset);
                break;
            }
        }
        return true;
    }

private:
    // Makes the `found` offsets from searched_ at at_[first] on offsets from
    // the view's start, and notes each one's HeaderFormat.
    void ListFound(const uint8_t *data, size_t first, size_t found) noexcept {
        for (size_t k = first; k < first + found; ++k) {
            at_[k] = static_cast<uint16_t>(at_[k] + searched_);
            format_[k] = static_cast<uint16_t>(HeaderFormat(data + at_[k]));
        }
    }

    int32_t lookAhead_;
    uint64_t viewStart_ = 0;
    uint16_t at_[kCandidatesAhead] = {};      // from the view's start: at_[first_] to at_[first_ + count_ - 1]
    uint16_t format_[kCandidatesAhead] = {};  // HeaderFormat of each
    int32_t first_ = 0;
    int32_t count_ = 0;
    int32_t searched_ = 0;  // every candidate after the one being confirmed and before this is listed
    bool valid_ = false;    // a candidate of the list's view is being confirmed
};

}  // namespace songtime

#endif  // SONGTIME_HEADER_CANDIDATES_H
