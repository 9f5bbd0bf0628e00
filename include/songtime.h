/*
 * songtime.h - playing time of MPEG audio files (MPEG-1, MPEG-2, MPEG-2.5;
 * Layer I, II and III) without decoding a sample.
 *
 * The library exports plain C functions: GetSongTime (GetSongTimeFromMemory
 * for bytes in memory), the historical measure in ticks and milliseconds,
 * and GetSongInfo / GetSongInfoFromMemory, the
 * exact playing time in samples with the stream's facts (and the UTF-16 path
 * forms GetSongTimeW and GetSongInfoW on Windows), and GetSongInfoBatch (and
 * GetSongInfoBatchW), the exact query for many paths in one call. It keeps no state, needs no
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
#define SONGTIME_VERSION_MINOR 3
#define SONGTIME_VERSION_PATCH 0
#define SONGTIME_VERSION_STRING "1.3.0"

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
#define SONGTIME_FLAG_LYRICS3        0x0080u /* a Lyrics3 tag (v1 or v2) at the end */
#define SONGTIME_FLAG_ID3V2_TRAILING 0x0100u /* an ID3v2 tag appended at the end (found by its "3DI" footer) */
#define SONGTIME_FLAG_FREE_FORMAT    0x0200u /* free-format frames were measured */
#define SONGTIME_FLAG_FORMAT_CHANGE  0x0400u /* the sample rate, version or layer changes mid-stream (samples add up across it) */
#define SONGTIME_FLAG_CUT_FRAME      0x0800u /* a last frame cut off by the end of the file was dropped */
#define SONGTIME_FLAG_JUNK           0x1000u /* bytes that are neither frame nor tag were passed over (before, between or after frames) */
#define SONGTIME_FLAG_READ_ERROR     0x2000u /* a read failed part-way; the fields cover what came before */
#define SONGTIME_FLAG_RIFF_WAVE      0x4000u /* the stream is wrapped in RIFF/WAVE (format 0x50 or 0x55); walked within its data chunk (since 1.3) */

/* SongInfo.bitrateMode */
#define SONGTIME_CBR 1u /* every audio frame has the same bitrate */
#define SONGTIME_VBR 2u /* the bitrate changes from frame to frame */

/* Results of GetSongInfo, GetSongInfoW, GetSongInfoFromMemory (and per path of GetSongInfoBatch). */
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

/*
 * GetSongInfoBatch - GetSongInfo for `count` paths in one call, one after the
 * other on the calling thread (the batch starts no thread of its own; a host
 * that wants several at once gives each thread a slice of the arrays).
 *
 * paths     `count` NUL-terminated file names, as GetSongInfo takes them.
 * count     how many paths; 0 does nothing.
 * infos     an array of `count` records, `infoSize` bytes apart. Record i gets
 *           what GetSongInfo would write for paths[i], its `size` set to
 *           `infoSize`; a path that was not measured gets a record of zeros
 *           (`size` set likewise). Bytes past the first 72 of each record are
 *           left as they were. The caller need not fill in anything.
 * infoSize  the record size and spacing: sizeof(SongInfo), at least 72.
 * results   receives GetSongInfo's result for each path: SONGTIME_MEASURED,
 *           SONGTIME_NO_AUDIO, SONGTIME_READ_ERROR, SONGTIME_OPEN_FAILED, or
 *           SONGTIME_BAD_ARGUMENT for a null path.
 * errors    receives the errno of each path: why it could not be opened, or
 *           the read that failed (0 when the system did not say); 0 for a path
 *           measured to its end. May be null.
 *
 * Returns SONGTIME_MEASURED when every path has its row (whatever each row
 * says), or SONGTIME_BAD_ARGUMENT with nothing written when `paths`, `infos`
 * or `results` is null while `count` is above 0, or `infoSize` is below 72.
 * The caller's errno is left as it was. Thread-safe, with GetSongInfo's stack
 * and file handling for each path; nothing is kept between paths.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongInfoBatch(const char *const *paths, size_t count, SongInfo *infos,
                                                    size_t infoSize, int32_t *results, int32_t *errors);

#if defined(_WIN32)
/*
 * GetSongInfoW - GetSongInfo for a UTF-16 path, which can name any file on
 * the disk. Results, errno and *info exactly as for GetSongInfo. Windows only.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongInfoW(const wchar_t *path, SongInfo *info);

/*
 * GetSongInfoBatchW - GetSongInfoBatch for UTF-16 paths (since 1.3): the
 * same arguments, rows, results, errno values and return value, each path
 * opened as GetSongInfoW opens it. Windows only.
 */
SONGTIME_API int32_t SONGTIME_CALL GetSongInfoBatchW(const wchar_t *const *paths, size_t count, SongInfo *infos,
                                                     size_t infoSize, int32_t *results, int32_t *errors);
#endif

/* ------------------------------------------------------------------------
 * The integrity check.
 *
 * CheckSong walks a file as GetSongInfo does (same open, same read-ahead
 * block, same SongInfo) and reports, one call of the host's callback each,
 * what it finds: damage (bytes that are neither frame nor tag, a frame cut
 * short or cut off, a CRC or a count that does not match, a tag or a change
 * of format inside the stream) and information that is no damage (the tags,
 * the encoder's info frame, free format, a bitrate that varies).
 * ------------------------------------------------------------------------ */

