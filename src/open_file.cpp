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

namespace {

// The first block through the stream itself.
bool ReadFirstBlock(std::FILE *file, uint8_t *block, int32_t capacity, FirstBlock &first) noexcept {
    if (file == nullptr) return false;
    std::setvbuf(file, nullptr, _IONBF, 0);
    const size_t got = std::fread(block, 1, static_cast<size_t>(capacity), file);
    first = FirstBlock{file, static_cast<int32_t>(got), false};
    if (got < static_cast<size_t>(capacity)) {
        first.readError = std::ferror(file) != 0;
        std::fclose(file);
        first.rest = nullptr;
    }
    return true;
}

}  // namespace

bool OpenWithFirstBlock(const char *path, uint8_t *block, int32_t capacity, FirstBlock &first) noexcept {
    return ReadFirstBlock(OpenRegularFile(path), block, capacity, first);
}

bool OpenWithFirstBlock(const wchar_t *path, uint8_t *block, int32_t capacity, FirstBlock &first) noexcept {
    return ReadFirstBlock(OpenRegularFile(path), block, capacity, first);
}

#else

namespace {

// The descriptor of `path` if it is a regular file, opened without blocking
// and close-on-exec, with its size; -1 with errno set otherwise.
int OpenRegularDescriptor(const char *path, uint64_t &size) noexcept {
    if (path == nullptr) {
        errno = kNotRegularFileErrno;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO with no writer, or a device that waits for
    // a carrier, returns at once instead of waiting. O_NOCTTY: a terminal
    // opened here never becomes the host's controlling terminal.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileErrno;
        return -1;
    }
    size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return fd;
}

// Makes reads block again, as they do on any regular file. The open set no
// other status flag that F_SETFL changes (O_APPEND, O_ASYNC, O_DIRECT,
// O_NOATIME), so one call clears O_NONBLOCK without reading the flags first.
// Closes `fd` on failure.
bool ClearNonBlocking(int fd) noexcept {
    if (fcntl(fd, F_SETFL, 0) == 0) return true;
    CloseKeepingErrno(fd);
    return false;
}

// The stream of `fd`; null, with `fd` closed and errno set, on failure.
std::FILE *StreamOf(int fd) noexcept {
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr) CloseKeepingErrno(fd);
    return file;
}

}  // namespace

std::FILE *OpenRegularFile(const char *path) noexcept {
    const int savedErrno = errno;
    uint64_t size = 0;
    const int fd = OpenRegularDescriptor(path, size);
    if (fd < 0 || !ClearNonBlocking(fd)) return nullptr;
    std::FILE *file = StreamOf(fd);
    if (file == nullptr) return nullptr;
    errno = savedErrno;
    return file;
}

bool OpenWithFirstBlock(const char *path, uint8_t *block, int32_t capacity, FirstBlock &first) noexcept {
    const int savedErrno = errno;
    uint64_t size = 0;
    const int fd = OpenRegularDescriptor(path, size);
    if (fd < 0) return false;
    first = FirstBlock{nullptr, 0, false};
    const size_t want = static_cast<size_t>(capacity);
    size_t held = 0;
    // Reads of a regular file do not heed O_NONBLOCK on local file systems,
    // so it stays set for the first block; a file system that heeds it says
    // EAGAIN, and the descriptor is made blocking then.
    bool blocking = false;
    while (held < want) {
        const ssize_t got = read(fd, block + held, want - held);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !blocking) {
            if (!ClearNonBlocking(fd)) return false;
            blocking = true;
            continue;
        }
        if (got < 0) {
            first.readError = true;
            break;
        }
        if (got == 0) break;
        held += static_cast<size_t>(got);
        // The whole file as fstat saw it: the read that would say "end of
        // file" is not made (a file of size 0, as /proc shows them, is read
        // to its end).
        if (size != 0 && held >= size) break;
    }
    first.held = static_cast<int32_t>(held);
    if (held < want || first.readError) {
        if (first.readError) {
            CloseKeepingErrno(fd);
        } else {
            close(fd);
            errno = savedErrno;
        }
        return true;
    }
    // The rest is read through a stream that blocks.
    if (!blocking && !ClearNonBlocking(fd)) return false;
    std::FILE *file = StreamOf(fd);
    if (file == nullptr) return false;
    std::setvbuf(file, nullptr, _IONBF, 0);
    first.rest = file;
    errno = savedErrno;
    return true;
}

#endif

}  // namespace songtime
