// GetSongTime: opens the file, walks its frames, closes it and converts the total.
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

// fopen succeeds on a directory on some systems; a directory is never a file
// to measure, whatever the platform does.
bool IsDirectory(std::FILE *file) noexcept {
    struct stat info;
    return fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode);
}

}  // namespace
}  // namespace songtime

extern "C" SONGTIME_API int32_t SONGTIME_CALL GetSongTime(const char *path, int32_t *msOut) {
    using namespace songtime;
    if (path == nullptr) return 0;
    std::FILE *file = OpenForReading(path);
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
