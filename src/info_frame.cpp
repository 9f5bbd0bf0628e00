// Reading the info frame: its Xing/Info or VBRI header's frame and byte counts, and the LAME-style delay and padding.
#include "info_frame.h"

#include <cstring>

namespace songtime {

namespace {

using namespace info_format;

constexpr int32_t kTwelveBits = 0xFFF;

// The fields of the Xing/Info header whose tag stands at `offset`.
void ReadXing(const uint8_t *frame, int32_t available, int32_t offset, InfoFrame &info) {
    const uint32_t flags = BigEndian32(frame + offset + kTagBytes);
    int32_t at = offset + kTagBytes + kXingFlagsBytes;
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
    if (at + kDelayPaddingOffset + kDelayPaddingBytes > available) return;
    for (const auto &encoder : kLameEncoders) {
        if (std::memcmp(frame + at, encoder, sizeof encoder) != 0) continue;
        const uint8_t *d = frame + at + kDelayPaddingOffset;
        info.hasExtension = true;
        info.extensionOffset = at;
        info.delay = (int32_t{d[0]} << 4 | d[1] >> 4) & kTwelveBits;
        info.padding = (int32_t{d[1]} << 8 | d[2]) & kTwelveBits;
        break;
    }
}

}  // namespace

InfoFrame ReadInfoFrame(const uint8_t *frame, int32_t available, const HeaderFields &header) noexcept {
    InfoFrame info{InfoKind::kNone, false, 0, false, 0, 0};
    // A Xing/Info tag counts with its flags in view.
    const InfoTag tag = FindInfoTag(frame, available, header, kTagBytes + kXingFlagsBytes);
    info.kind = tag.kind;
    info.tagOffset = tag.offset;
    if (tag.kind == InfoKind::kVbri) {
        info.hasFrameCount = true;
        info.frameCount = BigEndian32(frame + kVbriOffset + kVbriFramesOffset);
        info.hasByteCount = true;
        info.byteCount = BigEndian32(frame + kVbriOffset + kVbriBytesOffset);
    } else if (tag.kind != InfoKind::kNone) {
        ReadXing(frame, available, tag.offset, info);
    }
    return info;
}

}  // namespace songtime
