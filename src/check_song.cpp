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
    uint32_t checkSize;
    uint32_t options;
    uint32_t infoSize;
};

bool ReadCaller(const SongCheck *check, const SongInfo *info, Caller &caller) noexcept {
    if (check == nullptr) return false;
    std::memcpy(&caller.checkSize, &check->size, sizeof caller.checkSize);
    std::memcpy(&caller.options, &check->options, sizeof caller.options);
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

int32_t CheckOpenedFile(std::FILE *file, const Caller &caller, SongCheck *check, SongInfo *info,
                        SongFindingCallback callback, void *context) noexcept {
    if (file == nullptr) return SONGTIME_OPEN_FAILED;
    IntegrityCheck integrity(caller.options, callback, context);
    SongInfo measured{};
    const int32_t result = CheckExactStream(file, measured, integrity);
    std::fclose(file);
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
    return songtime::CheckOpenedFile(songtime::OpenRegularFile(path), caller, check, info, callback, context);
}

#if defined(_WIN32)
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
    if ((data == nullptr && size != 0) || !songtime::ReadCaller(check, info, caller)) return SONGTIME_BAD_ARGUMENT;
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t *bytes = data != nullptr ? static_cast<const uint8_t *>(data) : kNoBytes;
    songtime::IntegrityCheck integrity(caller.options, callback, context);
    SongInfo measured{};
    const int32_t result = songtime::CheckExactMemory(bytes, size, measured, integrity);
    integrity.Finish(result);
    songtime::Publish(integrity, measured, result, caller, check, info);
    return result;
}
