// The tag boundaries: ID3v2 tag lengths, and the trailing tags found backwards from the end of a file or of bytes in memory.
#include "tag_bounds.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "file_seek.h"

namespace songtime {

namespace {

using namespace tag_format;

constexpr uint8_t kId3v2FooterMarker[3] = {'3', 'D', 'I'};
constexpr int32_t kId3v2SizeOffset = 6;
constexpr uint8_t kId3v2FooterFlag = 0x10;
constexpr int32_t kId3v2FooterVersion = 4;  // the footer exists from version 2.4 on
// Version and revision bytes are never 0xFF in a tag: decoders take any other
// pair for a tag and skip it by its size, whatever version it names (0, 1 and 5
// on occur in damaged and hand-edited files).
constexpr uint8_t kId3v2NoVersion = 0xFF;
constexpr uint8_t kSyncsafeLimit = 0x80;

// The enhanced ID3v1 tag "TAG+" is 227 bytes right before the ID3v1 tag.
constexpr uint8_t kId3v1PlusMarker[4] = {'T', 'A', 'G', '+'};
constexpr int32_t kId3v1PlusBytes = 227;

// Lyrics3v2: "LYRICSBEGIN", fields, then the tag's size (six decimal digits,
// counting from "LYRICSBEGIN" up to the size) and "LYRICS200".
constexpr uint8_t kLyrics200[9] = {'L', 'Y', 'R', 'I', 'C', 'S', '2', '0', '0'};
constexpr int32_t kLyricsSizeDigits = 6;
constexpr int32_t kLyricsTrailerBytes = kLyricsSizeDigits + 9;

// Lyrics3 v1: "LYRICSBEGIN", the lyrics (at most 5100 bytes), "LYRICSEND".
// It is defined only with an ID3v1 tag right after it, which tells where it ends.
constexpr uint8_t kLyricsEnd[9] = {'L', 'Y', 'R', 'I', 'C', 'S', 'E', 'N', 'D'};
constexpr uint64_t kLyrics1MaxBody = 5100;

// The end of the file read at once; the tags found further back are probed
// with small reads, and a Lyrics3 v1 marker looked for in reads of kSearchBytes.
constexpr int32_t kTailBytes = 1024;
constexpr int32_t kLongestProbe = kApeFooterBytes;
constexpr int32_t kSearchBytes = 512;

template <size_t N>
bool Matches(const uint8_t *p, const uint8_t (&marker)[N]) {
    return std::memcmp(p, marker, N) == 0;
}

// The 28-bit size of an ID3v2 header or footer at `p`, or -1 when a size
// byte has its top bit set.
int64_t SyncsafeSize(const uint8_t *p) {
    int64_t size = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (p[kId3v2SizeOffset + i] >= kSyncsafeLimit) return -1;
        size = size << 7 | p[kId3v2SizeOffset + i];
    }
    return size;
}

bool PlausibleId3v2Version(const uint8_t *p) { return p[3] != kId3v2NoVersion && p[4] != kId3v2NoVersion; }

// Bytes of a file's end: the last kTailBytes held, anything further back
// read on demand into a small scratch buffer.
class FileTail {
public:
    FileTail(std::FILE *file, uint64_t size) noexcept : file_(file) {
        tailStart_ = size > kTailBytes ? size - kTailBytes : 0;
        tailCount_ = static_cast<int32_t>(size - tailStart_);
        if (tailCount_ > 0 && ReadAt(tailStart_, tail_, tailCount_) != tailCount_) {
            readError_ = true;
            std::memset(tail_, 0, sizeof tail_);
        }
    }

    // The `n` (at most kLongestProbe) bytes at `offset`, or null when they cannot be read.
    const uint8_t *At(uint64_t offset, int32_t n) noexcept {
        if (offset >= tailStart_) return tail_ + (offset - tailStart_);
        if (ReadAt(offset, scratch_, n) != n) {
            readError_ = true;
            return nullptr;
        }
        return scratch_;
    }

