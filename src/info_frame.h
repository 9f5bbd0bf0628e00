// The info frame an encoder writes first: the Xing or Info header, its LAME-style extension, and the VBRI header.
#ifndef SONGTIME_INFO_FRAME_H
#define SONGTIME_INFO_FRAME_H

#include <cstdint>

#include "frame_header.h"

namespace songtime {

enum class InfoKind {
    kNone,  // an audio frame like any other
    kXing,  // "Xing": a VBR stream's table of contents
    kInfo,  // "Info": the same header in a CBR stream
    kVbri,  // "VBRI": the Fraunhofer encoder's header
};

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
