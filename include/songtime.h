/*
 * songtime.h - playing time of MPEG audio files (MPEG-1, MPEG-2, MPEG-2.5;
 * Layer I, II and III) without decoding a sample.
 *
 * The library exports one plain C function, GetSongTime. It keeps no state,
 * needs no initialisation and is safe to call from any number of threads at
 * once, on the same file or on different files.
 */
#ifndef SONGTIME_H
#define SONGTIME_H

#include <stdint.h>
#if defined(_WIN32)
#  include <stddef.h> /* wchar_t */
#endif

#define SONGTIME_VERSION_MAJOR 1
#define SONGTIME_VERSION_MINOR 0
#define SONGTIME_VERSION_PATCH 0
#define SONGTIME_VERSION_STRING "1.0.0"

/*
 * SONGTIME_API: how the function is linked. The library's own sources define
 * SONGTIME_BUILDING before including this header; hosts define nothing.
 */
#ifndef SONGTIME_API
#  if defined(_WIN32) || defined(__CYGWIN__)
#    if defined(SONGTIME_BUILDING) && !defined(SONGTIME_STATIC)
#      define SONGTIME_API __declspec(dllexport)
#    else
#      define SONGTIME_API
#    endif
#  elif defined(__GNUC__) && defined(SONGTIME_BUILDING)
#    define SONGTIME_API __attribute__((visibility("default")))
#  else
#    define SONGTIME_API
#  endif
#endif

/*
 * SONGTIME_CALL: the calling convention; empty means the plain C one (cdecl).
 * A library built with SONGTIME_STDCALL installs a copy of this header whose
 * definition below reads __stdcall, so hosts compiled against it call it right.
 */
#ifndef SONGTIME_CALL
#  define SONGTIME_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * GetSongTime - measure how long the MPEG audio file at `path` plays.
 *
 * path   NUL-terminated file name, handed unchanged to the platform's file
 *        opening (on Windows: in the ANSI code page). Read only.
 * msOut  receives the playing time in milliseconds (the result divided by 90,
 *        truncated). May be null, in which case nothing is written.
 *
 * Returns the playing time in ticks of 1/90,000 s, at most 2,147,483,647
 * (longer streams are clamped there, about 6 h 37 min 41 s).
 *
 * Only regular files are measured. When the file cannot be opened (it does not
 * exist, access is denied, it is a directory, a FIFO, a device such as
 * /dev/zero or NUL, a socket or a pipe, or `path` is null) the result is 0,
 * *msOut is left untouched, and errno says why: the value the failed open set
 * (ENOENT, EACCES, ENOTDIR, ENAMETOOLONG, ELOOP, EMFILE, ...; ENXIO for a
 * socket), EISDIR for a directory, EINVAL for any other file that is not a
 * regular file, and for a null path. Such a call returns at once: it never
 * waits for a FIFO's writer or reads a device. A file that opens but holds no
 * frame gives 0 and *msOut = 0, so a host tells the two apart by whether
 * *msOut was written. Nothing else is reported; errno means nothing after a
 * call that wrote *msOut.
 *
 * Safe to call from any number of threads at once, also from threads with
 * small stacks: a call uses at most 8 KiB of the caller's stack. Each call
 * opens, reads and closes its own file handle, which child processes started
 * meanwhile do not inherit. Besides the C runtime's stream for that handle, a
 * call makes one heap allocation, its 60 KiB read-ahead block, freed before
 * it returns (if it cannot be had, the call reads the file in 512-byte steps,
 * with the same result). Nothing is kept from one call to the next.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongTime(const char *path, int32_t *msOut);

#if defined(_WIN32)
/*
 * GetSongTimeW - the same for a UTF-16 path, which can name any file on the
 * disk, also one whose name has characters outside the ANSI code page.
 * Results, open failures, errno and *msOut exactly as for GetSongTime.
 * Windows only.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongTimeW(const wchar_t *path, int32_t *msOut);
#endif

#ifdef __cplusplus
}
#endif

#endif /* SONGTIME_H */
