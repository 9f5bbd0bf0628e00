// GetSongInfo, GetSongInfoW, GetSongInfoFromMemory, GetSongInfoBatch and GetSongInfoBatchW: argument checks, the open, the exact walk, the close.
#define SONGTIME_BUILDING
#include "songtime.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "entry_point.h"
#include "exact_walk.h"
#include "open_file.h"
#include "window.h"

// The layout is part of the ABI: the same offsets for 32- and 64-bit hosts,
// for every compiler, with no padding anywhere.
static_assert(offsetof(SongInfo, size) == 0, "SongInfo layout");
static_assert(offsetof(SongInfo, flags) == 4, "SongInfo layout");
static_assert(offsetof(SongInfo, samples) == 8, "SongInfo layout");
static_assert(offsetof(SongInfo, audioBytes) == 16, "SongInfo layout");
static_assert(offsetof(SongInfo, firstFrameOffset) == 24, "SongInfo layout");
static_assert(offsetof(SongInfo, ms) == 32, "SongInfo layout");
static_assert(offsetof(SongInfo, sampleRate) == 36, "SongInfo layout");
static_assert(offsetof(SongInfo, channels) == 40, "SongInfo layout");
static_assert(offsetof(SongInfo, mpegVersion) == 44, "SongInfo layout");
static_assert(offsetof(SongInfo, layer) == 48, "SongInfo layout");
static_assert(offsetof(SongInfo, audioFrames) == 52, "SongInfo layout");
static_assert(offsetof(SongInfo, encoderDelay) == 56, "SongInfo layout");
static_assert(offsetof(SongInfo, encoderPadding) == 60, "SongInfo layout");
static_assert(offsetof(SongInfo, bitrate) == 64, "SongInfo layout");
static_assert(offsetof(SongInfo, bitrateMode) == 68, "SongInfo layout");
static_assert(sizeof(SongInfo) == 72, "SongInfo layout");

