// Reading the info frame: where the Xing/Info or VBRI header sits, its frame count, and the LAME-style delay and padding.
#include "info_frame.h"

#include <cstring>

namespace songtime {

namespace {

constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kCrcBytes = 2;

// Xing/Info header: the tag, 32-bit big-endian flags, then the fields the
// flags announce, in this order: frame count, byte count, a 100-byte table
// of contents, a quality indicator.
constexpr uint8_t kXingTag[4] = {'X', 'i', 'n', 'g'};
constexpr uint8_t kInfoTag[4] = {'I', 'n', 'f', 'o'};
constexpr int32_t kXingFlagsBytes = 4;
constexpr uint32_t kXingHasFrames = 1u << 0;
constexpr uint32_t kXingHasBytes = 1u << 1;
constexpr uint32_t kXingHasToc = 1u << 2;
constexpr uint32_t kXingHasQuality = 1u << 3;
constexpr int32_t kXingFieldBytes = 4;
constexpr int32_t kXingTocBytes = 100;

// The LAME-style extension right after those fields: a 9-byte encoder
// version ("LAME3.100", "Lavc58.54", "Lavf..."), and 21 bytes in, delay and
// padding as two 12-bit numbers in three bytes.
constexpr int32_t kEncoderVersionBytes = 9;
constexpr uint8_t kLameEncoders[][4] = {{'L', 'A', 'M', 'E'}, {'L', 'a', 'v', 'c'}, {'L', 'a', 'v', 'f'}};
constexpr int32_t kDelayPaddingOffset = 21;
constexpr int32_t kDelayPaddingBytes = 3;
constexpr int32_t kTwelveBits = 0xFFF;

// VBRI header: 32 bytes after the frame header, the tag, version, delay,
// quality, then the stream's byte count and frame count, big-endian.
constexpr uint8_t kVbriTag[4] = {'V', 'B', 'R', 'I'};
constexpr int32_t kVbriOffset = kHeaderBytes + 32;
constexpr int32_t kVbriBytesOffset = 10;
constexpr int32_t kVbriFramesOffset = 14;
constexpr int32_t kVbriBytes = 18;

constexpr int32_t kLayer3 = 2;

uint32_t BigEndian32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The Xing/Info header at `offset`, if the frame holds one there.
bool ReadXing(const uint8_t *frame, int32_t available, int32_t offset, InfoFrame &info) {
    if (offset + kXingFlagsBytes + 4 > available) return false;
    const uint8_t *p = frame + offset;
    const bool xing = std::memcmp(p, kXingTag, 4) == 0;
    if (!xing && std::memcmp(p, kInfoTag, 4) != 0) return false;
    info.kind = xing ? InfoKind::kXing : InfoKind::kInfo;
    info.tagOffset = offset;
    const uint32_t flags = BigEndian32(p + 4);
    int32_t at = offset + 4 + kXingFlagsBytes;
    if (flags & kXingHasFrames) {
        if (at + kXingFieldBytes <= available) {
            info.hasFrameCount = true;
            info.frameCount = BigEndian32(frame + at);
        }
        at += kXingFieldBytes;
    }
    if (flags & kXingHasBytes) {
        if (at + kXingFieldBytes <= available) {
            info.hasByteCount = true;
            info.byteCount = BigEndian32(frame + at);
        }
        at += kXingFieldBytes;
    }
    if (flags & kXingHasToc) at += kXingTocBytes;
    if (flags & kXingHasQuality) at += kXingFieldBytes;
    if (at + kDelayPaddingOffset + kDelayPaddingBytes > available) return true;
    for (const auto &encoder : kLameEncoders) {
        if (std::memcmp(frame + at, encoder, sizeof encoder) != 0) continue;
        const uint8_t *d = frame + at + kDelayPaddingOffset;
        info.hasExtension = true;
        info.extensionOffset = at;
        info.delay = (int32_t{d[0]} << 4 | d[1] >> 4) & kTwelveBits;
        info.padding = (int32_t{d[1]} << 8 | d[2]) & kTwelveBits;
        break;
    }
    static_assert(kDelayPaddingOffset >= kEncoderVersionBytes, "delay and padding follow the version");
    return true;
}

}  // namespace

InfoFrame ReadInfoFrame(const uint8_t *frame, int32_t available, const HeaderFields &header) noexcept {
    InfoFrame info{InfoKind::kNone, false, 0, false, 0, 0};
    if (header.layerCode != kLayer3) return info;
    // Encoders put the Xing header right after the side information, and
    // with a CRC either there or after the CRC's two bytes.
    const int32_t afterSideInfo = kHeaderBytes + SideInfoBytes(header);
    if (ReadXing(frame, available, afterSideInfo, info)) return info;
    if (header.crc && ReadXing(frame, available, afterSideInfo + kCrcBytes, info)) return info;
    if (kVbriOffset + kVbriBytes <= available && std::memcmp(frame + kVbriOffset, kVbriTag, 4) == 0) {
        info.kind = InfoKind::kVbri;
        info.tagOffset = kVbriOffset;
        info.hasFrameCount = true;
        info.frameCount = BigEndian32(frame + kVbriOffset + kVbriFramesOffset);
        info.hasByteCount = true;
        info.byteCount = BigEndian32(frame + kVbriOffset + kVbriBytesOffset);
    }
    return info;
}

}  // namespace songtime