    // The offset of the first `marker` that lies wholly inside [from, to),
    // or UINT64_MAX when there is none (or it cannot be read).
    template <size_t N>
    uint64_t Find(uint64_t from, uint64_t to, const uint8_t (&marker)[N]) noexcept {
        while (from < to && to - from >= N) {
            const uint8_t *p = search_;
            int32_t n = to - from < static_cast<uint64_t>(kSearchBytes) ? static_cast<int32_t>(to - from) : kSearchBytes;
            if (from >= tailStart_) {
                p = tail_ + (from - tailStart_);
                n = static_cast<int32_t>(to - from);  // the rest lies in the tail held
            } else if (ReadAt(from, search_, n) != n) {
                readError_ = true;
                return UINT64_MAX;
            }
            const uint8_t *hit = std::search(p, p + n, marker, marker + N);
            if (hit != p + n) return from + static_cast<uint64_t>(hit - p);
            from += static_cast<uint64_t>(n) - (N - 1);  // a marker may straddle two reads
        }
        return UINT64_MAX;
    }

    bool readError() const noexcept { return readError_; }

private:
    int32_t ReadAt(uint64_t offset, uint8_t *dst, int32_t n) noexcept {
        if (!SeekFile(file_, static_cast<int64_t>(offset), SEEK_SET)) return 0;
        return static_cast<int32_t>(std::fread(dst, 1, static_cast<size_t>(n), file_));
    }