/* SongFinding.kind: damage */
#define SONGTIME_FINDING_JUNK_BEFORE_AUDIO     1u  /* bytes that are neither frame nor tag before the first frame */
#define SONGTIME_FINDING_JUNK_BETWEEN_FRAMES   2u  /* the same between two frames (bytes inserted, or a splice) */
#define SONGTIME_FINDING_JUNK_AFTER_AUDIO      3u  /* the same after the last frame, before the tags at the end */
#define SONGTIME_FINDING_ZEROS_BEFORE_AUDIO    4u  /* a run of zero bytes before the first frame */
#define SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES  5u  /* a run of zero bytes between two frames */
#define SONGTIME_FINDING_ZEROS_AFTER_AUDIO     6u  /* a run of zero bytes after the last frame */
#define SONGTIME_FINDING_LOST_SYNC             7u  /* a frame whose length runs past the next frame's header: bytes of it are missing */
#define SONGTIME_FINDING_CUT_FRAME             8u  /* the last frame is cut off (by the end of the file or by a tag) */
#define SONGTIME_FINDING_FRAME_CRC             9u  /* a frame's CRC-16 does not match its contents */
#define SONGTIME_FINDING_TAG_CRC              10u  /* the LAME extension's tag CRC does not match the info frame */
#define SONGTIME_FINDING_MUSIC_CRC            11u  /* the LAME extension's music CRC does not match the audio frames */
#define SONGTIME_FINDING_FRAME_COUNT          12u  /* the info frame's frame count differs from the frames walked */
#define SONGTIME_FINDING_BYTE_COUNT           13u  /* its byte count (or the LAME music length) differs from the bytes walked */
#define SONGTIME_FINDING_ID3V2_IN_STREAM      14u  /* an ID3v2 tag between frames */
#define SONGTIME_FINDING_ID3V1_IN_STREAM      15u  /* an ID3v1 tag between frames (or with bytes after it) */
#define SONGTIME_FINDING_APE_IN_STREAM        16u  /* an APE tag between frames */
#define SONGTIME_FINDING_APE_BEFORE_AUDIO     17u  /* an APE tag before the first frame (players expect it at the end) */
#define SONGTIME_FINDING_ID3V2_PAST_END       18u  /* an ID3v2 tag whose size runs past the end of the file: players skip everything */
#define SONGTIME_FINDING_FORMAT_CHANGE        19u  /* the sample rate, version or layer changes (a splice) */
/* 20 was the channel mode change, damage in 1.2; since 1.3 it is information (32) and 20 is not given */
#define SONGTIME_FINDING_INFO_FRAME_IN_STREAM 21u  /* an info frame (Xing, Info, VBRI) after the first frame (a splice) */
#define SONGTIME_FINDING_READ_ERROR           22u  /* a read failed part-way; nothing after `offset` was checked */
/* SongFinding.kind: information, no damage */
#define SONGTIME_FINDING_ID3V2_TAG            24u  /* an ID3v2 tag before the audio */
#define SONGTIME_FINDING_ID3V1_TAG            25u  /* an ID3v1 tag at the end */
#define SONGTIME_FINDING_APE_TAG              26u  /* an APE tag at the end */
#define SONGTIME_FINDING_LYRICS3_TAG          27u  /* a Lyrics3 tag at the end (found = its version: 1 or 2) */
#define SONGTIME_FINDING_ID3V2_TAG_AT_END     28u  /* an ID3v2 tag appended at the end (with or without its footer) */
#define SONGTIME_FINDING_INFO_FRAME           29u  /* the encoder's info frame (found = SONGTIME_FLAG_XING, _INFO or _VBRI, | _LAME) */
#define SONGTIME_FINDING_FREE_FORMAT          30u  /* free-format frames, from this one */
#define SONGTIME_FINDING_VARIABLE_BITRATE     31u  /* the bitrate changes, first at this frame */
#define SONGTIME_FINDING_CHANNEL_MODE_CHANGE  32u  /* the channel mode changes to or from mono or dual channel (since 1.3) */
#define SONGTIME_FINDING_TAG_PADDING          33u  /* zero bytes between the leading tags and the first frame (since 1.3) */
#define SONGTIME_FINDING_LONE_FRAME           34u  /* a single frame with no frame after it, not taken as audio (since 1.3) */
#define SONGTIME_FINDING_RIFF_WAVE            35u  /* a RIFF/WAVE wrapper; the walk kept to its data chunk (since 1.3) */
#define SONGTIME_FINDING_LAST_DAMAGE          23u  /* kinds up to this one are damage */

