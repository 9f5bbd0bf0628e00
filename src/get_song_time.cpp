// GetSongTime (and GetSongTimeW on Windows): opens the file, walks its frames, closes it and converts the total;
// GetSongTimeFromMemory: the same walk over bytes in memory.
#define SONGTIME_BUILDING
#include "songtime.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "byte_source.h"
#include "entry_point.h"
#include "frame_header.h"
#include "open_file.h"
#include "walk_frames.h"
#include "window.h"

namespace songtime {
namespace {

// Opens the file (a failed open leaves *msOut alone, and errno as the open
// set it), walks its frames, closes it and converts. The
// read-ahead block takes the file's first bytes as it opens: a file that
// fits is read once and closed before its frames are walked.
template <class Char>
int32_t MeasurePath(const Char *path, int32_t *msOut) noexcept {
    int32_t total;
    {
        ReadAheadBlock block;
        if (block.data() == nullptr) {
            // Without the block the stream keeps its own buffer for the plain window.
            std::FILE *file = OpenRegularFile(path);
            if (file == nullptr) return 0;
            StreamSource stream(file);
            total = WalkFrames(stream, nullptr);
            std::fclose(file);
        } else {
            FirstBlock first;
            if (!OpenWithFirstBlock(path, block.data(), kReadAheadBytes, first)) return 0;
            if (first.rest == nullptr) {
                total = WalkFramesAfterFirstBlock(nullptr, block.data(), first.held);
            } else {
                StreamSource stream(first.rest);
                total = WalkFramesAfterFirstBlock(&stream, block.data(), first.held);
                std::fclose(first.rest);
            }
        }
    }
    if (msOut != nullptr) *msOut = total / kTicksPerMs;
    return total;
}

// The bytes go through the same read-ahead window as a file's, from a
// MemorySource in place of the stream, so the walk sees the same windows and
// the total is the one GetSongTime gives for a file holding the bytes.
int32_t MeasureMemory(const uint8_t *data, size_t size, int32_t *msOut) noexcept {
    MemorySource source(data, size);
    int32_t total;
    {
        ReadAheadBlock block;
        if (block.data() != nullptr) {
            ReadAheadWindow<MemorySource> window(source, block.data(), kReadAheadBytes);
            total = WalkFrames(window);
        } else {
            CopyingWindow<MemorySource> window(source);
            total = WalkFrames(window);
        }
    }
    if (msOut != nullptr) *msOut = total / kTicksPerMs;
    return total;
}

}  // namespace
}  // namespace songtime

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongTime(const char *path, int32_t *msOut) {
    return songtime::MeasurePath(path, msOut);
}

#if defined(_WIN32)
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongTimeW(const wchar_t *path, int32_t *msOut) {
    return songtime::MeasurePath(path, msOut);
}
#endif

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongTimeFromMemory(const void *data, size_t size,
                                                                                   int32_t *msOut) {
    // Null bytes with a size stand for bytes that could not be had, like a
    // file that could not be opened; no bytes at all are an empty file.
    if (data == nullptr && size != 0) {
        errno = EINVAL;
        return 0;
    }
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t *bytes = data != nullptr ? static_cast<const uint8_t *>(data) : kNoBytes;
    return songtime::MeasureMemory(bytes, size, msOut);
}
