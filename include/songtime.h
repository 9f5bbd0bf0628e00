/*
 * songtime.h - playing time of MPEG audio files (MPEG-1, MPEG-2, MPEG-2.5;
 * Layer I, II and III) without decoding a sample.
 *
 * The library exports plain C functions: GetSongTime (GetSongTimeFromMemory
 * for bytes in memory), the historical measure in ticks and milliseconds,
 * and GetSongInfo / GetSongInfoFromMemory, the
 * exact playing time in samples with the stream's facts (and the UTF-16 path
 * forms GetSongTimeW and GetSongInfoW on Windows). It keeps no state, needs no
 * initialisation and is safe to call from any number of threads at once, on
 * the same file or on different files.
 */
#ifndef SONGTIME_H
#define SONGTIME_H

#include <stddef.h>
#include <stdint.h>
#if defined(_WIN32)
#  include <stddef.h> /* wchar_t */
#endif

#define SONGTIME_VERSION_MAJOR 1
#define SONGTIME_VERSION_MINOR 2
#define SONGTIME_VERSION_PATCH 0
#define SONGTIME_VERSION_STRING "1.2.0"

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

/*
 * GetSongTimeFromMemory - the same for `size` bytes at `data`, which hold a
 * whole file as it is stored on disk (since 1.2). The bytes are only read,
 * never kept.
 *
 * data   the bytes; null with `size` 0 is an empty file.
 * size   how many bytes `data` holds.
 * msOut  as for GetSongTime. May be null.
 *
 * For the same bytes the result and *msOut are exactly those GetSongTime
 * gives for a file holding them. A null `data` with a size above 0 gives 0,
 * leaves *msOut untouched and sets errno to EINVAL, as a file that cannot be
 * opened does. Thread-safe, with the same stack use and the same one 60 KiB
 * heap block as GetSongTime.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongTimeFromMemory(const void *data, size_t size, int32_t *msOut);

#if defined(_WIN32)
/*
 * GetSongTimeW - the same for a UTF-16 path, which can name any file on the
 * disk, also one whose name has characters outside the ANSI code page.
 * Results, open failures, errno and *msOut exactly as for GetSongTime.
 * Windows only.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongTimeW(const wchar_t *path, int32_t *msOut);
#endif

/* ------------------------------------------------------------------------
 * The exact playing time.
 *
 * GetSongTime above gives the historical measure and never changes. The
 * functions below give what a gapless decoder outputs: the number of PCM
 * samples per channel, after the encoder delay and padding recorded in a
 * LAME-style info frame are removed, with the stream's facts.
 * ------------------------------------------------------------------------ */

/* SongInfo.flags */
#define SONGTIME_FLAG_XING           0x0001u /* first frame is a Xing info frame (VBR), not counted as audio */
#define SONGTIME_FLAG_INFO           0x0002u /* first frame is an "Info" info frame (CBR), not counted as audio */
#define SONGTIME_FLAG_VBRI           0x0004u /* first frame is a VBRI info frame, not counted as audio */
#define SONGTIME_FLAG_LAME           0x0008u /* the info frame has a LAME-style extension (LAME, Lavc, Lavf: delay, padding) */
#define SONGTIME_FLAG_ID3V2          0x0010u /* one or more ID3v2 tags before the audio (or where a frame would start) */
#define SONGTIME_FLAG_ID3V1          0x0020u /* an ID3v1 tag at the end (with or without TAG+) */
#define SONGTIME_FLAG_APE            0x0040u /* an APEv1 or APEv2 tag at the end */
#define SONGTIME_FLAG_LYRICS3        0x0080u /* a Lyrics3v2 tag at the end */
#define SONGTIME_FLAG_ID3V2_TRAILING 0x0100u /* an ID3v2 tag appended at the end (found by its "3DI" footer) */
#define SONGTIME_FLAG_FREE_FORMAT    0x0200u /* free-format frames were measured */
#define SONGTIME_FLAG_FORMAT_CHANGE  0x0400u /* the sample rate, version or layer changes mid-stream (samples add up across it) */
#define SONGTIME_FLAG_CUT_FRAME      0x0800u /* a last frame cut off by the end of the file was dropped */
#define SONGTIME_FLAG_JUNK           0x1000u /* bytes that are neither frame nor tag were passed over (before, between or after frames) */
#define SONGTIME_FLAG_READ_ERROR     0x2000u /* a read failed part-way; the fields cover what came before */

/* SongInfo.bitrateMode */
#define SONGTIME_CBR 1u /* every audio frame has the same bitrate */
#define SONGTIME_VBR 2u /* the bitrate changes from frame to frame */