/* SongCheck.verdict (since 1.3): the one rule every front-end shows */
#define SONGTIME_VERDICT_OK          1u /* audio frames found, no damage */
#define SONGTIME_VERDICT_DAMAGED     2u /* damage found: with audio, any damage; without, damage besides the junk runs */
#define SONGTIME_VERDICT_NO_FRAMES   3u /* no audio frame, nothing wrong besides the bytes that are not audio */
#define SONGTIME_VERDICT_READ_ERROR  4u /* a read failed part-way; the findings cover what came before */
#define SONGTIME_VERDICT_OPEN_FAILED 5u /* never written by the library: for hosts, when CheckSong gives SONGTIME_OPEN_FAILED */

/* CheckSong options (SongCheck.options) */
#define SONGTIME_CHECK_NO_MUSIC_CRC 0x0001u /* skip the music CRC, the one check that reads every audio byte */

/*
 * SongFinding - one finding, as the callback gets it. Every field has a fixed
 * width and offset on every platform (40 bytes, no padding).
 */
typedef struct SongFinding {
    uint32_t size;     /* sizeof(SongFinding) of this version, 40; later versions only add fields */
    uint32_t kind;     /* SONGTIME_FINDING_* */
    uint64_t offset;   /* file offset where it starts: the frame, the tag or the first byte of the run */
    uint64_t bytes;    /* its length in the file (for a count: the info frame's) */
    uint32_t frame;    /* frames before it (the info frame included): the number of the frame it is in, from 0 */
    uint32_t damage;   /* 1 for damage (kind up to SONGTIME_FINDING_LAST_DAMAGE), 0 for information */
    uint32_t expected; /* what the file records, for CRCs and counts (a cut frame: its whole length); else 0 */
    uint32_t found;    /* what the bytes give; else 0 */
} SongFinding;

/*
 * SongCheck - the check's options and its counts. The caller sets `size` to
 * sizeof(SongCheck) and `options` before the call; later versions only add
 * fields at the end. 28 bytes, no padding (20 in 1.2, whose hosts still pass
 * 20 and get the first five fields).
 */
typedef struct SongCheck {
    uint32_t size;        /* in: sizeof(SongCheck) */
    uint32_t options;     /* in: SONGTIME_CHECK_* */
    uint32_t damage;      /* out: findings that are damage */
    uint32_t information; /* out: findings that are information */
    uint32_t kinds;       /* out: bit (1 << kind) set for every kind below 32 reported */
    uint32_t verdict;     /* out: SONGTIME_VERDICT_* (since 1.3) */
    uint32_t kindsHigh;   /* out: bit (1 << (kind - 32)) set for every kind from 32 reported (since 1.3) */
} SongCheck;

/*
 * The host's callback: called once per finding, in file order (the info
 * frame's CRCs and counts, and the tags at the end, once the walk is done),
 * on the calling thread, before CheckSong returns. `finding` points to the
 * library's own copy, valid during the call only. Declared with the
 * library's calling convention (stdcall in the stdcall build).
 */
typedef void(SONGTIME_CALL *SongFindingCallback)(void *context, const SongFinding *finding);

/*
 * CheckSong - check the MPEG audio file at `path` for damage.
 *
 * path      as for GetSongInfo.
 * check     options in, counts out; set check->size first.
 * info      receives the SongInfo of the same walk (exactly what GetSongInfo
 *           gives); set info->size first. May be null.
 * callback  called for each finding; may be null (the counts only).
 * context   handed to the callback unchanged.
 *
 * Returns what GetSongInfo returns for the file (SONGTIME_MEASURED,
 * SONGTIME_NO_AUDIO, SONGTIME_READ_ERROR, SONGTIME_OPEN_FAILED with errno
 * set and nothing written or called), or SONGTIME_BAD_ARGUMENT (null path or
 * check, a size too small) with nothing written. The file is damaged when
 * check->damage is above 0.
 *
 * Thread-safe, with GetSongInfo's stack and file handling: at most 8 KiB of
 * the caller's stack besides the callback's own, one 60 KiB heap block for
 * the whole call, nothing allocated per finding.
 */
SONGTIME_API int32_t SONGTIME_CALL CheckSong(const char *path, SongCheck *check, SongInfo *info,
                                             SongFindingCallback callback, void *context);

/*
 * CheckSongFromMemory - the same for `size` bytes at `data` (a whole file as
 * stored on disk; null only when `size` is 0). Same findings in the same
 * order as CheckSong on a file holding the bytes; never SONGTIME_READ_ERROR.
 * Allocates nothing.
 */
SONGTIME_API int32_t SONGTIME_CALL CheckSongFromMemory(const void *data, size_t size, SongCheck *check, SongInfo *info,
                                                       SongFindingCallback callback, void *context);

#if defined(_WIN32)
/* CheckSongW - CheckSong for a UTF-16 path. Windows only. */
SONGTIME_API int32_t SONGTIME_CALL CheckSongW(const wchar_t *path, SongCheck *check, SongInfo *info,
                                              SongFindingCallback callback, void *context);
#endif

