// The info frame an encoder writes first: the Xing or Info header, its LAME-style extension, and the VBRI header.
#ifndef SONGTIME_INFO_FRAME_H
#define SONGTIME_INFO_FRAME_H

#include <cstdint>
#include <initializer_list>

#include "bytes.h"
#include "frame_header.h"

namespace songtime {

// Where the info headers stand in a Layer III frame and what they hold, for
// the readers of this library (ReadInfoFrame here, the integrity check's CRCs
// and counts).
namespace info_format {
// Xing/Info header: the tag, 32-bit big-endian flags, then the fields the
// flags announce, in this order: frame count, byte count, a 100-byte table
// of contents, a quality indicator. Encoders put it right after the side
// information, and with a CRC either there or after the CRC's two bytes.
constexpr uint8_t kXingTag[4] = {'X', 'i', 'n', 'g'};
constexpr uint8_t kInfoTag[4] = {'I', 'n', 'f', 'o'};
constexpr int32_t kTagBytes = 4;
constexpr int32_t kXingFlagsBytes = 4;
constexpr uint32_t kXingHasFrames = 1u << 0;
constexpr uint32_t kXingHasBytes = 1u << 1;
constexpr uint32_t kXingHasToc = 1u << 2;
constexpr uint32_t kXingHasQuality = 1u << 3;
constexpr int32_t kXingFieldBytes = 4;
constexpr int32_t kXingTocBytes = 100;

// The LAME-style extension right after those fields, from its start: a
// 9-byte encoder version ("LAME3.100", "Lavc58.54", "Lavf..."); 21 bytes in,
// delay and padding as two 12-bit numbers in three bytes; the music length
// at 28, the music CRC at 32 and the tag CRC at 34 (which covers the frame
// up to there), all big-endian.
constexpr int32_t kEncoderVersionBytes = 9;
constexpr uint8_t kLameEncoders[][4] = {{'L', 'A', 'M', 'E'}, {'L', 'a', 'v', 'c'}, {'L', 'a', 'v', 'f'}};
constexpr int32_t kDelayPaddingOffset = 21;
constexpr int32_t kDelayPaddingBytes = 3;
constexpr int32_t kMusicLengthOffset = 28;
constexpr int32_t kMusicCrcOffset = 32;
constexpr int32_t kTagCrcOffset = 34;
constexpr int32_t kExtensionBytes = 36;
static_assert(kDelayPaddingOffset >= kEncoderVersionBytes, "delay and padding follow the version");

// VBRI header: 32 bytes after the frame header, the tag, version, delay,
// quality, then the stream's byte count and frame count, big-endian.
constexpr uint8_t kVbriTag[4] = {'V', 'B', 'R', 'I'};
constexpr int32_t kVbriOffset = kHeaderBytes + 32;
constexpr int32_t kVbriBytesOffset = 10;
constexpr int32_t kVbriFramesOffset = 14;
constexpr int32_t kVbriBytes = 18;
}  // namespace info_format

// Does a "Xing" or "Info" tag, or a "VBRI" tag, start at `p` (four bytes)?
inline bool IsXingTag(const uint8_t *p) noexcept {
    const uint32_t tag = BigEndian32(p);
    return tag == BigEndian32(info_format::kXingTag) || tag == BigEndian32(info_format::kInfoTag);
}
inline bool IsVbriTag(const uint8_t *p) noexcept { return BigEndian32(p) == BigEndian32(info_format::kVbriTag); }

// Where a Xing/Info tag stands first in a Layer III frame of `header`'s kind:
// right after the side information.
inline int32_t XingTagOffset(const HeaderFields &header) noexcept { return kHeaderBytes + SideInfoBytes(header); }

enum class InfoKind {
    kNone,  // an audio frame like any other
    kXing,  // "Xing": a VBR stream's table of contents
    kInfo,  // "Info": the same header in a CBR stream
    kVbri,  // "VBRI": the Fraunhofer encoder's header
};

struct InfoTag {
    InfoKind kind;   // kNone: no tag
    int32_t offset;  // from the frame's start
};

// The info tag of the frame at `frame` (`available` bytes of it in view,
// `header` its decoded header): a Xing or Info tag after the side
// information, or two bytes later when the header announces a CRC, with
// `xingBytes` bytes from the tag on in view; else a VBRI tag with its counts
// in view. Only Layer III frames carry one.
inline InfoTag FindInfoTag(const uint8_t *frame, int32_t available, const HeaderFields &header,
                           int32_t xingBytes) noexcept {
    using namespace info_format;
    if (header.layerCode != kLayer3) return InfoTag{InfoKind::kNone, -1};
    const int32_t afterSideInfo = XingTagOffset(header);
    for (const int32_t at : {afterSideInfo, header.crc ? afterSideInfo + kCrcBytes : -1}) {
        if (at < 0 || at + xingBytes > available || !IsXingTag(frame + at)) continue;
        return InfoTag{BigEndian32(frame + at) == BigEndian32(kXingTag) ? InfoKind::kXing : InfoKind::kInfo, at};
    }
    if (kVbriOffset + kVbriBytes <= available && IsVbriTag(frame + kVbriOffset)) return InfoTag{InfoKind::kVbri, kVbriOffset};
    return InfoTag{InfoKind::kNone, -1};
}

struct InfoFrame {
    InfoKind kind;
    bool hasFrameCount;   // the header records the stream's frame count
    uint32_t frameCount;  // frames after the info frame, as the encoder wrote them
    bool hasExtension;    // a LAME-style extension with encoder delay and padding follows
    int32_t delay;        // samples the encoder put before the audio
    int32_t padding;      // samples it put after the audio
    // Where the rest stands, for a check of the frame against the stream.
    int32_t tagOffset = -1;        // the "Xing", "Info" or "VBRI" tag, from the frame's start
    bool hasByteCount = false;     // the header records the stream's byte count
    uint32_t byteCount = 0;        // bytes of the stream, the info frame included, as the encoder wrote them
    int32_t extensionOffset = -1;  // the LAME-style extension's encoder version, from the frame's start; -1 without one
};

// Looks for an info header in the first frame of a stream: `frame` holds
// `available` bytes of it (no more than its length), `header` its decoded
// header. Only Layer III frames carry one.
InfoFrame ReadInfoFrame(const uint8_t *frame, int32_t available, const HeaderFields &header) noexcept;

}  // namespace songtime

#endif  // SONGTIME_INFO_FRAME_H
