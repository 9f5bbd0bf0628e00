// WalkFrames over a file stream: through the caller's read-ahead block (filled first or as it goes), or the plain window without one.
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

int32_t WalkFramesAfterFirstBlock(StreamSource *rest, uint8_t *block, int32_t held) noexcept {
    if (rest == nullptr) {
        // Nothing after the bytes held: refills find the end without a read.
        MemorySource nothing(block, 0);
        ReadAheadWindow<MemorySource> window(nothing, block, kReadAheadBytes, held);
        return WalkFrames(window);
    }
    ReadAheadWindow<StreamSource> window(*rest, block, kReadAheadBytes, held);
    return WalkFrames(window);
}

}  // namespace songtime