/*
 * CheckSongBatch - CheckSong for `count` paths in one call, the counts only
 * (since 1.3): no callback, so a row is what a host keeps of a file it checks
 * among many (the counts, the verdict, which kinds were reported; a host that
 * wants a file's findings calls CheckSong for it). One path after the other on
 * the calling thread; a host that wants several at once gives each thread a
 * slice of the arrays.
 *
 * paths      `count` NUL-terminated file names, as CheckSong takes them.
 * count      how many paths; 0 does nothing.
 * options    SONGTIME_CHECK_*, for every path.
 * checks     an array of `count` records, `checkSize` bytes apart. Record i
 *            gets what CheckSong writes for paths[i] (its `size` set to
 *            `checkSize`, its `options` to `options`). A path that was not
 *            checked gets zeros, with `verdict` SONGTIME_VERDICT_OPEN_FAILED.
 *            The caller need not fill in anything.
 * checkSize  the record size and spacing: sizeof(SongCheck), at least 20 (a
 *            host of 1.2: the first five fields only). Bytes past the first 28
 *            (20) of each record are left as they were.
 * infos      an array of `count` SongInfo records, `infoSize` bytes apart,
 *            each filled as GetSongInfoBatch fills it (zeros where the path
 *            was not checked). May be null: no SongInfo is written.
 * infoSize   their size and spacing, at least 72; ignored when `infos` is null.
 * results    receives CheckSong's result for each path: SONGTIME_MEASURED,
 *            SONGTIME_NO_AUDIO, SONGTIME_READ_ERROR, SONGTIME_OPEN_FAILED, or
 *            SONGTIME_BAD_ARGUMENT for a null path.
 * errors     receives the errno of each path: why it could not be opened, or
 *            the read that failed (0 when the system did not say); 0 for a
 *            path checked to its end. May be null.
 *
 * Returns SONGTIME_MEASURED when every path has its row (whatever each row
 * says), or SONGTIME_BAD_ARGUMENT with nothing written when `paths`, `checks`
 * or `results` is null while `count` is above 0, `checkSize` is below 20, or
 * `infos` is given with `infoSize` below 72. The caller's errno is left as it
 * was. Thread-safe, with CheckSong's stack and file handling for each path;
 * nothing is kept between paths.
 */
SONGTIME_API int32_t SONGTIME_CALL CheckSongBatch(const char *const *paths, size_t count, uint32_t options,
                                                  SongCheck *checks, size_t checkSize, SongInfo *infos,
                                                  size_t infoSize, int32_t *results, int32_t *errors);

#if defined(_WIN32)
/*
 * CheckSongBatchW - CheckSongBatch for UTF-16 paths (since 1.3): the same
 * arguments, rows, results, errno values and return value, each path opened
 * as CheckSongW opens it. Windows only.
 */
SONGTIME_API int32_t SONGTIME_CALL CheckSongBatchW(const wchar_t *const *paths, size_t count, uint32_t options,
                                                   SongCheck *checks, size_t checkSize, SongInfo *infos,
                                                   size_t infoSize, int32_t *results, int32_t *errors);
#endif

