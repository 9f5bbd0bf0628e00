// The CRC-16 a frame header's protection bit announces: what it covers in Layers I, II and III, and whether the stored one matches.
#ifndef SONGTIME_FRAME_CRC_H
#define SONGTIME_FRAME_CRC_H

#include <cstdint>

#include "frame_header.h"

namespace songtime {

enum class FrameCrcResult {
    kNone,      // the frame has no CRC (protection bit set), or what it covers cannot be known (free-format Layer II)
    kMatches,
    kMismatch,
};

struct FrameCrc {
    FrameCrcResult result;
    uint16_t stored;    // bytes 4 and 5, big-endian
    uint16_t computed;  // over what the layer covers
};

// Checks the CRC of the frame at `frame`, of `length` bytes (the header and
// the whole frame in view). Layer III covers header bytes 2 and 3 and the side
// information; Layer II and Layer I the bit allocation (Layer II with its
// scfsi bits too). A joint-stereo Layer I frame matches with the allocation
// read up to the bound or over all subbands of both channels.
FrameCrc CheckFrameCrc(const uint8_t *frame, int32_t length) noexcept;
// The same for a frame whose header is decoded already into `header`.
FrameCrc CheckFrameCrc(const uint8_t *frame, int32_t length, const HeaderFields &header) noexcept;

}  // namespace songtime

#endif  // SONGTIME_FRAME_CRC_H
