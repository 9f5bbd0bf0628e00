// WalkFrames over a file stream: the read-ahead block on the call's stack.
#include "walk_frames.h"

namespace songtime {

int32_t WalkFrames(StreamSource &stream) noexcept {
    uint8_t block[kReadAheadBytes];
    ReadAheadWindow<StreamSource> window(stream, block, kReadAheadBytes);
    return WalkFrames(window);
}

}  // namespace songtime