/* ------------------------------------------------------------------------
 * The repair.
 *
 * RepairSong walks a file as CheckSong does and writes, through the host's
 * writer callback, the file that the check's damage leaves when everything
 * that is no audio is taken out, without re-encoding anything:
 *
 *   the leading ID3v2 tags as they were (with a tagger's zero padding); a
 *     tag whose size runs past the end of the file, with the audio inside
 *     it, gets the size that ends it where the audio starts, every byte of
 *     it kept (SONGTIME_REPAIRED_TAG_SIZE; declined when the audio starts
 *     where the tag cannot end, inside one of its frames, say);
 *   the info frame (Xing/Info with its LAME extension, or VBRI) rewritten to
 *     tell the truth: frame count, byte count, the Xing or VBRI seek table,
 *     the LAME music length, music CRC and tag CRC, the end padding (with
 *     SONGTIME_REPAIR_WRITE_INFO, the counts and seek table a Xing header
 *     lacks filled in where the frame has room);
 *   every intact audio frame of the input, byte for byte, in its order;
 *   an APE tag that stood before the audio, moved after it;
 *   the tags at the end (APE, Lyrics3, ID3v1, an appended ID3v2) as they were.
 *
 * Removed, each reported to the `removed` callback as a SongFinding whose kind
 * says why (the check's kinds): junk and zeros before, between and after the
 * frames; a frame cut short (SONGTIME_FINDING_LOST_SYNC: the part before the
 * next frame's header; SONGTIME_FINDING_CUT_FRAME: by a tag or the end, an
 * intact last frame found inside it, ending where the audio ends, kept and
 * the bytes before it removed as a frame cut short); a frame between two
 * junk runs is kept where its own CRC-16 confirms it, else removed with them;
 * ID3v2, ID3v1 and APE tags inside the stream (offset and length given, so a
 * host can keep their bytes); an info frame inside the stream
 * (SONGTIME_FINDING_INFO_FRAME_IN_STREAM: the join of two encodes, which
 * stays otherwise whole; an exact copy of the first encode's info frame
 * inside it goes, and that encode goes on); with
 * SONGTIME_REPAIR_DROP_CRC_FAILED, frames whose CRC fails
 * (SONGTIME_FINDING_FRAME_CRC).
 *
 * Junk inside a frame looks to the walk like junk after it (the next header
 * comes late): the frame as taken holds the run's first bytes, and its own
 * last bytes end the run. Where a CRC tells which bytes are the intruders
 * (the frame's own CRC, failing as taken and matching for one cut; else the
 * encode's LAME music CRC, failing over the frames as they stand and
 * matching for one cut of the encode's one such run), exactly those bytes are
 * removed (reported at their own offset, as the junk run they are) and the
 * frame is restored: SONGTIME_REPAIRED_JUNK_LOCATED. Where none does, the
 * frame is kept as an intact one would be and the run's removal says that
 * the frame before it may hold the run's first bytes: its `found` is that
 * frame's length (0 for any other removal), the frame starting `found` bytes
 * before the run; SONGTIME_REPAIRED_MAY_HOLD_JUNK. A music CRC that matches
 * the frames as they stand confirms them.
 *
 * The music CRC is recomputed over the frames kept when the stored one
 * matches the frames as they stand, or cannot be verified because bytes it
 * covered are gone (frames missing by the counts, a frame cut short, a
 * frame dropped); when it fails over frames that are all
 * there, the audio itself changed: the stored CRC stays (the check still
 * shows it) and the outcome is SONGTIME_REPAIR_PARTIAL; unless the LAME tag
 * CRC, failing over the info frame as it stands, matches with the frames'
 * CRC in the field (under LAME's or ffmpeg's definition): then the field is
 * what was edited, and it is rewritten. Two encodes joined
 * are checked each against its own info frame. The encoder delay stays; the
 * end padding stays when the stream's last frame is intact and becomes 0 when
 * the end was lost (a cut last frame), so that no audio is trimmed. Frames
 * missing without a trace (the count is higher than the frames found, and
 * nothing in the file shows where they went: a frame deleted and a cut at a
 * frame boundary look the same) are taken as a lost end: padding 0 and
 * SONGTIME_REPAIRED_END_UNKNOWN. Either way the repaired file plays the
 * samples GetSongInfo measured for the damaged one.
 *
 * The planned output is checked before a byte of it is written (in memory
 * up to 8 MiB, in a temporary file beyond): when the check would find in it
 * damage the report does not name, or any for a repaired outcome, the repair
 * is declined (SONGTIME_REPAIR_FAILED, its damage added to damageKinds,
 * nothing written).
 *
 * Kept, and the outcome SONGTIME_REPAIR_PARTIAL: frames whose CRC fails,
 * audio bytes changed under the music CRC, a change of sample rate, version
 * or layer (damageKinds says which). A file the check finds clean (notes
 * only) is SONGTIME_REPAIR_NOTHING_TO_REPAIR, and the writer is not called.
 * Repairing a repaired file gives SONGTIME_REPAIR_NOTHING_TO_REPAIR.
 * ------------------------------------------------------------------------ */

/* SongRepair.options */
#define SONGTIME_REPAIR_DROP_CRC_FAILED 0x0001u /* remove frames whose CRC-16 fails instead of keeping them */
#define SONGTIME_REPAIR_WRITE_INFO      0x0002u /* a Layer III stream without an info frame gets a Xing frame (counts, seek table, no LAME extension); a Xing frame gets the counts and seek table it lacks */

/* SongRepair.outcome */
#define SONGTIME_REPAIR_REPAIRED          1u /* written: the result checks clean */
#define SONGTIME_REPAIR_NOTHING_TO_REPAIR 2u /* the check finds no damage; nothing written */
#define SONGTIME_REPAIR_PARTIAL           3u /* damage remains that no lossless rewrite undoes (damageKinds); written when anything else changed */
#define SONGTIME_REPAIR_FAILED            4u /* no audio, a read error, a RIFF/WAVE wrapper or free format (not repaired), a planned output the check would find damaged beyond damageKinds (declined, nothing written), the writer stopped, or no memory; the output is incomplete */

/* SongRepair.flags: what the repair did, and what it could not tell */
#define SONGTIME_REPAIRED_WRITTEN       0x0001u /* the writer was given the whole repaired file */
#define SONGTIME_REPAIRED_REMOVED       0x0002u /* bytes were removed (each reported to `removed`) */
#define SONGTIME_REPAIRED_INFO_FRAME    0x0004u /* fields of the info frame were rewritten (old and new values below) */
#define SONGTIME_REPAIRED_SEEK_TABLE    0x0008u /* the seek table (Xing, or VBRI's) was recomputed */
#define SONGTIME_REPAIRED_APE_MOVED     0x0010u /* an APE tag before the audio was moved after it */
#define SONGTIME_REPAIRED_INFO_ADDED    0x0020u /* a Xing frame was added (SONGTIME_REPAIR_WRITE_INFO) */
#define SONGTIME_REPAIRED_END_UNKNOWN   0x0040u /* frames are missing without a trace: the end was taken as lost (padding 0) */
#define SONGTIME_REPAIRED_MUSIC_CRC_KEPT 0x0080u /* the stored music CRC fails over intact frames and was kept */
#define SONGTIME_REPAIRED_TAG_SIZE      0x0100u /* the leading ID3v2 tag's size ran past the audio and was cut to end where it starts */
#define SONGTIME_REPAIRED_INFO_FILLED   0x0200u /* the info frame got the counts or seek table it lacked (SONGTIME_REPAIR_WRITE_INFO) */
#define SONGTIME_REPAIRED_JUNK_LOCATED  0x0400u /* junk inside a frame was located by a CRC and cut out: the frame restored */
#define SONGTIME_REPAIRED_MAY_HOLD_JUNK 0x0800u /* a frame before a junk run may hold the run's first bytes (no CRC told): its removal's `found` gives that frame's length */
#define SONGTIME_REPAIRED_INFO_NO_ROOM  0x1000u /* SONGTIME_REPAIR_WRITE_INFO: the info frame lacks counts, but has no room for them; left as it was */

