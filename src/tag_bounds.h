// Where the audio of a file starts and ends: ID3v2 tags before it, and ID3v1, Lyrics3 (v1 and v2), APE and appended ID3v2 tags after it.
#ifndef SONGTIME_TAG_BOUNDS_H
#define SONGTIME_TAG_BOUNDS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace songtime {

// ID3v2 tag header: "ID3", major version, revision, flags, then a 28-bit size
// in four bytes of seven bits each, counting the bytes after the 10-byte
// header. Version 2.4 may end the tag with a 10-byte footer (flag bit 4),
// which the size does not count; the footer reads "3DI" and repeats the header.
constexpr int32_t kId3v2HeaderBytes = 10;
constexpr int32_t kId3v2FooterBytes = 10;

// The markers and fields of the tags, for the readers of tags in this
// library (the trailing-tag search here, the integrity check's junk runs).
namespace tag_format {
constexpr uint8_t kId3v2Marker[3] = {'I', 'D', '3'};

// ID3v1: "TAG" and 125 bytes, the last 128 bytes of the file.
constexpr uint8_t kId3v1Marker[3] = {'T', 'A', 'G'};
constexpr int32_t kId3v1Bytes = 128;

// APE tag footer (and header, which looks the same): "APETAGEX", version
// (1000 or 2000), tag size counting the items and the footer but not the
// header, item count, flags, 8 reserved bytes; numbers little-endian.
constexpr uint8_t kApeMarker[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
constexpr int32_t kApeFooterBytes = 32;
constexpr int32_t kApeVersionOffset = 8;
constexpr int32_t kApeSizeOffset = 12;
constexpr int32_t kApeFlagsOffset = 20;
constexpr uint32_t kApeVersion1 = 1000;
constexpr uint32_t kApeVersion2 = 2000;
constexpr uint32_t kApeHasHeader = 1u << 31;
constexpr uint32_t kApeIsHeader = 1u << 29;

// Lyrics3 (v1 and v2) begins with this marker.
constexpr uint8_t kLyricsBegin[11] = {'L', 'Y', 'R', 'I', 'C', 'S', 'B', 'E', 'G', 'I', 'N'};
}  // namespace tag_format

// The whole length of the ID3v2 tag whose header starts at `p` (header,
// body and footer), or 0 when the `available` bytes there hold no ID3v2
// header: the marker, version and revision bytes other than 0xFF (any major
// version: decoders skip tags of versions they do not know by their size), and
// size bytes below 0x80.
uint64_t Id3v2TagBytes(const uint8_t *p, int32_t available) noexcept;

// Bits of TrailingTags::found.
constexpr uint32_t kFoundId3v1 = 1u << 0;    // ID3v1, with or without an enhanced TAG+ block before it
constexpr uint32_t kFoundApe = 1u << 1;      // APEv1 or APEv2
constexpr uint32_t kFoundLyrics3 = 1u << 2;  // Lyrics3v2
constexpr uint32_t kFoundId3v2 = 1u << 3;    // ID3v2 appended, found by its "3DI" footer
constexpr uint32_t kFoundLyrics3v1 = 1u << 4;  // Lyrics3 v1, right before an ID3v1 tag

// One tag at the end: where it starts, its length, its kFound* bit.
struct TagSpan {
    uint64_t offset;
    uint64_t bytes;
    uint32_t kind;
};
constexpr int32_t kTagSpansKept = 8;

struct TrailingTags {
    uint64_t audioEnd;  // where the tags begin: the end of the file when there are none
    uint32_t found;     // kFound* bits
    bool readError;     // a read of the file's end failed
    int32_t spanCount;  // the first kTagSpansKept tags found, from the last one backwards
    TagSpan spans[kTagSpansKept];
};

// The tags at the end of the file, found from its last byte backwards, one
// after another in any order, until the bytes before the last one found are
// no tag. `fileSize` bytes of `file` are looked at; the file's position is
// left anywhere.
TrailingTags FindTrailingTags(std::FILE *file, uint64_t fileSize) noexcept;

// The same for bytes in memory.
TrailingTags FindTrailingTags(const uint8_t *data, size_t size) noexcept;

}  // namespace songtime

#endif  // SONGTIME_TAG_BOUNDS_H
