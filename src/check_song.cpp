// CheckSong, CheckSongW and CheckSongFromMemory: argument checks, the open, the exact walk with the integrity check watching, the close.
#define SONGTIME_BUILDING
#include "songtime.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "entry_point.h"
#include "exact_walk.h"
#include "integrity_check.h"
#include "open_file.h"

// Layouts are part of the ABI: the same offsets for 32- and 64-bit hosts.
static_assert(offsetof(SongFinding, kind) == 4 && offsetof(SongFinding, offset) == 8 &&
                  offsetof(SongFinding, bytes) == 16 && offsetof(SongFinding, frame) == 24 &&
                  offsetof(SongFinding, damage) == 28 && offsetof(SongFinding, expected) == 32 &&
                  offsetof(SongFinding, found) == 36 && sizeof(SongFinding) == 40,
              "SongFinding layout");
// The offsets step by 4 up to a total of 20, the number of bytes Publish copies out in one go.
static_assert(offsetof(SongCheck, options) == 4 && offsetof(SongCheck, damage) == 8 &&
                  offsetof(SongCheck, information) == 12 && offsetof(SongCheck, kinds) == 16 && sizeof(SongCheck) == 20,
              "SongCheck layout");

namespace songtime {
namespace {

// The least sizes a caller may pass: those of version 1.2, which this version writes.
constexpr uint32_t kSongCheckSize1_2 = 20;
constexpr uint32_t kSongInfoSize1_1 = 72;
// The minimum sizes are also the copy lengths in Publish. If a structure grew, this would stop the
// build rather than let memcpy drop the new fields silently.
static_assert(kSongCheckSize1_2 == sizeof(SongCheck) && kSongInfoSize1_1 == sizeof(SongInfo), "own sizes");

// The caller's structures may sit at any address, so they are read and written byte-wise.
struct Caller {
    // What the caller passed in, read once before the walk. Both sizes are written back unchanged,
    // even when larger than this version's structures.
    uint32_t checkSize;
    uint32_t options;
    uint32_t infoSize;
};

// False means a bad argument, and nothing has been written to the caller's memory by then. `check`
// is required, `info` optional.
bool ReadCaller(const SongCheck *check, const SongInfo *info, Caller &caller) noexcept {
    if (check == nullptr) return false;
    std::memcpy(&caller.checkSize, &check->size, sizeof caller.checkSize);
    std::memcpy(&caller.options, &check->options, sizeof caller.options);
    // Larger sizes pass: a caller giving 32 is accepted, gets the first 20 bytes filled, and finds
    // 32 still in `size`.
    if (caller.checkSize < kSongCheckSize1_2) return false;
    caller.infoSize = 0;
    if (info != nullptr) {
        std::memcpy(&caller.infoSize, &info->size, sizeof caller.infoSize);
        if (caller.infoSize < kSongInfoSize1_1) return false;
    }
    return true;
}

// Copies the outcome to the caller, whose sizes ReadCaller must have accepted already, since the
// copies have fixed lengths.
void Publish(const IntegrityCheck &integrity, SongInfo &measured, int32_t result, const Caller &caller,
             SongCheck *check, SongInfo *info) noexcept {
    SongCheck counts;
    counts.size = caller.checkSize;
    counts.options = caller.options;
    counts.damage = integrity.damage();
    counts.information = integrity.information();
    counts.kinds = integrity.kinds();
    std::memcpy(check, &counts, kSongCheckSize1_2);
    if (info == nullptr) return;
    // The walk keeps the size it finds in `measured`, which started as zero, so the caller's own
    // must be put in before the copy.
    measured.size = caller.infoSize;
    if (result == SONGTIME_READ_ERROR) measured.flags |= SONGTIME_FLAG_READ_ERROR;
    std::memcpy(info, &measured, kSongInfoSize1_1);
}

// Takes ownership of `file` and closes it. A null `file` means the open failed: the caller's
// structures stay untouched and no check is started.
int32_t CheckOpenedFile(std::FILE *file, const Caller &caller, SongCheck *check, SongInfo *info,
                        SongFindingCallback callback, void *context) noexcept {
    if (file == nullptr) return SONGTIME_OPEN_FAILED;
    IntegrityCheck integrity(caller.options, callback, context);
    SongInfo measured{};
    const int32_t result = CheckExactStream(file, measured, integrity);
    std::fclose(file);
    // Finish comes before Publish, so the counts copied out include whatever it still adds.
    integrity.Finish(result);
    Publish(integrity, measured, result, caller, check, info);
    return result;
}

}  // namespace
}  // namespace songtime

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL CheckSong(const char *path, SongCheck *check, SongInfo *info,
                                                                      SongFindingCallback callback, void *context) {
    songtime::Caller caller;
    if (path == nullptr || !songtime::ReadCaller(check, info, caller)) return SONGTIME_BAD_ARGUMENT;
    // The path is opened only after the arguments have passed, so a bad argument never leaves a
    // file open.
    return songtime::CheckOpenedFile(songtime::OpenRegularFile(path), caller, check, info, callback, context);
}

#if defined(_WIN32)
// Differs from CheckSong only in the wide path, which picks another overload of OpenRegularFile.
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL CheckSongW(const wchar_t *path, SongCheck *check,
                                                                       SongInfo *info, SongFindingCallback callback,
                                                                       void *context) {
    songtime::Caller caller;
    if (path == nullptr || !songtime::ReadCaller(check, info, caller)) return SONGTIME_BAD_ARGUMENT;
    return songtime::CheckOpenedFile(songtime::OpenRegularFile(path), caller, check, info, callback, context);
}
#endif

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL CheckSongFromMemory(const void *data, size_t size,
                                                                                SongCheck *check, SongInfo *info,
                                                                                SongFindingCallback callback,
                                                                                void *context) {
    songtime::Caller caller;
    // Null data is accepted with size 0 as an empty song, which ends as SONGTIME_NO_AUDIO; null
    // with any other size is refused.
    if ((data == nullptr && size != 0) || !songtime::ReadCaller(check, info, caller)) return SONGTIME_BAD_ARGUMENT;
    // Gives empty input a real address to point at; the size stays 0, so this byte is not part of
    // the data.
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t *bytes = data != nullptr ? static_cast<const uint8_t *>(data) : kNoBytes;
    songtime::IntegrityCheck integrity(caller.options, callback, context);
    SongInfo measured{};
    const int32_t result = songtime::CheckExactMemory(bytes, size, measured, integrity);
    integrity.Finish(result);
    songtime::Publish(integrity, measured, result, caller, check, info);
    return result;
}
