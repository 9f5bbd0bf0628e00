// OpenRegularFile: the one place a file to measure is opened; anything but a regular file is refused at once.
#ifndef SONGTIME_OPEN_FILE_H
#define SONGTIME_OPEN_FILE_H

#include <cerrno>
#include <cstdio>

namespace songtime {

// errno after OpenRegularFile refused something that opened but is not a
// regular file: a FIFO, a character or block device (/dev/zero, /dev/urandom,
// a terminal), on Windows NUL, CON or a pipe. (A socket does not even open:
// open() says ENXIO.) It is the value the kernel itself gives when a
// descriptor is of the wrong type for a call (copy_file_range, sendfile), and
// a null path gives it too.
constexpr int kNotRegularFileErrno = EINVAL;

// Opens `path` to be measured: a binary, read-only stream of a regular file,
// or nullptr with errno telling why not.
//
// - The stream is close-on-exec (POSIX) or not inheritable (Windows), so a
//   child that another thread of the host starts meanwhile does not get it.
// - The open never blocks: POSIX opens with O_NONBLOCK, checks the type of
//   the descriptor it got (not of the name, so a rename in between cannot
//   slip a FIFO in), then clears O_NONBLOCK again. Windows asks GetFileType
//   for a disk file.
// - Other handles may read and write the file meanwhile (Windows: opened
//   with _SH_DENYNO).
// - The stream is buffered as fopen's would be; a caller that reads through
//   a buffer of its own calls setvbuf(file, nullptr, _IONBF, 0) before its
//   first read. Close it with fclose.
//
// errno on failure: whatever the failed open set (ENOENT, EACCES, ENOTDIR,
// ENAMETOOLONG, ELOOP, EMFILE, ENXIO for a socket, ...), EISDIR for a
// directory (on every platform, also where the open itself would succeed or
// say EACCES), and kNotRegularFileErrno for anything else that is not a
// regular file or for a null path. errno is left alone on success.
std::FILE *OpenRegularFile(const char *path) noexcept;

#if defined(_WIN32)
// The same for a UTF-16 path.
std::FILE *OpenRegularFile(const wchar_t *path) noexcept;
#endif

}  // namespace songtime

#endif  // SONGTIME_OPEN_FILE_H
