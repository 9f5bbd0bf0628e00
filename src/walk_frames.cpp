// WalkFrames over a file stream: through the caller's read-ahead block, or the plain window without one.
#include "walk_frames.h"

namespace songtime {

int32_t WalkFrames(StreamSource &stream, uint8_t *block) noexcept {
    if (block == nullptr) {
        CopyingWindow<StreamSource> window(stream);
        return WalkFrames(window);
    }
    ReadAheadWindow<StreamSource> window(stream, block, kReadAheadBytes);
    return WalkFrames(window);
}

}  // namespace songtime
