// OpenRegularFile: opens without blocking, then keeps the stream only if the opened file is a regular file.
#include "open_file.h"

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace songtime {
namespace {

#if defined(_WIN32)

// A directory fails to open with EACCES ("access denied"): say EISDIR instead,
// as POSIX does. The attributes are read after the failure, for the errno only.
template <class Char, class Attributes>
void NameDirectory(const Char *path, Attributes getAttributes) noexcept {
    if (errno != EACCES) return;
    const DWORD attributes = getAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
}

// Keeps `file` if its handle is a disk file; NUL and CON are character
// devices, pipes are pipes, and none of them is measured.
std::FILE *KeepDiskFile(std::FILE *file, int savedErrno) noexcept {
    if (file == nullptr) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        errno = kNotRegularFileErrno;
        return nullptr;
    }
    errno = savedErrno;
    return file;
}

#else

// Closes `fd` without letting close() change errno.
void CloseKeepingErrno(int fd) noexcept {
    const int reason = errno;
    close(fd);
    errno = reason;
}

#endif

}  // namespace

#if defined(_WIN32)

// "N": the handle is not inherited by processes the host creates.
std::FILE *OpenRegularFile(const char *path) noexcept {
    if (path == nullptr) {
        errno = kNotRegularFileErrno;
        return nullptr;
    }
    const int savedErrno = errno;
    std::FILE *file = _fsopen(path, "rbN", _SH_DENYNO);
    if (file == nullptr) NameDirectory(path, GetFileAttributesA);
    return KeepDiskFile(file, savedErrno);
}

std::FILE *OpenRegularFile(const wchar_t *path) noexcept {
    if (path == nullptr) {
        errno = kNotRegularFileErrno;
        return nullptr;
    }
    const int savedErrno = errno;
    std::FILE *file = _wfsopen(path, L"rbN", _SH_DENYNO);
    if (file == nullptr) NameDirectory(path, GetFileAttributesW);
    return KeepDiskFile(file, savedErrno);
}

#else

std::FILE *OpenRegularFile(const char *path) noexcept {
    if (path == nullptr) {
        errno = kNotRegularFileErrno;
        return nullptr;
    }
    const int savedErrno = errno;
    // O_NONBLOCK: opening a FIFO with no writer, or a device that waits for
    // a carrier, returns at once instead of waiting. O_NOCTTY: a terminal
    // opened here never becomes the host's controlling terminal.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileErrno;
        return nullptr;
    }
    // Reads block again, as they do on any regular file.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    errno = savedErrno;
    return file;
}

#endif

}  // namespace songtime