    std::FILE *file_;
    uint64_t tailStart_;
    int32_t tailCount_;
    bool readError_ = false;
    uint8_t tail_[kTailBytes];
    uint8_t scratch_[kLongestProbe];
    uint8_t search_[kSearchBytes];
};

class MemoryTail {
public:
    explicit MemoryTail(const uint8_t *data) noexcept : data_(data) {}
    const uint8_t *At(uint64_t offset, int32_t) noexcept { return data_ + offset; }
    template <size_t N>
    uint64_t Find(uint64_t from, uint64_t to, const uint8_t (&marker)[N]) noexcept {
        if (from >= to || to - from < N) return UINT64_MAX;
        const uint8_t *hit = std::search(data_ + from, data_ + to, marker, marker + N);
        return hit == data_ + to ? UINT64_MAX : static_cast<uint64_t>(hit - data_);
    }
    bool readError() const noexcept { return false; }

private:
    const uint8_t *data_;
};

// The start of the tag that ends at `end`, or `end` when no tag ends there.
// Sets the tag's bit in `found`. `id3v1After`: an ID3v1 tag starts at `end`.
template <class Tail>
uint64_t TagBefore(Tail &tail, uint64_t end, bool id3v1After, uint32_t &found) {
    const uint8_t *p;
    if (end >= kId3v1Bytes && (p = tail.At(end - kId3v1Bytes, sizeof kId3v1Marker)) && Matches(p, kId3v1Marker)) {
        found |= kFoundId3v1;
        end -= kId3v1Bytes;
        if (end >= kId3v1PlusBytes && (p = tail.At(end - kId3v1PlusBytes, sizeof kId3v1PlusMarker)) &&
            Matches(p, kId3v1PlusMarker)) {
            end -= kId3v1PlusBytes;
        }
        return end;
    }
    if (end >= kApeFooterBytes && (p = tail.At(end - kApeFooterBytes, kApeFooterBytes)) && Matches(p, kApeMarker)) {
        const uint32_t version = LittleEndian32(p + kApeVersionOffset);
        const uint32_t size = LittleEndian32(p + kApeSizeOffset);
        const uint32_t flags = LittleEndian32(p + kApeFlagsOffset);
        if ((version == kApeVersion1 || version == kApeVersion2) && !(flags & kApeIsHeader) && size >= kApeFooterBytes &&
            size <= end) {
            // A header is counted only where the footer announces one and it is there.
            const bool hasHeader = version == kApeVersion2 && (flags & kApeHasHeader) && size + kApeFooterBytes <= end &&
                                   (p = tail.At(end - size - kApeFooterBytes, sizeof kApeMarker)) && Matches(p, kApeMarker);
            found |= kFoundApe;
            return end - size - (hasHeader ? kApeFooterBytes : 0);
        }
    }
    if (end >= kLyricsTrailerBytes && (p = tail.At(end - kLyricsTrailerBytes, kLyricsTrailerBytes)) &&
        Matches(p + kLyricsSizeDigits, kLyrics200)) {
        uint64_t size = 0;
        bool digits = true;
        for (int32_t i = 0; i < kLyricsSizeDigits; ++i) {
            if (p[i] < '0' || p[i] > '9') digits = false;
            size = size * 10 + static_cast<uint64_t>(p[i] - '0');
        }
        const uint64_t bytes = size + kLyricsTrailerBytes;
        if (digits && size >= sizeof kLyricsBegin && bytes <= end &&
            (p = tail.At(end - bytes, sizeof kLyricsBegin)) && Matches(p, kLyricsBegin)) {
            found |= kFoundLyrics3;
            return end - bytes;
        }
    }
    if (id3v1After && end >= sizeof kLyricsBegin + sizeof kLyricsEnd && (p = tail.At(end - sizeof kLyricsEnd, sizeof kLyricsEnd)) &&
        Matches(p, kLyricsEnd)) {
        // The first "LYRICSBEGIN" at most 5100 bytes before the end marker.
        const uint64_t endMarker = end - sizeof kLyricsEnd;
        const uint64_t reach = kLyrics1MaxBody + sizeof kLyricsBegin;
        const uint64_t begin = tail.Find(endMarker > reach ? endMarker - reach : 0, endMarker, kLyricsBegin);
        if (begin != UINT64_MAX) {
            found |= kFoundLyrics3v1;
            return begin;
        }
    }
    if (end >= kId3v2FooterBytes && (p = tail.At(end - kId3v2FooterBytes, kId3v2FooterBytes)) &&
        Matches(p, kId3v2FooterMarker) && PlausibleId3v2Version(p)) {
        const int64_t size = SyncsafeSize(p);
        const uint64_t bytes = static_cast<uint64_t>(size) + kId3v2HeaderBytes + kId3v2FooterBytes;
        if (size >= 0 && bytes <= end && (p = tail.At(end - bytes, kId3v2HeaderBytes)) && Matches(p, kId3v2Marker)) {
            found |= kFoundId3v2;
            return end - bytes;
        }
    }
    return end;
}

template <class Tail>
TrailingTags FindTags(Tail &tail, uint64_t size) {
    TrailingTags tags{};
    tags.audioEnd = size;
    uint32_t last = 0;  // the kFound* bit of the tag found last, which lies after the next one
    for (;;) {
        const uint32_t before = tags.found;
        uint32_t found = 0;
        const uint64_t start = TagBefore(tail, tags.audioEnd, last == kFoundId3v1, found);
        if (start == tags.audioEnd) break;
        tags.found = before | found;
        if (tags.spanCount < kTagSpansKept) tags.spans[tags.spanCount++] = TagSpan{start, tags.audioEnd - start, found};
        tags.audioEnd = start;
        last = found;
    }
    tags.readError = tail.readError();
    return tags;
}

}  // namespace

uint64_t Id3v2TagBytes(const uint8_t *p, int32_t available) noexcept {
    if (available < kId3v2HeaderBytes || !Matches(p, kId3v2Marker) || !PlausibleId3v2Version(p)) return 0;
    const int64_t size = SyncsafeSize(p);
    if (size < 0) return 0;
    const bool footer = p[3] >= kId3v2FooterVersion && (p[5] & kId3v2FooterFlag);
    return static_cast<uint64_t>(size) + kId3v2HeaderBytes + (footer ? kId3v2FooterBytes : 0);
}

TrailingTags FindTrailingTags(std::FILE *file, uint64_t fileSize) noexcept {
    FileTail tail(file, fileSize);
    return FindTags(tail, fileSize);
}

TrailingTags FindTrailingTags(const uint8_t *data, size_t size) noexcept {
    MemoryTail tail(data);
    return FindTags(tail, size);
}

}  // namespace songtime