namespace songtime {
namespace {

// The size of the structure in version 1.1: the least a caller may pass, and
// the number of bytes this version writes, whatever larger size it is given.
constexpr uint32_t kSongInfoSize1_1 = 72;
static_assert(kSongInfoSize1_1 == sizeof(SongInfo), "this version writes exactly its own structure");

// The caller's structure may sit at any address a host puts it (a packed
// record of another language, say), so it is read and written byte-wise.
bool ReadCallerSize(const SongInfo *info, uint32_t *size) noexcept {
    if (info == nullptr) return false;
    std::memcpy(size, info, sizeof *size);
    return *size >= kSongInfoSize1_1;
}

// The walk fills a structure of its own; the caller's gets all of it at once,
// its `size` as the caller wrote it.
void Publish(SongInfo &measured, uint32_t callerSize, int32_t result, SongInfo *info) noexcept {
    measured.size = callerSize;
    if (result == SONGTIME_READ_ERROR) measured.flags |= SONGTIME_FLAG_READ_ERROR;
    std::memcpy(info, &measured, kSongInfoSize1_1);
}

// Opens the file and measures it; a failed open is SONGTIME_OPEN_FAILED,
// with errno as the open left it and nothing written. The read-ahead block
// takes the file's first bytes as it opens: a file that fits is read once
// and closed before it is measured.
template <class Char>
int32_t MeasurePath(const Char *path, uint32_t callerSize, SongInfo *info) noexcept {
    SongInfo measured{};
    int32_t result;
    {
        ReadAheadBlock block;
        if (block.data() == nullptr) {
            std::FILE *file = OpenRegularFile(path);
            if (file == nullptr) return SONGTIME_OPEN_FAILED;
            result = MeasureExactStreamInSmallBlock(file, measured);
            std::fclose(file);
        } else {
            FirstBlock first;
            if (!OpenWithFirstBlock(path, block.data(), kReadAheadBytes, first)) return SONGTIME_OPEN_FAILED;
            result = MeasureExactAfterFirstBlock(first.rest, block.data(), first.held, first.readError, measured);
            if (first.rest != nullptr) std::fclose(first.rest);
        }
    }
    Publish(measured, callerSize, result, info);
    return result;
}

// One row of a batch: the record at `row` (the caller's spacing, any
// alignment), its result and its errno. The file is measured as GetSongInfo
// measures it; a row that was not measured gets zeros.
template <class Char>
void MeasureBatchRow(const Char *path, uint32_t rowSize, unsigned char *row, int32_t *result, int32_t *error) noexcept {
    SongInfo *info = reinterpret_cast<SongInfo *>(row);
    int32_t outcome = SONGTIME_BAD_ARGUMENT;
    int reason = 0;
    if (path != nullptr) {
        errno = 0;
        outcome = MeasurePath(path, rowSize, info);
        if (outcome == SONGTIME_OPEN_FAILED || outcome == SONGTIME_READ_ERROR) reason = errno;
    }
    if (outcome == SONGTIME_OPEN_FAILED || outcome == SONGTIME_BAD_ARGUMENT) {
        SongInfo zeros{};
        Publish(zeros, rowSize, outcome, info);
    }
    std::memcpy(result, &outcome, sizeof outcome);
    if (error != nullptr) {
        const int32_t number = reason;
        std::memcpy(error, &number, sizeof number);
    }
}

// The whole batch, for narrow and (on Windows) UTF-16 paths alike: the
// arguments checked before anything is written, then a row per path, the
// caller's errno as it was.
template <class Char>
int32_t MeasureBatch(const Char *const *paths, size_t count, SongInfo *infos, size_t infoSize, int32_t *results,
                     int32_t *errors) noexcept {
    if (infoSize < kSongInfoSize1_1 || infoSize > UINT32_MAX) return SONGTIME_BAD_ARGUMENT;
    if (count == 0) return SONGTIME_MEASURED;
    if (paths == nullptr || infos == nullptr || results == nullptr) return SONGTIME_BAD_ARGUMENT;
    const int savedErrno = errno;
    unsigned char *rows = reinterpret_cast<unsigned char *>(infos);
    for (size_t i = 0; i < count; ++i)
        MeasureBatchRow(paths[i], static_cast<uint32_t>(infoSize), rows + i * infoSize, results + i,
                        errors != nullptr ? errors + i : nullptr);
    errno = savedErrno;
    return SONGTIME_MEASURED;
}

}  // namespace
}  // namespace songtime

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongInfoBatch(const char *const *paths, size_t count,
                                                                              SongInfo *infos, size_t infoSize,
                                                                              int32_t *results, int32_t *errors) {
    return songtime::MeasureBatch(paths, count, infos, infoSize, results, errors);
}

#if defined(_WIN32)
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongInfoBatchW(const wchar_t *const *paths, size_t count,
                                                                               SongInfo *infos, size_t infoSize,
                                                                               int32_t *results, int32_t *errors) {
    return songtime::MeasureBatch(paths, count, infos, infoSize, results, errors);
}
#endif

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongInfo(const char *path, SongInfo *info) {
    uint32_t size = 0;
    if (path == nullptr || !songtime::ReadCallerSize(info, &size)) return SONGTIME_BAD_ARGUMENT;
    return songtime::MeasurePath(path, size, info);
}

#if defined(_WIN32)
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongInfoW(const wchar_t *path, SongInfo *info) {
    uint32_t size = 0;
    if (path == nullptr || !songtime::ReadCallerSize(info, &size)) return SONGTIME_BAD_ARGUMENT;
    return songtime::MeasurePath(path, size, info);
}
#endif

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongInfoFromMemory(const void *data, size_t size,
                                                                                   SongInfo *info) {
    uint32_t callerSize = 0;
    if ((data == nullptr && size != 0) || !songtime::ReadCallerSize(info, &callerSize)) return SONGTIME_BAD_ARGUMENT;
    // No bytes at all may come as a null pointer (an empty vector's data()).
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t *bytes = data != nullptr ? static_cast<const uint8_t *>(data) : kNoBytes;
    SongInfo measured{};
    const int32_t result = songtime::MeasureExactMemory(bytes, size, measured);
    songtime::Publish(measured, callerSize, result, info);
    return result;
}
