// SeekFile and FileSize: 64-bit positions in a C stream, on every platform, for the walks and the tag search.
#ifndef SONGTIME_FILE_SEEK_H
#define SONGTIME_FILE_SEEK_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace songtime {

// Moves `file`'s position as fseek does (`whence`: SEEK_SET, SEEK_CUR or
// SEEK_END), with offsets past 2 GiB also where long has 32 bits.
inline bool SeekFile(std::FILE *file, int64_t offset, int whence) noexcept {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

// The size of the file behind `file`; leaves the position at its end.
inline bool FileSize(std::FILE *file, uint64_t &size) noexcept {
    if (!SeekFile(file, 0, SEEK_END)) return false;
#if defined(_WIN32)
    const long long end = _ftelli64(file);
#else
    const off_t end = ftello(file);
#endif
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return true;
}

}  // namespace songtime

#endif  // SONGTIME_FILE_SEEK_H