/* Results of RepairSong besides those of CheckSong */
#define SONGTIME_WRITE_FAILED (-3) /* the writer asked to stop: the output is incomplete */
#define SONGTIME_NO_MEMORY    (-4) /* the repair's working block could not be had; nothing written */

/*
 * SongRepair - the repair's options and its report. The caller sets `size`
 * to sizeof(SongRepair) and `options` before the call; later versions only
 * add fields at the end. 104 bytes, no padding, the same offsets on every
 * platform. The old and new values of a field are equal when it was not
 * rewritten (or the info frame has no such field); CRCs are 16-bit values.
 */
typedef struct SongRepair {
    uint32_t size;           /* in: sizeof(SongRepair) */
    uint32_t options;        /* in: SONGTIME_REPAIR_* */
    uint32_t outcome;        /* out: SONGTIME_REPAIR_REPAIRED, _NOTHING_TO_REPAIR, _PARTIAL or _FAILED */
    uint32_t flags;          /* out: SONGTIME_REPAIRED_* */
    uint32_t removals;       /* out: removals reported to the `removed` callback */
    uint32_t damageKinds;    /* out: bit (1 << kind) for each kind of damage the repaired file still holds */
    uint64_t inputBytes;     /* out: the file's size */
    uint64_t outputBytes;    /* out: the repaired file's size (also when nothing is written: what it would be) */
    uint64_t removedBytes;   /* out: the bytes removed */
    uint32_t framesKept;     /* out: audio frames in the repaired file (its info frame not counted) */
    uint32_t framesRemoved;  /* out: frames removed (cut short, a second info frame, CRC failed) */
    uint32_t oldFrameCount, newFrameCount;   /* out: the info frame's frame count */
    uint32_t oldByteCount, newByteCount;     /* out: its byte count */
    uint32_t oldMusicLength, newMusicLength; /* out: the LAME music length */
    uint32_t oldMusicCrc, newMusicCrc;       /* out: the LAME music CRC */
    uint32_t oldTagCrc, newTagCrc;           /* out: the LAME tag CRC */
    uint32_t oldPadding, newPadding;         /* out: the LAME end padding, in samples */
} SongRepair;

/*
 * The host's writer: called with the repaired file's bytes, in order, in
 * pieces of any size (the call's read-ahead block at most, or pieces of the
 * caller's memory for RepairSongFromMemory), on the calling thread, before
 * RepairSong returns. Returns 0 to go on; anything else stops the repair
 * (SONGTIME_WRITE_FAILED). Declared with the library's calling convention.
 */
typedef int32_t(SONGTIME_CALL *SongRepairWriter)(void *context, const void *data, size_t bytes);

/*
 * RepairSong - write a repaired copy of the MPEG audio file at `path`.
 *
 * path     as for GetSongInfo. The file is only read (twice: the walk, then
 *          the copy of the bytes kept); the host decides where the bytes go.
 * repair   options in, report out; set repair->size first.
 * write    receives the repaired bytes; may be null (a dry run: the plan,
 *          the removals and the report, nothing written).
 * removed  called for each removal, in file order, with a SongFinding (kind:
 *          why; offset and bytes: what; frame: frames before it; found: for
 *          a junk run, the length of the frame before it when that frame
 *          may hold the run's first bytes, else 0); may be null.
 * context  handed to both callbacks unchanged.
 *
 * Returns SONGTIME_MEASURED (audio found; see repair->outcome),
 * SONGTIME_NO_AUDIO or SONGTIME_READ_ERROR (outcome SONGTIME_REPAIR_FAILED,
 * nothing written), SONGTIME_OPEN_FAILED (errno set, nothing written or
 * called), SONGTIME_WRITE_FAILED, SONGTIME_NO_MEMORY, or SONGTIME_BAD_ARGUMENT
 * (null path or repair, repair->size below 104) with nothing written. A file
 * that changes between the two reads gives SONGTIME_READ_ERROR.
 *
 * Thread-safe; at most 8 KiB of the caller's stack besides the callbacks',
 * one 60 KiB read-ahead block and one working block of about 240 KiB (the
 * places of the frames kept, merged into runs, and of the seek table's
 * frames; the cuts of junk inside a frame), freed before it returns. A file
 * with more junk runs than the block holds, a seek table the first walk could
 * not place, or junk inside a frame that the music CRC located (the removals
 * after it reported in file order by that walk), is walked again: the
 * memory does not grow with the file. The check of the planned output holds
 * it in one more block of its size up to 8 MiB, in a temporary file beyond.
 */
