// OpenRegularFile: the one place a file to measure is opened; anything but a regular file is refused at once.
#ifndef SONGTIME_OPEN_FILE_H
#define SONGTIME_OPEN_FILE_H

#include <cerrno>
#include <cstdint>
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
//   slip a FIFO in), then clears O_NONBLOCK again (one fcntl). Windows asks
//   GetFileType for a disk file.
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

// The start of a regular file, read into the caller's block as the file is opened.
struct FirstBlock {
    // The stream of the rest of the file, positioned right after the bytes
    // held, unbuffered (the block is the only buffer); null when the bytes
    // held are the whole file, which is closed already. Close it with fclose.
    std::FILE *rest;
    int32_t held;    // the file's first bytes, now at the block's start
    bool readError;  // reading them failed part-way: `held` bytes came before the failure (rest is null)
};

// Opens `path` as OpenRegularFile does, with the same guarantees and errno,
// and reads up to `capacity` bytes of its start into `block`. A file that
// fits in the block costs open, fstat, one read and close: the read that
// would only say "end of file" is left out when the file's size says so,
// and O_NONBLOCK stays set, since reads of a regular file do not heed it
// (where a file system does, it answers EAGAIN, and one fcntl clears it). A
// larger file goes on as a blocking stream. False when the open failed.
bool OpenWithFirstBlock(const char *path, uint8_t *block, int32_t capacity, FirstBlock &first) noexcept;

#if defined(_WIN32)
// The same for a UTF-16 path.
std::FILE *OpenRegularFile(const wchar_t *path) noexcept;
bool OpenWithFirstBlock(const wchar_t *path, uint8_t *block, int32_t capacity, FirstBlock &first) noexcept;
#endif

}  // namespace songtime

#endif  // SONGTIME_OPEN_FILE_H
