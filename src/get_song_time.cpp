// GetSongTime (and GetSongTimeW on Windows): opens the file, walks its frames, closes it and converts the total.
#define SONGTIME_BUILDING
#include "songtime.h"

#include <sys/stat.h>

#include <cstdio>

#include "byte_source.h"
#include "frame_header.h"
#include "walk_frames.h"

#if defined(_WIN32)
#include <share.h>
#endif

// 32-bit x86 hosts built by Visual Basic 6 or Delphi keep the stack aligned to
// 4 bytes only, while GCC and Clang assume 16 at every function entry: the
// exported entries realign it before any of the library's code runs.
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define SONGTIME_ENTRY __attribute__((force_align_arg_pointer))
#else
#define SONGTIME_ENTRY
#endif

namespace songtime {
namespace {

// Binary, read only, and shared: other handles may read and write the file
// while it is measured.
std::FILE *OpenForReading(const char *path) noexcept {
#if defined(_WIN32)
    return _fsopen(path, "rb", _SH_DENYNO);
#else
    return std::fopen(path, "rb");
#endif
}

#if defined(_WIN32)
std::FILE *OpenForReading(const wchar_t *path) noexcept { return _wfsopen(path, L"rb", _SH_DENYNO); }
#endif

// fopen succeeds on a directory on some systems; a directory is never a file
// to measure, whatever the platform does.
bool IsDirectory(std::FILE *file) noexcept {
#if defined(_WIN32)
    struct _stati64 info;
    return _fstati64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR;
#else
    struct stat info;
    return fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode);
#endif
}

// Everything after the open, shared by both entries: a null `file` is an open
// failure and leaves *msOut alone.
int32_t MeasureOpenFile(std::FILE *file, int32_t *msOut) noexcept {
    if (file == nullptr) return 0;
    if (IsDirectory(file)) {
        std::fclose(file);
        return 0;
    }
    // Unbuffered: the walker's read-ahead block is the only buffer, so the
    // data is copied once.
    std::setvbuf(file, nullptr, _IONBF, 0);
    StreamSource stream(file);
    const int32_t total = WalkFrames(stream);
    std::fclose(file);
    if (msOut != nullptr) *msOut = total / kTicksPerMs;
    return total;
}

}  // namespace
}  // namespace songtime

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongTime(const char *path, int32_t *msOut) {
    if (path == nullptr) return 0;
    return songtime::MeasureOpenFile(songtime::OpenForReading(path), msOut);
}

#if defined(_WIN32)
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL GetSongTimeW(const wchar_t *path, int32_t *msOut) {
    if (path == nullptr) return 0;
    return songtime::MeasureOpenFile(songtime::OpenForReading(path), msOut);
}
#endif