SONGTIME_API int32_t SONGTIME_CALL RepairSong(const char *path, SongRepair *repair, SongRepairWriter write,
                                              SongFindingCallback removed, void *context);

/*
 * RepairSongFromMemory - the same for `size` bytes at `data` (a whole file as
 * stored on disk; null only when `size` is 0). The same removals, report and
 * bytes as RepairSong on a file holding them; never SONGTIME_READ_ERROR. The
 * writer gets the kept bytes straight from `data`.
 */
SONGTIME_API int32_t SONGTIME_CALL RepairSongFromMemory(const void *data, size_t size, SongRepair *repair,
                                                        SongRepairWriter write, SongFindingCallback removed,
                                                        void *context);

#if defined(_WIN32)
/* RepairSongW - RepairSong for a UTF-16 path. Windows only. */
SONGTIME_API int32_t SONGTIME_CALL RepairSongW(const wchar_t *path, SongRepair *repair, SongRepairWriter write,
                                               SongFindingCallback removed, void *context);
#endif

/* ------------------------------------------------------------------------
 * The repair written to disk.
 *
 * RepairSongToFile repairs as RepairSong does and writes the result itself,
 * through the library's one file writer, with the same promises for every
 * host: the bytes go to a temporary file beside the target (unnamed where
 * the file system allows), are flushed, checked again, and only then given
 * the target's name by one rename; the original is untouched on every
 * failure, and a process killed at any instant leaves the path holding the
 * original or the complete repaired file. docs/repair.md tells the steps.
 * ------------------------------------------------------------------------ */

/* RepairSongToFile fileOptions */
#define SONGTIME_FILE_IN_PLACE    0x0001u /* replace `path` itself (output must be null); else write `output`, a new file */
#define SONGTIME_FILE_OVERWRITE   0x0002u /* a new file may replace an existing `output` (atomically) instead of refusing */
#define SONGTIME_FILE_BACKUP      0x0004u /* in place: keep the original as path + backupSuffix ("~" when null) */
#define SONGTIME_FILE_KEEP_MTIME  0x0008u /* in place: the repaired file keeps the original's modification time */
#define SONGTIME_FILE_BREAK_LINKS 0x0010u /* in place: a file with several hard links: replace this name only (else refused) */
#define SONGTIME_FILE_DRY_RUN     0x0020u /* plan and report only: nothing is created, written or removed */

/* SongFileWrite.outcome */
#define SONGTIME_FILE_WRITTEN   1u /* the output path holds the complete repaired file */
#define SONGTIME_FILE_UNCHANGED 2u /* nothing written: nothing to repair, a dry run, or the repair failed before writing */
#define SONGTIME_FILE_REFUSED   3u /* a condition said no (refusal, error): the files are as they were */
#define SONGTIME_FILE_FAILED    4u /* a system call failed (stage, error): the files are as they were */

/* SongFileWrite.refusal */
#define SONGTIME_REFUSED_OUTPUT_EXISTS 1u /* EEXIST: the new file's path exists (a file, a link, a directory) */
#define SONGTIME_REFUSED_NOT_REGULAR   2u /* EISDIR, EINVAL: a directory, a FIFO, a device or a socket */
#define SONGTIME_REFUSED_HARD_LINKS    3u /* EMLINK: the file has other names (SONGTIME_FILE_BREAK_LINKS) */
#define SONGTIME_REFUSED_LOCKED        4u /* EWOULDBLOCK: another repair of the file is under way */
#define SONGTIME_REFUSED_CHANGED       5u /* ESTALE (EBUSY on Windows): the file changed while it was repaired */
#define SONGTIME_REFUSED_NOT_VERIFIED  6u /* EIO: the written file did not check as planned */

/* SongFileWrite.stage: the step that failed or refused (0: none) */
#define SONGTIME_STAGE_PREPARE           1u  /* arguments, the writer's memory */
#define SONGTIME_STAGE_RESOLVE           2u  /* the path: its directory, its symbolic links */
#define SONGTIME_STAGE_OPEN_ORIGINAL     3u  /* the file to replace or to read, its type, its links */
#define SONGTIME_STAGE_LOCK              4u  /* the lock on the file */
#define SONGTIME_STAGE_CREATE_TEMPORARY  5u  /* the temporary file beside the target */
#define SONGTIME_STAGE_PRODUCE           6u  /* the repair's copy gave up */
#define SONGTIME_STAGE_READ_ORIGINAL     7u  /* a read of the original */
#define SONGTIME_STAGE_WRITE             8u  /* a write of the repaired bytes */
#define SONGTIME_STAGE_COPY_ATTRIBUTES   9u  /* owner, group, mode, extended attributes, times */
#define SONGTIME_STAGE_FLUSH             10u /* fsync (FlushFileBuffers) of the temporary file */
#define SONGTIME_STAGE_VERIFY            11u /* the check of the temporary file */
#define SONGTIME_STAGE_CHECK_UNCHANGED   12u /* the original compared with what was read */
#define SONGTIME_STAGE_BACKUP            13u /* the backup of the original */
#define SONGTIME_STAGE_RENAME            14u /* the temporary file given the target's name */
#define SONGTIME_STAGE_FLUSH_DIRECTORY   15u /* fsync of the directory (after WRITTEN: the rename may not survive a power cut) */