/* Results of GetSongInfo, GetSongInfoW and GetSongInfoFromMemory. */
#define SONGTIME_MEASURED      0  /* audio found; every field is filled in */
#define SONGTIME_NO_AUDIO      1  /* read to the end, no audio frame; counts are 0, tag flags set */
#define SONGTIME_READ_ERROR    2  /* a read failed part-way; the fields describe what came before */
#define SONGTIME_OPEN_FAILED (-1) /* the file was not opened; errno tells why; *info is not written */
#define SONGTIME_BAD_ARGUMENT (-2) /* a null pointer, or info->size below sizeof(SongInfo) of 1.1 */

/*
 * SongInfo - what GetSongInfo reports. The caller sets `size` to
 * sizeof(SongInfo) before the call; later versions only add fields at the
 * end. Every field has a fixed width and a fixed offset on every platform
 * (no padding), so the layout is the same for 32- and 64-bit hosts.
 */
typedef struct SongInfo {
    uint32_t size;             /* in: sizeof(SongInfo), set by the caller */
    uint32_t flags;            /* SONGTIME_FLAG_* */
    uint64_t samples;          /* PCM samples per channel a gapless decoder outputs (delay and padding removed) */
    uint64_t audioBytes;       /* bytes of the audio frames, as their headers give them (the info frame not counted) */
    uint64_t firstFrameOffset; /* file offset of the first audio frame */
    uint32_t ms;               /* playing time in milliseconds: each sample at its own frame's rate, truncated once */
    uint32_t sampleRate;       /* Hz, of the first audio frame */
    uint32_t channels;         /* 1 or 2, of the first audio frame */
    uint32_t mpegVersion;      /* 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5 */
    uint32_t layer;            /* 1, 2 or 3 */
    uint32_t audioFrames;      /* frames counted as audio (not the info frame, nor a cut last frame) */
    uint32_t encoderDelay;     /* samples removed at the start (from the LAME-style extension; else 0) */
    uint32_t encoderPadding;   /* samples of padding the extension records at the end (at least 529 are removed) */
    uint32_t bitrate;          /* average bitrate of the audio frames (bytes over untrimmed time), bit/s, rounded */
    uint32_t bitrateMode;      /* SONGTIME_CBR or SONGTIME_VBR; 0 without audio */
} SongInfo;

/*
 * GetSongInfo - measure the exact playing time of the MPEG audio file at `path`.
 *
 * path   NUL-terminated file name, handed unchanged to the platform's file
 *        opening (on Windows: in the ANSI code page). Read only. Only regular
 *        files are opened: a directory, FIFO or device is an open failure.
 * info   the structure to fill in. Set info->size to sizeof(SongInfo) first.
 *        It may sit at any address (no alignment is required).
 *
 * Returns SONGTIME_MEASURED, SONGTIME_NO_AUDIO or SONGTIME_READ_ERROR with
 * every field of *info written (info->size keeps the caller's value);
 * SONGTIME_OPEN_FAILED with errno telling why and *info not written; or
 * SONGTIME_BAD_ARGUMENT (`path` or `info` null, or info->size below 72, the
 * size of version 1.1) with nothing written.
 *
 * A larger info->size (a host built against a later header) is accepted:
 * this version writes its own 72 bytes and leaves the bytes after them as
 * the caller had them.
 *
 * Safe to call from any number of threads at once, with the same stack and
 * file handling as GetSongTime: at most 8 KiB of the caller's stack, its own
 * file handle (not inherited by child processes), one heap allocation of
 * 60 KiB freed before it returns (without it, the same result through a small
 * block on the stack). Nothing is kept from one call to the next.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongInfo(const char *path, SongInfo *info);

/*
 * GetSongInfoFromMemory - the same for `size` bytes at `data`, which hold a
 * whole file as it is stored on disk. The bytes are only read, never kept.
 *
 * data   the bytes; may be null only when `size` is 0 (no audio).
 * size   how many bytes `data` holds.
 * info   as for GetSongInfo.
 *
 * Returns SONGTIME_MEASURED or SONGTIME_NO_AUDIO, or SONGTIME_BAD_ARGUMENT
 * (null `data` with a size above 0, null `info`, info->size too small) with
 * nothing written. For the same bytes it fills *info exactly as GetSongInfo
 * does for a file holding them. Thread-safe; allocates nothing.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongInfoFromMemory(const void *data, size_t size, SongInfo *info);

#if defined(_WIN32)
/*
 * GetSongInfoW - GetSongInfo for a UTF-16 path, which can name any file on
 * the disk. Results, errno and *info exactly as for GetSongInfo. Windows only.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongInfoW(const wchar_t *path, SongInfo *info);
#endif

#ifdef __cplusplus
}
#endif

#endif /* SONGTIME_H */
