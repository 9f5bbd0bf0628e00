// CheckSong, CheckSongW, CheckSongFromMemory, CheckSongBatch and CheckSongBatchW: argument checks, the open, the exact walk with the integrity check watching, the close.
#define SONGTIME_BUILDING
#include "songtime.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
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
static_assert(offsetof(SongCheck, options) == 4 && offsetof(SongCheck, damage) == 8 &&
                  offsetof(SongCheck, information) == 12 && offsetof(SongCheck, kinds) == 16 && offsetof(SongCheck, verdict) == 20 &&
                  offsetof(SongCheck, kindsHigh) == 24 && sizeof(SongCheck) == 28,
              "SongCheck layout");

namespace songtime {
namespace {

// The least sizes a caller may pass (SongCheck of 1.2, SongInfo of 1.1), and
// the SongCheck this version writes: a caller of 1.2 gets its 20 bytes.
constexpr uint32_t kSongCheckSize1_2 = 20;
constexpr uint32_t kSongCheckSize1_3 = 28;
constexpr uint32_t kSongInfoSize1_1 = 72;
static_assert(kSongCheckSize1_3 == sizeof(SongCheck) && kSongInfoSize1_1 == sizeof(SongInfo), "own sizes");

// Damage kinds that are the bytes a walk passed over: a file of no frames
// consists of them, and is damaged only by something else.
constexpr uint32_t kJunkKinds = 1u << SONGTIME_FINDING_JUNK_BEFORE_AUDIO | 1u << SONGTIME_FINDING_JUNK_BETWEEN_FRAMES |
                                1u << SONGTIME_FINDING_JUNK_AFTER_AUDIO | 1u << SONGTIME_FINDING_ZEROS_BEFORE_AUDIO |
                                1u << SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES | 1u << SONGTIME_FINDING_ZEROS_AFTER_AUDIO;
constexpr uint32_t kDamageKinds = (2u << SONGTIME_FINDING_LAST_DAMAGE) - 2u;

// The one verdict rule: a read error first, then whether audio was found.
uint32_t Verdict(int32_t result, const IntegrityCheck &integrity) noexcept {
    if (result == SONGTIME_READ_ERROR) return SONGTIME_VERDICT_READ_ERROR;
    if (result == SONGTIME_NO_AUDIO)
        return (integrity.kinds() & kDamageKinds & ~kJunkKinds) != 0 ? SONGTIME_VERDICT_DAMAGED
                                                                      : SONGTIME_VERDICT_NO_FRAMES;
    return integrity.damage() > 0 ? SONGTIME_VERDICT_DAMAGED : SONGTIME_VERDICT_OK;
}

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

void Publish(const IntegrityCheck &integrity, SongInfo &measured, int32_t result, const Caller &caller,
             SongCheck *check, SongInfo *info) noexcept {
    SongCheck counts;
    counts.size = caller.checkSize;
    counts.options = caller.options;
    counts.damage = integrity.damage();
    counts.information = integrity.information();
    counts.kinds = integrity.kinds();
    counts.verdict = Verdict(result, integrity);
    counts.kindsHigh = integrity.kindsHigh();
    std::memcpy(check, &counts, caller.checkSize < kSongCheckSize1_3 ? kSongCheckSize1_2 : kSongCheckSize1_3);
    if (info == nullptr) return;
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


// --- The batch: CheckSong for many paths, the counts only ---

// One row of a batch: the counts at `checkRow`, the SongInfo at `infoRow`
// (null when the caller wants none), the result and the errno. The file is
// checked as CheckSong checks it; a row that was not checked gets zeros, its
// sizes and options as given and (where the caller's SongCheck has one) the
// verdict SONGTIME_VERDICT_OPEN_FAILED.
template <class Char>
void CheckBatchRow(const Char *path, const Caller &caller, unsigned char *checkRow, unsigned char *infoRow,
                   int32_t *result, int32_t *error) noexcept {
    SongCheck *check = reinterpret_cast<SongCheck *>(checkRow);
    SongInfo *info = reinterpret_cast<SongInfo *>(infoRow);
    int32_t outcome = SONGTIME_BAD_ARGUMENT;
    int reason = 0;
    if (path != nullptr) {
        errno = 0;
        outcome = CheckOpenedFile(OpenRegularFile(path), caller, check, info, nullptr, nullptr);
        if (outcome == SONGTIME_OPEN_FAILED || outcome == SONGTIME_READ_ERROR) reason = errno;
    }
    if (outcome == SONGTIME_OPEN_FAILED || outcome == SONGTIME_BAD_ARGUMENT) {
        SongCheck counts{};
        counts.size = caller.checkSize;
        counts.options = caller.options;
        counts.verdict = SONGTIME_VERDICT_OPEN_FAILED;
        std::memcpy(check, &counts, caller.checkSize < kSongCheckSize1_3 ? kSongCheckSize1_2 : kSongCheckSize1_3);
        if (info != nullptr) {
            SongInfo zeros{};
            zeros.size = caller.infoSize;
            std::memcpy(info, &zeros, kSongInfoSize1_1);
        }
    }
    std::memcpy(result, &outcome, sizeof outcome);
    if (error != nullptr) {
        const int32_t number = reason;
        std::memcpy(error, &number, sizeof number);
    }
}

// The whole batch, for narrow and (on Windows) UTF-16 paths alike: the
// arguments checked before anything is written, then a row per path on the
// calling thread, the caller's errno as it was.
template <class Char>
int32_t CheckBatch(const Char *const *paths, size_t count, uint32_t options, SongCheck *checks, size_t checkSize,
                   SongInfo *infos, size_t infoSize, int32_t *results, int32_t *errors) noexcept {
    if (checkSize < kSongCheckSize1_2 || checkSize > UINT32_MAX) return SONGTIME_BAD_ARGUMENT;
    if (infos != nullptr && (infoSize < kSongInfoSize1_1 || infoSize > UINT32_MAX)) return SONGTIME_BAD_ARGUMENT;
    if (count == 0) return SONGTIME_MEASURED;
    if (paths == nullptr || checks == nullptr || results == nullptr) return SONGTIME_BAD_ARGUMENT;
    const Caller caller{static_cast<uint32_t>(checkSize), options,
                        infos != nullptr ? static_cast<uint32_t>(infoSize) : 0u};
    const int savedErrno = errno;
    unsigned char *checkRows = reinterpret_cast<unsigned char *>(checks);
    unsigned char *infoRows = reinterpret_cast<unsigned char *>(infos);
    for (size_t i = 0; i < count; ++i)
        CheckBatchRow(paths[i], caller, checkRows + i * checkSize, infoRows != nullptr ? infoRows + i * infoSize : nullptr,
                      results + i, errors != nullptr ? errors + i : nullptr);
    errno = savedErrno;
    return SONGTIME_MEASURED;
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

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL CheckSongBatch(const char *const *paths, size_t count,
                                                                           uint32_t options, SongCheck *checks,
                                                                           size_t checkSize, SongInfo *infos,
                                                                           size_t infoSize, int32_t *results,
                                                                           int32_t *errors) {
    return songtime::CheckBatch(paths, count, options, checks, checkSize, infos, infoSize, results, errors);
}

#if defined(_WIN32)
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL CheckSongBatchW(const wchar_t *const *paths, size_t count,
                                                                            uint32_t options, SongCheck *checks,
                                                                            size_t checkSize, SongInfo *infos,
                                                                            size_t infoSize, int32_t *results,
                                                                            int32_t *errors) {
    return songtime::CheckBatch(paths, count, options, checks, checkSize, infos, infoSize, results, errors);
}
#endif