/* SongFileWrite.flags */
#define SONGTIME_WROTE_BACKUP_LINK 0x0001u /* the backup is a hard link to the original */
#define SONGTIME_WROTE_BACKUP_COPY 0x0002u /* the backup is a copy */
#define SONGTIME_WROTE_OWNER_LOST  0x0004u /* in place: the original's owner could not be carried over */
#define SONGTIME_WROTE_GROUP_LOST  0x0008u /* in place: nor its group */
#define SONGTIME_WROTE_XATTRS_LOST 0x0010u /* in place: an extended attribute could not be carried over */

/*
 * SongFileWrite - what RepairSongToFile did with the file. The caller sets
 * `size` to sizeof(SongFileWrite); later versions only add fields at the
 * end. 24 bytes, the same offsets on every platform.
 */
typedef struct SongFileWrite {
    uint32_t size;    /* in: sizeof(SongFileWrite) */
    uint32_t outcome; /* out: SONGTIME_FILE_* */
    uint32_t refusal; /* out: SONGTIME_REFUSED_*, 0 */
    uint32_t stage;   /* out: SONGTIME_STAGE_*, 0 */
    int32_t error;    /* out: errno of the failure or refusal, 0 */
    uint32_t flags;   /* out: SONGTIME_WROTE_* */
} SongFileWrite;

/*
 * RepairSongToFile - RepairSong (the same walk, report and removals) with the
 * repaired bytes written to disk: a new file `output` (fileOptions without
 * SONGTIME_FILE_IN_PLACE; an existing one is refused unless
 * SONGTIME_FILE_OVERWRITE), or `path` itself replaced (SONGTIME_FILE_IN_PLACE,
 * output null; through a symbolic link the target is replaced and the link
 * stays; mode, owner and group carried over as far as permitted).
 *
 * The bytes go to a temporary file beside the target, are flushed and, while
 * the flush runs, checked again (CheckSong on the temporary file must give
 * the planned result: the verdict ok for SONGTIME_REPAIR_REPAIRED, no damage
 * but the report's damageKinds for SONGTIME_REPAIR_PARTIAL, and framesKept
 * audio frames; otherwise SONGTIME_REFUSED_NOT_VERIFIED), then, both done,
 * renamed over the target,
 * whose directory is flushed. A file that changed between the first read and
 * the rename (size, modification time, inode) is not replaced
 * (SONGTIME_REFUSED_CHANGED); a second repair of a file under way refuses
 * (SONGTIME_REFUSED_LOCKED). A file with nothing to repair, or whose repair
 * fails, is not opened for writing at all: outcome SONGTIME_FILE_UNCHANGED,
 * no file created, the input's bytes and times as they were. A dry run
 * (SONGTIME_FILE_DRY_RUN) plans, reports and checks what would refuse, and
 * creates, writes, locks and removes nothing.
 *
 * backupSuffix: with SONGTIME_FILE_BACKUP in place, the original is kept as
 * path + backupSuffix ("~" when null; ASCII on Windows): a hard link where
 * possible, else a copy. SONGTIME_FILE_BACKUP, _KEEP_MTIME and _BREAK_LINKS
 * do nothing for a new file.
 *
 * Returns what RepairSong returns (repair->outcome as there), or
 * SONGTIME_WRITE_FAILED when the write was refused or failed (outcome
 * SONGTIME_REPAIR_FAILED; `write` says where and why; the files are as they
 * were), or SONGTIME_BAD_ARGUMENT (null path, repair or write, a size too
 * small, an output with SONGTIME_FILE_IN_PLACE or none without it, unknown
 * fileOptions) with nothing done. `write` is filled whenever the call gets
 * past its arguments. Thread-safe; besides RepairSong's memory, one block of
 * about 545 KiB on Linux (270 KiB on other POSIX systems, 512 KiB on Windows)
 * while it writes. On Linux, while it writes, two threads of the library's
 * own read, start the writeback and flush beside the calling thread (256 KiB
 * of stack each, every signal blocked); they are joined before the call
 * returns, and where they cannot be started the calling thread does it all.
 */
SONGTIME_API int32_t SONGTIME_CALL RepairSongToFile(const char *path, const char *output, const char *backupSuffix,
                                                    uint32_t fileOptions, SongRepair *repair, SongFileWrite *write,
                                                    SongFindingCallback removed, void *context);

#if defined(_WIN32)
/* RepairSongToFileW - RepairSongToFile for UTF-16 paths. Windows only. */
SONGTIME_API int32_t SONGTIME_CALL RepairSongToFileW(const wchar_t *path, const wchar_t *output,
                                                     const wchar_t *backupSuffix, uint32_t fileOptions,
                                                     SongRepair *repair, SongFileWrite *write,
                                                     SongFindingCallback removed, void *context);
#endif

#ifdef __cplusplus
}
#endif

#endif /* SONGTIME_H */
