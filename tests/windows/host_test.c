/* A Windows host of songtime.dll: loads it by name, looks every function up by name, measures files it writes. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "songtime.h"

/* Set by the build: 1 when the DLL was built with SONGTIME_STDCALL. */
#ifndef SONGTIME_EXPECT_STDCALL
#error "build with -DSONGTIME_EXPECT_STDCALL=0 or 1"
#endif

/* The entries as a host declares them, with the convention the header names. */
typedef int32_t(SONGTIME_CALL *GetSongTimeFn)(const char *path, int32_t *msOut);
/* The calling convention is part of each pointer type. On 32-bit x86 a mismatch with the DLL would
   leave the stack pointer wrong after the call, because caller and callee would disagree on who
   removes the arguments. */
typedef int32_t(SONGTIME_CALL *GetSongTimeWFn)(const wchar_t *path, int32_t *msOut);
typedef int32_t(SONGTIME_CALL *GetSongTimeFromMemoryFn)(const void *data, size_t size, int32_t *msOut);
typedef int32_t(SONGTIME_CALL *GetSongInfoFn)(const char *path, SongInfo *info);
typedef int32_t(SONGTIME_CALL *GetSongInfoWFn)(const wchar_t *path, SongInfo *info);
typedef int32_t(SONGTIME_CALL *GetSongInfoFromMemoryFn)(const void *data, size_t size, SongInfo *info);
/* One call takes parallel arrays: row i of infos, results and errors belongs to paths[i]. infoSize
   is the distance in bytes between rows, so a host may use records larger than SongInfo, as the
   wider-rows check in RunBatchW does. */
typedef int32_t(SONGTIME_CALL *GetSongInfoBatchFn)(const char *const *paths, size_t count, SongInfo *infos,
                                                   size_t infoSize, int32_t *results, int32_t *errors);
typedef int32_t(SONGTIME_CALL *GetSongInfoBatchWFn)(const wchar_t *const *paths, size_t count, SongInfo *infos,
                                                    size_t infoSize, int32_t *results, int32_t *errors);

/* The callback is called from inside the DLL, so it must have the DLL's convention too. context is
   handed to it, which is how CountFinding reaches its Findings without a global. */
typedef int32_t(SONGTIME_CALL *CheckSongFn)(const char *path, SongCheck *check, SongInfo *info,
                                            SongFindingCallback callback, void *context);
typedef int32_t(SONGTIME_CALL *CheckSongWFn)(const wchar_t *path, SongCheck *check, SongInfo *info,
                                             SongFindingCallback callback, void *context);
typedef int32_t(SONGTIME_CALL *CheckSongFromMemoryFn)(const void *data, size_t size, SongCheck *check, SongInfo *info,
                                                      SongFindingCallback callback, void *context);
/* options and the two row sizes are arguments here, so the rows need no preparation by the caller.
   RunCheckBatch passes uninitialised arrays, and its wide call passes NULL and 0 in place of the
   infos. */
typedef int32_t(SONGTIME_CALL *CheckSongBatchFn)(const char *const *paths, size_t count, uint32_t options,
                                                 SongCheck *checks, size_t checkSize, SongInfo *infos,
                                                 size_t infoSize, int32_t *results, int32_t *errors);
typedef int32_t(SONGTIME_CALL *CheckSongBatchWFn)(const wchar_t *const *paths, size_t count, uint32_t options,
                                                  SongCheck *checks, size_t checkSize, SongInfo *infos,
                                                  size_t infoSize, int32_t *results, int32_t *errors);

/* main fills these pointers by name and returns 1 if one of them is missing, so the cases call
   through them without testing for NULL. The check and repair entries are looked up by the
   functions that use them. */
static GetSongTimeFn getSongTime;
static GetSongTimeWFn getSongTimeW;
static GetSongTimeFromMemoryFn getSongTimeFromMemory;
static GetSongInfoFn getSongInfo;
static GetSongInfoWFn getSongInfoW;
static GetSongInfoFromMemoryFn getSongInfoFromMemory;
static GetSongInfoBatchFn getSongInfoBatch;
static GetSongInfoBatchWFn getSongInfoBatchW;
/* Check and CheckInfo add to this count, and main turns it into the exit code. A failed
   expectation is therefore reported and the run goes on to the next case. */
static int failures;

/* Out parameters are set to this value before a call. The expected times and errno values are zero
   or positive, so finding it afterwards shows that the callee did not write there. */
static const int32_t kUntouched = -12345;

/* Prints a line for passes as well as failures. Several callers put something else in the last two
   columns, such as a finding's kind and offset or a repair outcome, so the labels "ticks" and "ms"
   hold for the time queries but not for those. */
static void Check(int ok, const char *what, const char *name, int32_t ticks, int32_t ms) {
    printf("%s %-8s %-28s ticks %ld, ms %ld\n", ok ? "ok  " : "FAIL", what, name, (long)ticks, (long)ms);
    if (!ok) ++failures;
}

/* ---- Files built byte by byte ---- */

/* One kind of frame: its three header bytes, its length and its ticks. */
typedef struct {
    /* The fourth header byte is not stored, because Frames writes it as 0x00 for both kinds. */
    unsigned char b0, b1, b2;
    /* The whole frame, its four header bytes included. It must be at least 4: Frames subtracts the
       header size in unsigned arithmetic, and a smaller length would wrap to a huge count of
       zeros. */
    int32_t frameLength;
    /* Duration in ticks of 1/90 ms. For 417 bytes at 128 kbit/s, 417 * 8 * 90000 / 128000 is
       2345.6, cut to 2345. For 576 bytes at 192 kbit/s the result is exactly 2160, which is 24 ms. */
    int32_t ticks;
} FrameSpec;

/* MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding. */
static const FrameSpec kL3Frame = {0xFF, 0xFB, 0x90, 417, 2345};
/* MPEG-1 Layer II, 192 kbit/s, 48000 Hz, no padding. */
static const FrameSpec kL2Frame = {0xFF, 0xFD, 0xA4, 576, 2160};

/* 65536 bytes. The longest stream in the case table is id3v2-and-id3v1: 3010 bytes of tag, 57600
   of frames and 128 of trailing tag make 60738. A larger case needs a larger capacity here, and
   the read buffer in Holds has the same size. */
enum { kStreamCapacity = 1 << 16 };
typedef struct {
    /* At 64 KiB a Stream is large for a stack, and the ones in this program are static. */
    unsigned char bytes[kStreamCapacity];
    /* Bytes in use, and also the position where Put appends. Static streams are reused between
       cases, so a builder sets this to 0 before it starts a new file. */
    size_t size;
} Stream;

/* Each builder below appends through this function, so the capacity is checked in one place and
   before the copy. A stream that does not fit is an error in the test itself: the process ends at
   once with code 2, apart from the 1 that main returns for failed expectations. */
static void Put(Stream *s, const void *bytes, size_t n) {
    if (s->size + n > kStreamCapacity) {
        fprintf(stderr, "stream too long\n");
        ExitProcess(2);
    }
    memcpy(s->bytes + s->size, bytes, n);
    s->size += n;
}

/* Appends in pieces of at most 1024 bytes from one zeroed static block. A request for 2500 goes
   out as 1024, 1024 and 452, and a request for 0 appends nothing. */
static void Zeros(Stream *s, size_t n) {
    static const unsigned char zero[1024];
    while (n > 0) {
        const size_t take = n < sizeof zero ? n : sizeof zero;
        Put(s, zero, take);
        n -= take;
    }
}

/* `count` whole frames: header bytes b0 b1 b2, b3 (stereo, no flags), zeros up to the length. */
static void Frames(Stream *s, const FrameSpec *frame, int count) {
    int i;
    for (i = 0; i < count; ++i) {
        /* The header is followed by frameLength - 4 zeros, 413 for the Layer III frame. The next
           header then lies exactly where a walker that jumps by the frame length will look. */
        const unsigned char header[4] = {frame->b0, frame->b1, frame->b2, 0x00};
        Put(s, header, sizeof header);
        Zeros(s, (size_t)frame->frameLength - sizeof header);
    }
}

/* An ID3v2.3 tag of `size` body bytes, size written seven bits a byte. The body
 * holds frames of its own, which count only if the tag is not skipped. */
static void Id3v2(Stream *s, uint32_t size) {
    /* Seven bits go into each size byte, with the top bit clear. For 3000 the four bytes are 0, 0,
       23 and 56, since 23 * 128 + 56 = 3000. A body must stay below 2^28 bytes to be expressible. */
    const unsigned char header[10] = {'I', 'D', '3', 0x03, 0x00, 0x00,
                                      (unsigned char)((size >> 21) & 0x7F), (unsigned char)((size >> 14) & 0x7F),
                                      (unsigned char)((size >> 7) & 0x7F), (unsigned char)(size & 0x7F)};
    /* Taken before the header is appended, hence the added 10 bytes. The loop and the padding
       below measure the body from here, so the tag also comes out right in a stream that already
       holds data. */
    const size_t bodyStart = s->size + sizeof header;
    Put(s, header, sizeof header);
    while (s->size - bodyStart + (size_t)kL3Frame.frameLength <= size) Frames(s, &kL3Frame, 1);
    /* Pads the body to the declared size after the last whole frame that fits. With 3000 bytes,
       seven frames take 2919 and 81 zeros follow. Without the padding the declared size would
       reach into the real audio. */
    Zeros(s, size - (s->size - bodyStart));
}

/* A 128-byte ID3v1 tag: "TAG", then a title that starts like a frame header
 * (counted if the walk did not stop at the tag) and zeros. */
static void Id3v1(Stream *s) {
    /* These six bytes and the 122 zeros after them make the 128 bytes of the tag. */
    const unsigned char start[6] = {'T', 'A', 'G', kL3Frame.b0, kL3Frame.b1, kL3Frame.b2};
    Put(s, start, sizeof start);
    Zeros(s, 128 - sizeof start);
}

/* ---- Paths ---- */

static wchar_t dir[MAX_PATH];

/* out must have room for MAX_PATH characters. dir is empty until main has built the temporary
   folder's name, so no path can be made before that. */
static void PathIn(wchar_t *out, const wchar_t *name) { swprintf(out, MAX_PATH, L"%ls\\%ls", dir, name); }

/* The same path in the ANSI code page, for GetSongTime; 0 if it cannot say it. */
static int Narrow(char *out, const wchar_t *path) {
    /* Receives TRUE when a character had to be replaced by the default character. A path changed
       that way would name another file, so the function reports failure for it. */
    BOOL lossy = FALSE;
    /* For CP_UTF8 the Windows call rejects the used-default-character argument and the best-fit
       flag, so this code page needs a call of its own. The length -1 converts the terminator too,
       and MAX_PATH * 4 bytes are enough because a UTF-16 unit takes at most three bytes in UTF-8. */
    if (GetACP() == CP_UTF8) return WideCharToMultiByte(CP_UTF8, 0, path, -1, out, MAX_PATH * 4, NULL, NULL) > 0;
    /* WC_NO_BEST_FIT_CHARS stops Windows from substituting a similar-looking letter. Such a
       substitution would not set lossy, and the narrow call would then be given a different file
       name. */
    return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, out, MAX_PATH * 4, NULL, &lossy) > 0 &&
           !lossy;
}

/* Replaces an existing file. The handle is closed before returning, so the later measurement meets
   no sharing conflict. If the file cannot be written in full, the cases built on it would mean
   nothing, so the process ends with code 2. */
static void WriteFileBytes(const wchar_t *path, const Stream *s) {
    DWORD written = 0;
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, s->bytes, (DWORD)s->size, &written, NULL) ||
        written != s->size || !CloseHandle(h)) {
        fprintf(stderr, "cannot write %ls\n", path);
        ExitProcess(2);
    }
}

/* Measures `path` through both entries and checks the two results. */
static void ExpectBoth(const char *name, const wchar_t *path, int32_t ticks, int32_t ms) {
    char narrow[MAX_PATH * 4];
    /* gotMs is set to the sentinel again before the wide call below. Otherwise the value left by
       the narrow call could pass for an answer of the wide one. */
    int32_t got, gotMs = kUntouched;
    /* A path that the code page cannot spell counts as a failure here, and neither entry is
       measured. Names outside the code page therefore go through RunWideName and RunBatchW, which
       call the wide entry directly. */
    if (!Narrow(narrow, path)) {
        Check(0, "narrow", name, 0, 0);
        return;
    }
    got = getSongTime(narrow, &gotMs);
    Check(got == ticks && gotMs == ms, "A", name, got, gotMs);
    gotMs = kUntouched;
    got = getSongTimeW(path, &gotMs);
    Check(got == ticks && gotMs == ms, "W", name, got, gotMs);
}

/* ---- Calls the way a Visual Basic 6 or Delphi host makes them ---- */

#if defined(__GNUC__) && defined(__i386__)
/* Calls fn(path, msOut) with the stack 4 bytes off 16-byte alignment at fn's entry
 * and stores in *popped how many argument bytes fn removed (0 cdecl, 8 stdcall).
 * Either convention returns safely: the stack is restored from the frame pointer. */
int32_t __cdecl CallMisaligned(FARPROC fn, const void *path, int32_t *msOut, int32_t *popped);
/* Trace of esp modulo 16: 0 after the andl, 12 after the subl, 4 after two pushes, 0 once the call
   has pushed its return address. esi keeps esp from before the pushes. After a cdecl callee 8
   bytes are still there, giving 8 - 8 = 0; after a stdcall callee none are, giving 8. Only ecx and
   edx are used as scratch after the call, so fn's result stays in eax and becomes the result of
   this function. */
__asm__(
    ".text\n"
    ".globl _CallMisaligned\n"
    "_CallMisaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    andl $-16, %esp\n"
    "    subl $4, %esp\n"  /* two pushes and the return address leave esp % 16 == 0, not 12 */
    "    movl %esp, %esi\n"
    "    pushl 16(%ebp)\n" /* msOut */
    "    pushl 12(%ebp)\n" /* path */
    "    call *8(%ebp)\n"
    "    movl %esi, %ecx\n"
    "    subl %esp, %ecx\n" /* argument bytes left on the stack */
    "    movl 20(%ebp), %edx\n"
    "    movl $8, (%edx)\n"
    "    subl %ecx, (%edx)\n"
    "    movl -4(%ebp), %esi\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

/* The same for fn(a, b, c), 12 bytes of arguments, entered with esp % 16 == 8. */
int32_t __cdecl CallMisaligned3(FARPROC fn, const void *a, size_t b, void *c, int32_t *popped);
/* Here esp modulo 16 goes 0, 8 after the subl, 12 after three pushes and 8 at fn's entry. The subl
   constant depends on the number of pushes, so a version for another argument count needs its own.
   The leading underscore in the label is how 32-bit Windows decorates a __cdecl name. */
__asm__(
    ".text\n"
    ".globl _CallMisaligned3\n"
    "_CallMisaligned3:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    andl $-16, %esp\n"
    "    subl $8, %esp\n"
    "    movl %esp, %esi\n"
    "    pushl 20(%ebp)\n" /* c */
    "    pushl 16(%ebp)\n" /* b */
    "    pushl 12(%ebp)\n" /* a */
    "    call *8(%ebp)\n"
    "    movl %esi, %ecx\n"
    "    subl %esp, %ecx\n"
    "    movl 24(%ebp), %edx\n"
    "    movl $12, (%edx)\n"
    "    subl %ecx, (%edx)\n"
    "    movl -4(%ebp), %esi\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

/* fn must take two pointer-sized arguments. The popped byte count is part of the pass condition,
   because a DLL built with the other convention could still return the right ticks through this
   wrapper, which repairs the stack itself. */
static void ExpectMisaligned(const char *what, FARPROC fn, const void *path, int32_t ticks, int32_t ms) {
    const int32_t expectPopped = SONGTIME_EXPECT_STDCALL ? 8 : 0;
    /* popped starts at -1, which neither convention can produce, so a wrapper that failed to store
       a count would be noticed. */
    int32_t gotMs = kUntouched, popped = -1;
    const int32_t got = CallMisaligned(fn, path, &gotMs, &popped);
    Check(got == ticks && gotMs == ms && popped == expectPopped, what, "misaligned-stack", got, gotMs);
    if (popped != expectPopped)
        printf("     the callee removed %ld argument bytes, a %s caller expects %ld\n", (long)popped,
               SONGTIME_EXPECT_STDCALL ? "stdcall" : "cdecl", (long)expectPopped);
}
#endif

/* ---- The cases ---- */

typedef struct {
    /* Also the file name: RunFileCases writes "<name>.mp3" and leaves it in place. RunBatch,
       RunBatchW and main open layer3-100-frames.mp3 again, so renaming that row breaks them. */
    const char *name;
    uint32_t id3v2Size; /* 0: no leading tag */
    /* NULL for a file without frames; BuildCase then ignores frameCount. */
    const FrameSpec *frame;
    int frameCount;
    /* Nonzero appends a trailing tag after the frames. */
    int id3v1;
    /* frameCount times the ticks of one frame. Tags must add nothing: the seven frames hidden in a
       3000-byte tag body would add 7 * 2345 = 16415 if the tag were not skipped. */
    int32_t ticks;
    /* Whole milliseconds, the ticks divided by 90 and cut: 234500 / 90 gives 2605. */
    int32_t ms;
    /* The exact query: its result, samples and milliseconds. */
    int32_t infoResult;
    /* 1152 samples a frame for both kinds used here, so 100 frames give 115200. */
    uint32_t samples;
    /* Computed from the samples and not from the ticks: 115200 / 44100 s is 2612 ms, where the
       tick measure gives 2605. At 48000 Hz both come to 2400. */
    uint32_t infoMs;
} FileCase;

static const FileCase kFileCases[] = {
    {"empty", 0, NULL, 0, 0, 0, 0, SONGTIME_NO_AUDIO, 0, 0},
    {"layer2-100-frames", 0, &kL2Frame, 100, 0, 216000, 2400, SONGTIME_MEASURED, 115200, 2400},
    /* 26.06 ms a frame from the truncated byte length, not 26.12; exactly
     * 1152 samples a frame, 26.12 ms, in the exact measure. */
    {"layer3-100-frames", 0, &kL3Frame, 100, 0, 234500, 2605, SONGTIME_MEASURED, 115200, 2612},
    {"leading-id3v2", 3000, &kL3Frame, 100, 0, 234500, 2605, SONGTIME_MEASURED, 115200, 2612},
    {"trailing-id3v1", 0, &kL3Frame, 100, 1, 234500, 2605, SONGTIME_MEASURED, 115200, 2612},
    {"id3v2-and-id3v1", 3000, &kL2Frame, 100, 1, 216000, 2400, SONGTIME_MEASURED, 115200, 2400},
};

/* Starts the stream afresh, then appends in file order: leading tag, frames, trailing tag. The
   order matters, since the one tag is meant to be found at offset 0 and the other in the last 128
   bytes. */
static void BuildCase(Stream *s, const FileCase *c) {
    s->size = 0;
    if (c->id3v2Size > 0) Id3v2(s, c->id3v2Size);
    if (c->frame != NULL) Frames(s, c->frame, c->frameCount);
    if (c->id3v1) Id3v1(s);
}

/* ---- The exact query ---- */

static SongInfo Painted(void) {
    SongInfo info;
    /* The pattern makes bytes the callee leaves alone recognisable. size is set after the fill
       because the entries read it on the way in: a value one byte too small is refused in
       RunInfoFailures. */
    memset(&info, 0xA5, sizeof info);
    info.size = sizeof info;
    return info;
}

/* The comparison begins after the size field, so it still holds when a test has changed size on
   purpose. The bytes are read as unsigned char; as signed char 0xA5 would be negative and would
   not equal the constant. */
static int IsPainted(const SongInfo *info) {
    const unsigned char *p = (const unsigned char *)info;
    size_t i;
    for (i = sizeof info->size; i < sizeof *info; ++i)
        if (p[i] != 0xA5) return 0;
    return 1;
}

/* Same counting as Check, for the exact query. info must point to a structure even when the call
   under test got NULL, because its fields are printed. After a refused call they show the paint,
   2779096485 in a 32-bit field. */
static void CheckInfo(int ok, const char *what, const char *name, int32_t result, const SongInfo *info) {
    printf("%s %-8s %-28s result %ld, samples %lu, ms %lu, rate %lu, frames %lu\n", ok ? "ok  " : "FAIL", what, name,
           (long)result, (unsigned long)info->samples, (unsigned long)info->ms, (unsigned long)info->sampleRate,
           (unsigned long)info->audioFrames);
    if (!ok) ++failures;
}

/* GetSongInfo, GetSongInfoW and GetSongInfoFromMemory on the same bytes: the
 * expected result and samples, and the same 72 bytes from all three. */
static void ExpectInfoAll(const FileCase *c, const wchar_t *path, const Stream *s) {
    char narrow[MAX_PATH * 4];
    /* All three start from the same paint, so memcmp can cover the whole structure. A field that
       one entry fills and another leaves alone then shows as a difference. */
    SongInfo a = Painted(), w = Painted(), m = Painted();
    int32_t resultA, resultW, resultM;
    if (!Narrow(narrow, path)) {
        Check(0, "narrow", c->name, 0, 0);
        return;
    }
    resultA = getSongInfo(narrow, &a);
    resultW = getSongInfoW(path, &w);
    resultM = getSongInfoFromMemory(s->bytes, s->size, &m);
    /* The table is compared with the narrow entry's answer, and the other two entries are compared
       with that answer. When the narrow row fails, look at it first: the rows after it are
       relative to it. */
    CheckInfo(resultA == c->infoResult && a.samples == c->samples && a.ms == c->infoMs && a.size == sizeof a,
              "info-A", c->name, resultA, &a);
    CheckInfo(resultW == resultA && memcmp(&w, &a, sizeof a) == 0, "info-W", c->name, resultW, &w);
    CheckInfo(resultM == resultA && memcmp(&m, &a, sizeof a) == 0, "info-mem", c->name, resultM, &m);
}

/* Open failures: errno says why, *info is not written; bad arguments write nothing. */
static void RunInfoFailures(void) {
    wchar_t missing[MAX_PATH];
    char narrow[MAX_PATH * 4];
    /* One structure serves the whole function and is not painted again. A call that wrote into it
       would also fail the later checks that ask IsPainted, so the first failing row is the one to
       look at. */
    SongInfo info = Painted();
    int32_t result;
    static const unsigned char kBytes[4] = {0xFF, 0xFB, 0x90, 0x00};
    PathIn(missing, L"missing.mp3");
    if (!Narrow(narrow, missing)) {
        Check(0, "narrow", "info-missing", 0, 0);
        return;
    }
    /* Cleared before each call whose errno is checked, so a value left by an earlier failure
       cannot satisfy the test. */
    errno = 0;
    result = getSongInfo(narrow, &info);
    CheckInfo(result == SONGTIME_OPEN_FAILED && errno == ENOENT && IsPainted(&info), "info-A", "missing", result,
              &info);
    errno = 0;
    result = getSongInfoW(missing, &info);
    CheckInfo(result == SONGTIME_OPEN_FAILED && errno == ENOENT && IsPainted(&info), "info-W", "missing", result,
              &info);
    result = getSongInfoW(dir, &info);
    CheckInfo(result == SONGTIME_OPEN_FAILED && IsPainted(&info), "info-W", "directory", result, &info);

    result = getSongInfo(NULL, &info);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT && IsPainted(&info), "info-A", "null-path", result, &info);
    result = getSongInfoW(NULL, &info);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT && IsPainted(&info), "info-W", "null-path", result, &info);
    result = getSongInfoFromMemory(NULL, 4, &info);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT && IsPainted(&info), "info-mem", "null-data", result, &info);
    /* The data is a valid frame header and its size is right, so the NULL info is the sole reason
       to refuse. The local info is passed to CheckInfo just to have something to print. */
    result = getSongInfoFromMemory(kBytes, sizeof kBytes, NULL);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT, "info-mem", "null-info", result, &info);
    /* One byte short of the structure. The path names a missing file, so getting
       SONGTIME_BAD_ARGUMENT and not SONGTIME_OPEN_FAILED shows that the bad size takes precedence
       over the failed open. */
    info.size = sizeof info - 1;
    result = getSongInfoW(missing, &info);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT && IsPainted(&info), "info-W", "size-too-small", result, &info);
}

/* The batch: a measured file, a missing one and a null name, a row each, as the single call gives them. */
static void RunBatch(void) {
    wchar_t good[MAX_PATH], missing[MAX_PATH];
    char narrowGood[MAX_PATH * 4], narrowMissing[MAX_PATH * 4];
    const char *paths[3];
    SongInfo infos[3], single = Painted();
    int32_t results[3] = {kUntouched, kUntouched, kUntouched}, errors[3] = {kUntouched, kUntouched, kUntouched};
    int32_t result;
    /* Written earlier by RunFileCases, so this function must run after it. */
    PathIn(good, L"layer3-100-frames.mp3");
    PathIn(missing, L"missing.mp3");
    if (!Narrow(narrowGood, good) || !Narrow(narrowMissing, missing)) {
        Check(0, "narrow", "batch", 0, 0);
        return;
    }
    paths[0] = narrowGood;
    paths[1] = narrowMissing;
    paths[2] = NULL;
    /* The size fields are painted too, unlike with Painted(). The batch takes the size as an
       argument, and the checks on the first two rows require it to have filled in each row's own
       size field. */
    memset(infos, 0xA5, sizeof infos);
    result = getSongInfoBatch(paths, 3, infos, sizeof infos[0], results, errors);
    getSongInfo(narrowGood, &single);
    /* The batch as a whole returns SONGTIME_MEASURED although two of its rows fail; the outcome of
       a row is in results, with its errno value in errors. */
    CheckInfo(result == SONGTIME_MEASURED && results[0] == SONGTIME_MEASURED && errors[0] == 0 &&
                  memcmp(&infos[0], &single, sizeof single) == 0 && infos[0].samples == 115200,
              "batch", "measured-row", results[0], &infos[0]);
    /* Here the batch differs from the single call, which leaves the structure untouched when the
       open fails. The row was painted, so a sample count of 0 shows that the batch cleared it. */
    CheckInfo(results[1] == SONGTIME_OPEN_FAILED && errors[1] == ENOENT && infos[1].samples == 0 &&
                  infos[1].size == sizeof infos[1],
              "batch", "missing-row", results[1], &infos[1]);
    CheckInfo(results[2] == SONGTIME_BAD_ARGUMENT && errors[2] == 0 && infos[2].samples == 0, "batch",
              "null-path-row", results[2], &infos[2]);
    /* A distance between rows smaller than the structure would make them overlap, and the whole
       call is refused. */
    result = getSongInfoBatch(paths, 3, infos, sizeof infos[0] - 1, results, errors);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT, "batch", "size-too-small", result, &infos[0]);
}

/* The UTF-16 batch: a measured file, one whose name no ANSI code page but UTF-8 can spell, a missing
 * one and a null name, each row as GetSongInfoW gives it; then the arguments it refuses. */
static void RunBatchW(Stream *s) {
    wchar_t good[MAX_PATH], wide[MAX_PATH], missing[MAX_PATH];
    const wchar_t *paths[4];
    SongInfo infos[4], single = Painted(), singleWide = Painted();
    int32_t results[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    int32_t errors[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    int32_t result;
    PathIn(good, L"layer3-100-frames.mp3");
    PathIn(wide, L"\x6F22\x5B57-batch-\x03A9.mp3");
    PathIn(missing, L"missing.mp3");
    s->size = 0;
    /* Fifty frames give 57600 samples, half of the first row's 115200, so two rows written in the
       wrong order would be noticed. */
    Frames(s, &kL3Frame, 50);
    WriteFileBytes(wide, s);
    paths[0] = good;
    paths[1] = wide;
    paths[2] = missing;
    paths[3] = NULL;
    memset(infos, 0xA5, sizeof infos);
    result = getSongInfoBatchW(paths, 4, infos, sizeof infos[0], results, errors);
    getSongInfoW(good, &single);
    getSongInfoW(wide, &singleWide);
    CheckInfo(result == SONGTIME_MEASURED && results[0] == SONGTIME_MEASURED && errors[0] == 0 &&
                  memcmp(&infos[0], &single, sizeof single) == 0 && infos[0].samples == 115200,
              "batch-W", "measured-row", results[0], &infos[0]);
    CheckInfo(results[1] == SONGTIME_MEASURED && errors[1] == 0 &&
                  memcmp(&infos[1], &singleWide, sizeof singleWide) == 0 && infos[1].samples == 57600,
              "batch-W", "non-ansi-name-row", results[1], &infos[1]);
    CheckInfo(results[2] == SONGTIME_OPEN_FAILED && errors[2] == ENOENT && infos[2].samples == 0 &&
                  infos[2].size == sizeof infos[2],
              "batch-W", "missing-row", results[2], &infos[2]);
    CheckInfo(results[3] == SONGTIME_BAD_ARGUMENT && errors[3] == 0 && infos[3].samples == 0, "batch-W",
              "null-path-row", results[3], &infos[3]);
    /* Rows further apart than the structure (a host's larger record): the bytes past it stay as they were. */
    {
        /* Eight spare bytes after each structure stand for the host's own fields. They are filled
           with 0x5A and not 0xA5, so this paint differs from the one used for the other arrays. */
        unsigned char rows[2][sizeof(SongInfo) + 8];
        int32_t rowResults[2];
        memset(rows, 0x5A, sizeof rows);
        /* The row size passed is the whole record, which places the second structure
           sizeof(SongInfo) + 8 bytes after the first. errors is NULL here, so the array is
           optional. */
        result = getSongInfoBatchW(paths, 2, (SongInfo *)(void *)rows, sizeof rows[0], rowResults, NULL);
        /* Compares from the byte after the 32-bit size field, so this check says nothing about the
           size stored in a wider row. The spare bytes are sampled at the first one after row 0 and
           the last one after row 1. */
        CheckInfo(result == SONGTIME_MEASURED && rowResults[1] == SONGTIME_MEASURED &&
                      memcmp(rows[1] + sizeof(uint32_t), (const unsigned char *)&singleWide + sizeof(uint32_t),
                             sizeof(SongInfo) - sizeof(uint32_t)) == 0 &&
                      rows[0][sizeof(SongInfo)] == 0x5A && rows[1][sizeof(SongInfo) + 7] == 0x5A,
                  "batch-W", "wider-rows", result, (const SongInfo *)(const void *)rows[1]);
    }
    /* Reset so that the two refused calls below can be shown to write no results. It is not reset
       between them: if the first one wrote, the second check would fail too. */
    results[0] = kUntouched;
    result = getSongInfoBatchW(paths, 4, infos, sizeof infos[0] - 1, results, errors);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT && results[0] == kUntouched, "batch-W", "size-too-small", result,
              &infos[0]);
    result = getSongInfoBatchW(NULL, 1, infos, sizeof infos[0], results, errors);
    CheckInfo(result == SONGTIME_BAD_ARGUMENT && results[0] == kUntouched, "batch-W", "null-paths", result,
              &infos[0]);
    /* With a count of 0 the arrays are not needed, and an empty batch is a success, whereas NULL
       paths with a count of 1 are refused above. */
    result = getSongInfoBatchW(NULL, 0, NULL, sizeof infos[0], NULL, NULL);
    CheckInfo(result == SONGTIME_MEASURED, "batch-W", "no-paths", result, &infos[0]);
}

/* ---- The integrity check: three entries, the callback in the DLL's convention ---- */

typedef struct {
    /* Counts all findings, damage or not. The expected count of 1 in RunCheck therefore also says
       that nothing else was reported for that file. */
    int count;
    /* 0 means no damage seen yet, so a Findings must start zeroed. */
    uint32_t firstDamageKind;
    uint64_t firstDamageOffset;
} Findings;

/* Runs inside the check call, on the Findings that the caller passed as context. It keeps kind and
   offset of the first damage finding alone; later ones add to the count but do not replace them. */
static void SONGTIME_CALL CountFinding(void *context, const SongFinding *finding) {
    Findings *f = (Findings *)context;
    if (finding->damage && f->firstDamageKind == 0) {
        f->firstDamageKind = finding->kind;
        f->firstDamageOffset = finding->offset;
    }
    ++f->count;
}

/* The check's batches, narrow and UTF-16, on junk-between.mp3 (written by RunCheck) and a missing file:
 * the first row as CheckSong gave it (`check`, `info`), the second not opened. */
static void RunCheckBatch(HMODULE dll, const SongCheck *check, const SongInfo *info) {
    CheckSongBatchFn checkSongBatch = (CheckSongBatchFn)(void (*)(void))GetProcAddress(dll, "CheckSongBatch");
    CheckSongBatchWFn checkSongBatchW = (CheckSongBatchWFn)(void (*)(void))GetProcAddress(dll, "CheckSongBatchW");
    wchar_t good[MAX_PATH], missing[MAX_PATH];
    char narrowGood[MAX_PATH * 4], narrowMissing[MAX_PATH * 4];
    const wchar_t *widePaths[2];
    const char *narrowPaths[2];
    /* Left uninitialised on purpose of the interface: the element size and the options go in as
       arguments. The memcmp calls below cover whole structures, so the batch has to fill the size
       and options fields as well. */
    SongCheck checks[2], checksW[2];
    SongInfo infos[2];
    int32_t results[2], resultsW[2], errors[2], errorsW[2];
    int32_t status, statusW;
    if (checkSongBatch == NULL || checkSongBatchW == NULL) {
        Check(0, "check", "GetProcAddress batch", 0, 0);
        return;
    }
    PathIn(good, L"junk-between.mp3");
    PathIn(missing, L"missing.mp3");
    if (!Narrow(narrowGood, good) || !Narrow(narrowMissing, missing)) {
        Check(0, "narrow", "check-batch", 0, 0);
        return;
    }
    widePaths[0] = good;
    widePaths[1] = missing;
    narrowPaths[0] = narrowGood;
    narrowPaths[1] = narrowMissing;
    /* The options are 0, as in the SongCheck that RunCheck passed to the single call. With other
       options the first row could not be expected to equal check byte for byte. */
    status = checkSongBatch(narrowPaths, 2, 0, checks, sizeof checks[0], infos, sizeof infos[0], results, errors);
    statusW = checkSongBatchW(widePaths, 2, 0, checksW, sizeof checksW[0], NULL, 0, resultsW, errorsW);
    Check(status == SONGTIME_MEASURED && results[0] == SONGTIME_MEASURED && errors[0] == 0 &&
              memcmp(&checks[0], check, sizeof *check) == 0 && memcmp(&infos[0], info, sizeof *info) == 0 &&
              results[1] == SONGTIME_OPEN_FAILED && errors[1] == ENOENT &&
              checks[1].verdict == SONGTIME_VERDICT_OPEN_FAILED && infos[1].samples == 0,
          "check-A", "batch", results[0], results[1]);
    /* The wide batch is compared with the narrow one, both rows at once. It got no infos array, so
       its agreement also shows that leaving the infos out does not change the checks. */
    Check(statusW == SONGTIME_MEASURED && memcmp(resultsW, results, sizeof results) == 0 &&
              memcmp(errorsW, errors, sizeof errors) == 0 && memcmp(checksW, checks, sizeof checks) == 0,
          "check-W", "batch", resultsW[0], resultsW[1]);
}

static void RunCheck(HMODULE dll, Stream *s) {
    /* A missing check entry is counted as a failure and ends this function, whereas main gives up
       altogether when one of the measuring entries is missing. */
    CheckSongFn checkSong = (CheckSongFn)(void (*)(void))GetProcAddress(dll, "CheckSong");
    CheckSongWFn checkSongW = (CheckSongWFn)(void (*)(void))GetProcAddress(dll, "CheckSongW");
    CheckSongFromMemoryFn checkSongFromMemory =
        (CheckSongFromMemoryFn)(void (*)(void))GetProcAddress(dll, "CheckSongFromMemory");
    static const unsigned char kJunk[100] = {0x21, 0x22, 0x23, 0x24, 0x25};
    wchar_t path[MAX_PATH];
    char narrow[MAX_PATH * 4];
    Findings a = {0, 0, 0}, w = {0, 0, 0}, m = {0, 0, 0};
    /* The first member is size and the second options; the remaining results start at zero. checkW
       and checkM are copied from checkA here, before a call has changed it. */
    SongCheck checkA = {sizeof(SongCheck), 0, 0, 0, 0, 0, 0}, checkW = checkA, checkM = checkA, check12;
    SongInfo info = Painted();
    int32_t resultA, resultW, resultM;
    if (checkSong == NULL || checkSongW == NULL || checkSongFromMemory == NULL) {
        Check(0, "check", "GetProcAddress", 0, 0);
        return;
    }
    /* Ten frames, 100 bytes of junk, ten frames: one finding of damage at 4170. */
    s->size = 0;
    /* Ten frames of 417 bytes put the junk at offset 4170, the offset expected below. The later
       frames make up the 20 audio frames that info must report. */
    Frames(s, &kL3Frame, 10);
    Put(s, kJunk, sizeof kJunk);
    Frames(s, &kL3Frame, 10);
    PathIn(path, L"junk-between.mp3");
    WriteFileBytes(path, s);
    if (!Narrow(narrow, path)) {
        Check(0, "narrow", "check", 0, 0);
        return;
    }
    /* The same bytes go through all three entries with separate results. The callback is given
       each time, but only this call asks for info, which RunCheckBatch later compares with the
       batch's first row. */
    resultA = checkSong(narrow, &checkA, &info, CountFinding, &a);
    resultW = checkSongW(path, &checkW, NULL, CountFinding, &w);
    resultM = checkSongFromMemory(s->bytes, s->size, &checkM, NULL, CountFinding, &m);
    Check(resultA == SONGTIME_MEASURED && checkA.damage == 1 && a.count == 1 &&
              a.firstDamageKind == SONGTIME_FINDING_JUNK_BETWEEN_FRAMES && a.firstDamageOffset == 4170 &&
              info.audioFrames == 20 && checkA.verdict == SONGTIME_VERDICT_DAMAGED && checkA.kindsHigh == 0,
          "check-A", "junk-between", (int32_t)a.firstDamageKind, (int32_t)a.firstDamageOffset);
    Check(resultW == resultA && memcmp(&checkW, &checkA, sizeof checkA) == 0 && w.count == a.count &&
              w.firstDamageOffset == a.firstDamageOffset,
          "check-W", "junk-between", (int32_t)w.firstDamageKind, (int32_t)w.firstDamageOffset);
    Check(resultM == resultA && memcmp(&checkM, &checkA, sizeof checkA) == 0 && m.count == a.count &&
              m.firstDamageOffset == a.firstDamageOffset,
          "check-mem", "junk-between", (int32_t)m.firstDamageKind, (int32_t)m.firstDamageOffset);
    /* A host built against 1.2 passes its 20-byte SongCheck: the five fields of 1.2, nothing after them. */
    memset(&check12, 0xA5, sizeof check12);
    /* 20 bytes are five 32-bit fields: size and the 16 bytes from options on that are compared
       below. verdict and kindsHigh lie beyond them and must keep the paint, since an older host
       has other data at that place. */
    check12.size = 20;
    check12.options = 0;
    resultM = checkSongFromMemory(s->bytes, s->size, &check12, NULL, NULL, NULL);
    Check(resultM == SONGTIME_MEASURED && check12.size == 20 && memcmp(&check12.options, &checkA.options, 16) == 0 &&
              check12.verdict == 0xA5A5A5A5u && check12.kindsHigh == 0xA5A5A5A5u,
          "check-mem", "size-of-1.2", resultM, (int32_t)check12.damage);
    errno = 0;
    PathIn(path, L"missing.mp3");
    resultW = checkSongW(path, &checkW, NULL, CountFinding, &w);
    Check(resultW == SONGTIME_OPEN_FAILED && errno == ENOENT, "check-W", "missing", resultW, 0);
    /* Uses checkA and info as the narrow call left them, together with junk-between.mp3 and the
       absence of missing.mp3. checkA must therefore not be reused for another call before this
       point. */
    RunCheckBatch(dll, &checkA, &info);
}

/* With output NULL and the in-place option the input file itself is replaced. repair describes the
   change to the audio data and write what happened to the files, so the two outcomes are checked
   separately. */
typedef int32_t(SONGTIME_CALL *RepairSongToFileFn)(const char *path, const char *output, const char *backupSuffix,
                                                   uint32_t fileOptions, SongRepair *repair, SongFileWrite *write,
                                                   SongFindingCallback removed, void *context);
typedef int32_t(SONGTIME_CALL *RepairSongToFileWFn)(const wchar_t *path, const wchar_t *output,
                                                    const wchar_t *backupSuffix, uint32_t fileOptions,
                                                    SongRepair *repair, SongFileWrite *write,
                                                    SongFindingCallback removed, void *context);

/* The size of the file at `path`, or -1. */
static int64_t SizeOf(const wchar_t *path) {
    /* Reads the size from the directory data without opening the file. The low half is unsigned,
       so joining the halves does not extend a sign into the upper 32 bits. */
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
    return ((int64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

/* Whether the file at `path` holds exactly `s`'s bytes. */
static int Holds(const wchar_t *path, const Stream *s) {
    /* Room for 65536 bytes, far more than the streams compared here. One read asks for all of it,
       so extra bytes at the end of a file raise got above s->size and the comparison fails. */
    static unsigned char read[1 << 16];
    DWORD got = 0;
    int same;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    /* A file that is missing or cannot be opened counts as not holding the bytes, so callers need
       no separate existence check. */
    if (h == INVALID_HANDLE_VALUE) return 0;
    same = ReadFile(h, read, sizeof read, &got, NULL) && got == s->size && memcmp(read, s->bytes, s->size) == 0;
    CloseHandle(h);
    return same;
}

/* RepairSongToFileW and RepairSongToFile: a new file with a UTF-16 name, an
 * existing one refused, in place with a backup, nothing to repair the second
 * time, the narrow entry in place. */
static void RunRepairToFile(HMODULE dll, Stream *s) {
    RepairSongToFileFn repairToFile = (RepairSongToFileFn)(void (*)(void))GetProcAddress(dll, "RepairSongToFile");
    RepairSongToFileWFn repairToFileW = (RepairSongToFileWFn)(void (*)(void))GetProcAddress(dll, "RepairSongToFileW");
    /* The expected output is built independently: the same twenty frames without the junk, 20 *
       417 = 8340 bytes. The calls are compared with these bytes and not just by their outcome
       codes. */
    static Stream damaged, repaired;
    static const char junk[] = "!!!! junk between frames !!!! junk between frames !!!! junk between frames !!!!";
    wchar_t input[MAX_PATH], output[MAX_PATH], backup[MAX_PATH], second[MAX_PATH];
    char narrow[MAX_PATH * 4];
    SongRepair repair;
    SongFileWrite write;
    int32_t result;
    (void)s;
    if (repairToFile == NULL || repairToFileW == NULL) {
        Check(0, "repair-file", "GetProcAddress", 0, 0);
        return;
    }
    damaged.size = repaired.size = 0;
    Frames(&damaged, &kL3Frame, 10);
    /* The terminator of the string is left out with - 1; otherwise a zero byte would be part of
       the junk. */
    Put(&damaged, junk, sizeof junk - 1);
    Frames(&damaged, &kL3Frame, 10);
    Frames(&repaired, &kL3Frame, 20);
    PathIn(input, L"damaged.mp3");
    PathIn(output, L"repaired \u00e9\u6f22.mp3");
    /* The backup calls below pass NULL as the suffix, so this name expects the default one, a
       tilde. */
    PathIn(backup, L"damaged.mp3~");
    WriteFileBytes(input, &damaged);

/* Clears both result structures and sets their sizes before a call, so that no outcome is carried
   over from the call before. It expands to four statements, so it has to stand as a statement of
   its own and not as the unbraced body of an if. */
#define SONGTIME_RESET()                 \
    memset(&repair, 0, sizeof repair);   \
    repair.size = sizeof repair;         \
    memset(&write, 0, sizeof write);     \
    write.size = sizeof write

    SONGTIME_RESET();
    /* First of a chain in which each step relies on the files of the one before. This one creates
       output and must leave input damaged, because the in-place repair below still needs it. */
    result = repairToFileW(input, output, NULL, 0, &repair, &write, NULL, NULL);
    Check(result == SONGTIME_MEASURED && repair.outcome == SONGTIME_REPAIR_REPAIRED &&
              write.outcome == SONGTIME_FILE_WRITTEN && Holds(output, &repaired) && Holds(input, &damaged),
          "repair-file-W", "new-file", result, (int32_t)write.outcome);
    SONGTIME_RESET();
    /* The same call again, now with output present. The file must be refused and keep its
       contents, and the reason is reported as an errno value in write.error. */
    result = repairToFileW(input, output, NULL, 0, &repair, &write, NULL, NULL);
    Check(result == SONGTIME_WRITE_FAILED && write.outcome == SONGTIME_FILE_REFUSED &&
              write.refusal == SONGTIME_REFUSED_OUTPUT_EXISTS && write.error == EEXIST && Holds(output, &repaired),
          "repair-file-W", "output-exists", result, (int32_t)write.refusal);
    SONGTIME_RESET();
    /* Replaces input, which is why the next call finds nothing to repair. */
    result = repairToFileW(input, NULL, NULL, SONGTIME_FILE_IN_PLACE | SONGTIME_FILE_BACKUP, &repair, &write, NULL,
                           NULL);
    /* Either way of making the backup is accepted, a link or a copy, since which one is possible
       depends on the file system. The backup must hold the bytes from before the repair. */
    Check(result == SONGTIME_MEASURED && write.outcome == SONGTIME_FILE_WRITTEN && Holds(input, &repaired) &&
              Holds(backup, &damaged) && (write.flags & (SONGTIME_WROTE_BACKUP_LINK | SONGTIME_WROTE_BACKUP_COPY)),
          "repair-file-W", "in-place-backup", result, (int32_t)write.outcome);
    SONGTIME_RESET();
    result = repairToFileW(input, NULL, NULL, SONGTIME_FILE_IN_PLACE, &repair, &write, NULL, NULL);
    Check(result == SONGTIME_MEASURED && repair.outcome == SONGTIME_REPAIR_NOTHING_TO_REPAIR &&
              write.outcome == SONGTIME_FILE_UNCHANGED && Holds(input, &repaired),
          "repair-file-W", "nothing-to-repair", result, (int32_t)repair.outcome);
    SONGTIME_RESET();
    /* An output path contradicts the in-place option, so the call is refused as a bad argument. */
    result = repairToFileW(input, output, NULL, SONGTIME_FILE_IN_PLACE, &repair, &write, NULL, NULL);
    Check(result == SONGTIME_BAD_ARGUMENT, "repair-file-W", "in-place-with-output", result, 0);

    PathIn(second, L"second.mp3");
    /* input is already repaired by now, so the narrow entry gets a fresh damaged file. */
    WriteFileBytes(second, &damaged);
    SONGTIME_RESET();
    if (!Narrow(narrow, second)) {
        Check(0, "narrow", "repair-file", 0, 0);
        return;
    }
    result = repairToFile(narrow, NULL, NULL, SONGTIME_FILE_IN_PLACE, &repair, &write, NULL, NULL);
    Check(result == SONGTIME_MEASURED && write.outcome == SONGTIME_FILE_WRITTEN && Holds(second, &repaired) &&
              SizeOf(second) == (int64_t)repaired.size,
          "repair-file-A", "in-place", result, (int32_t)write.outcome);
#undef SONGTIME_RESET
}

/* Writes the files that later functions open again, so it has to run first. s is rebuilt for each
   row and stays filled while ExpectInfoAll compares the file entries with the memory entry on the
   same bytes. */
static void RunFileCases(Stream *s) {
    size_t i;
    for (i = 0; i < sizeof kFileCases / sizeof kFileCases[0]; ++i) {
        wchar_t path[MAX_PATH];
        wchar_t name[64];
        char file[64];
        snprintf(file, sizeof file, "%s.mp3", kFileCases[i].name);
        /* The case names are plain ASCII, so the conversion gives the same name in whatever ANSI
           code page is active. */
        MultiByteToWideChar(CP_ACP, 0, file, -1, name, 64);
        PathIn(path, name);
        BuildCase(s, &kFileCases[i]);
        WriteFileBytes(path, s);
        ExpectBoth(kFileCases[i].name, path, kFileCases[i].ticks, kFileCases[i].ms);
        ExpectInfoAll(&kFileCases[i], path, s);
    }
}

/* Every open failure gives 0, leaves *msOut as the caller had it and sets errno
 * (the C runtime's, which the DLL shares with its host). Only disk files are
 * measured: NUL (a character device) and a pipe fail at once. 0 for `errorNumber`:
 * any value. */
typedef struct {
    const char *name;
    /* Kept in UTF-16 for the wide entry; ExpectOpenFailure derives the narrow form from it. */
    const wchar_t *path;
    int errorNumber;
} OpenFailure;

/* Runs the same expectation through the narrow and the wide entry, with ms and errno reset in
   between so that the first call cannot vouch for the second. */
static void ExpectOpenFailure(const OpenFailure *c) {
    char narrow[MAX_PATH * 4];
    int32_t got, ms;
    int reason;
    if (!Narrow(narrow, c->path)) {
        Check(0, "narrow", c->name, 0, 0);
        return;
    }
    ms = kUntouched;
    errno = 0;
    got = getSongTime(narrow, &ms);
    /* Copied at once, because the printing in Check may change errno before it is looked at again. */
    reason = errno;
    Check(got == 0 && ms == kUntouched && (c->errorNumber == 0 ? reason != 0 : reason == c->errorNumber), "A",
          c->name, got, ms);
    if (c->errorNumber != 0 && reason != c->errorNumber)
        printf("     errno %d (%s), expected %d\n", reason, strerror(reason), c->errorNumber);
    ms = kUntouched;
    errno = 0;
    got = getSongTimeW(c->path, &ms);
    reason = errno;
    Check(got == 0 && ms == kUntouched && (c->errorNumber == 0 ? reason != 0 : reason == c->errorNumber), "W",
          c->name, got, ms);
    if (c->errorNumber != 0 && reason != c->errorNumber)
        printf("     errno %d (%s), expected %d\n", reason, strerror(reason), c->errorNumber);
}

static void RunOpenFailures(void) {
    wchar_t missing[MAX_PATH], inMissingDir[MAX_PATH], pipeName[MAX_PATH];
    int32_t got, ms;
    size_t i;
    HANDLE pipe;
    PathIn(missing, L"missing.mp3");
    PathIn(inMissingDir, L"no-such-dir\\file.mp3");
    /* The process id keeps two runs at the same time from using one pipe name. */
    swprintf(pipeName, MAX_PATH, L"\\\\.\\pipe\\songtime-host-test-%lu", (unsigned long)GetCurrentProcessId());
    /* A pipe with an instance waiting for a client: opening it succeeds at once. */
    pipe = CreateNamedPipeW(pipeName, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                            NULL);
    {
        /* Built at run time because it points to the local path buffers. The empty path has 0 as
           its number, so for it a nonzero errno is enough. */
        const OpenFailure cases[] = {
            {"missing", missing, ENOENT},
            {"in-missing-dir", inMissingDir, ENOENT},
            {"directory", dir, EISDIR},
            {"empty-path", L"", 0},
            {"nul-device", L"NUL", EINVAL},
            {"nul-device-path", L"\\\\.\\NUL", EINVAL},
            {"pipe", pipeName, EINVAL},
        };
        for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            /* Compares pointers, not text: it picks out the row that uses the pipeName buffer.
               Without a pipe behind it the open would fail for the wrong reason, so this is
               reported as a setup failure. */
            if (cases[i].path == pipeName && pipe == INVALID_HANDLE_VALUE) {
                Check(0, "setup", "pipe", 0, 0);
                continue;
            }
            ExpectOpenFailure(&cases[i]);
        }
    }
    /* Closed after the loop, since the pipe has to exist while both entries try to open it. */
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    ms = kUntouched;
    errno = 0;
    /* The tick entries answer a NULL path with 0 and EINVAL, while the SongInfo entries have a
       result code of their own for it, as RunInfoFailures checks. */
    got = getSongTime(NULL, &ms);
    Check(got == 0 && ms == kUntouched && errno == EINVAL, "A", "null-path", got, ms);
    errno = 0;
    got = getSongTimeW(NULL, &ms);
    Check(got == 0 && ms == kUntouched && errno == EINVAL, "W", "null-path", got, ms);
}

/* Another handle holds the file open for writing, sharing it for reading only:
 * the measurement must not ask to deny writers. */
static void RunHeldForWriting(Stream *s) {
    wchar_t path[MAX_PATH];
    DWORD written = 0;
    HANDLE writer;
    PathIn(path, L"held-for-writing.mp3");
    s->size = 0;
    Frames(s, &kL3Frame, 100);
    /* Windows checks sharing in both directions: an open for reading succeeds here only if its own
       share mode allows the write access this handle already has. FILE_SHARE_READ in turn lets the
       measurement read. */
    writer = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (writer == INVALID_HANDLE_VALUE || !WriteFile(writer, s->bytes, (DWORD)s->size, &written, NULL)) {
        Check(0, "setup", "held-for-writing", 0, 0);
        return;
    }
    /* Must come before the CloseHandle below, otherwise the file would no longer be held and the
       case would test nothing. */
    ExpectBoth("held-for-writing", path, 234500, 2605);
    CloseHandle(writer);
}

/* A name no ANSI code page but UTF-8 can spell: Han, Greek and Cyrillic letters. */
static void RunWideName(Stream *s) {
    static const wchar_t kName[] = L"\x6F22\x5B57-\x03A9-\x0416.mp3";
    wchar_t path[MAX_PATH];
    char narrow[MAX_PATH * 4];
    int32_t got, ms = kUntouched;
    PathIn(path, kName);
    s->size = 0;
    Frames(s, &kL3Frame, 100);
    WriteFileBytes(path, s);
    got = getSongTimeW(path, &ms);
    Check(got == 234500 && ms == 2605, "W", "non-ansi-name", got, ms);
    /* This part is for information: whether the code page can spell the name depends on the
       machine, so neither branch counts as a failure. */
    if (Narrow(narrow, path)) {
        printf("     (the ANSI code page %u spells the name; GetSongTime could open it too)\n", GetACP());
    } else {
        printf("     (the ANSI code page %u cannot spell the name; only GetSongTimeW opens it)\n", GetACP());
    }
}

/* The DLL's version resource says what the header says. */
static void RunVersion(HMODULE dll) {
    char path[MAX_PATH];
    /* VerQueryValueA returns a pointer into this block, so fixed is valid only as long as the
       block is. */
    static char info[4096];
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    DWORD ignored = 0;
    /* Becomes 0 when the module's path or the resource's size cannot be had. ok is then false, and
       the && chain keeps fixed from being read while it is still NULL. */
    const DWORD size = GetModuleFileNameA(dll, path, MAX_PATH) ? GetFileVersionInfoSizeA(path, &ignored) : 0;
    int ok = size > 0 && size <= sizeof info && GetFileVersionInfoA(path, 0, size, info) &&
             VerQueryValueA(info, "\\", (void **)&fixed, &length) && length >= sizeof *fixed;
    /* The high word holds the major and the low word the minor number, so 1.2 is 0x00010002. The
       patch number is in the high word of the second value; its low word is not compared. */
    ok = ok && fixed->dwFileVersionMS == (DWORD)MAKELONG(SONGTIME_VERSION_MINOR, SONGTIME_VERSION_MAJOR) &&
         HIWORD(fixed->dwFileVersionLS) == SONGTIME_VERSION_PATCH;
    Check(ok, "version", SONGTIME_VERSION_STRING, 0, 0);
}

int main(void) {
    /* One buffer lent to the cases in turn. What it holds after a case is of no use to the next,
       which starts by setting the size to 0. */
    static Stream stream;
    HMODULE dll;
    wchar_t temp[MAX_PATH];

    dll = LoadLibraryA("songtime.dll");
    if (dll == NULL) {
        fprintf(stderr, "LoadLibraryA(\"songtime.dll\") failed: error %lu\n", GetLastError());
        return 1;
    }
    /* GetProcAddress returns a generic FARPROC. The cast by way of void (*)(void) avoids GCC's
       warning about converting between incompatible function types. The name and the type must be
       matched by hand, as nothing checks that they belong together. */
    getSongTime = (GetSongTimeFn)(void (*)(void))GetProcAddress(dll, "GetSongTime");
    getSongTimeW = (GetSongTimeWFn)(void (*)(void))GetProcAddress(dll, "GetSongTimeW");
    getSongTimeFromMemory = (GetSongTimeFromMemoryFn)(void (*)(void))GetProcAddress(dll, "GetSongTimeFromMemory");
    getSongInfo = (GetSongInfoFn)(void (*)(void))GetProcAddress(dll, "GetSongInfo");
    getSongInfoW = (GetSongInfoWFn)(void (*)(void))GetProcAddress(dll, "GetSongInfoW");
    getSongInfoFromMemory = (GetSongInfoFromMemoryFn)(void (*)(void))GetProcAddress(dll, "GetSongInfoFromMemory");
    getSongInfoBatch = (GetSongInfoBatchFn)(void (*)(void))GetProcAddress(dll, "GetSongInfoBatch");
    getSongInfoBatchW = (GetSongInfoBatchWFn)(void (*)(void))GetProcAddress(dll, "GetSongInfoBatchW");
    if (getSongTime == NULL || getSongTimeW == NULL || getSongTimeFromMemory == NULL || getSongInfo == NULL ||
        getSongInfoW == NULL || getSongInfoFromMemory == NULL || getSongInfoBatch == NULL ||
        getSongInfoBatchW == NULL) {
        fprintf(stderr, "GetProcAddress: GetSongTime %s, GetSongTimeW %s, GetSongTimeFromMemory %s, GetSongInfo %s, "
                        "GetSongInfoW %s, GetSongInfoFromMemory %s, GetSongInfoBatch %s, GetSongInfoBatchW %s\n",
                getSongTime ? "found" : "missing", getSongTimeW ? "found" : "missing",
                getSongTimeFromMemory ? "found" : "missing", getSongInfo ? "found" : "missing",
                getSongInfoW ? "found" : "missing", getSongInfoFromMemory ? "found" : "missing",
                getSongInfoBatch ? "found" : "missing", getSongInfoBatchW ? "found" : "missing");
        return 1;
    }
    printf("songtime.dll loaded; calling convention %s\n", SONGTIME_EXPECT_STDCALL ? "stdcall" : "cdecl");

    if (!GetTempPathW(MAX_PATH, temp)) return 1;
    /* GetTempPathW returns a path ending in a backslash, so none is put before the folder name.
       The process id keeps runs apart. */
    swprintf(dir, MAX_PATH, L"%lssongtime-host-test-%lu", temp, (unsigned long)GetCurrentProcessId());
    /* Fails if the folder already exists, so the cases start from an empty one and missing.mp3 is
       truly absent. */
    if (!CreateDirectoryW(dir, NULL)) {
        fprintf(stderr, "cannot create %ls\n", dir);
        return 1;
    }

    /* The order counts: the batch functions and the null-msOut check below open
       layer3-100-frames.mp3, which this call writes. */
    RunFileCases(&stream);
    RunOpenFailures();
    RunInfoFailures();
    RunBatch();
    RunBatchW(&stream);
    RunHeldForWriting(&stream);
    RunWideName(&stream);
    {
        /* Null msOut: the ticks still come back. */
        wchar_t path[MAX_PATH];
        char narrow[MAX_PATH * 4];
        PathIn(path, L"layer3-100-frames.mp3");
        /* The && stops at a failed Narrow, so narrow is not passed on unfilled. The 234500 printed
           is the expected value and not one the calls returned. */
        Check(Narrow(narrow, path) && getSongTime(narrow, NULL) == 234500 && getSongTimeW(path, NULL) == 234500,
              "A+W", "null-msOut", 234500, 0);
        {
            /* The memory form on the bytes of that file: the same ticks. */
            static Stream held;
            int32_t got, ms = kUntouched;
            held.size = 0;
            Frames(&held, &kL3Frame, 100);
            got = getSongTimeFromMemory(held.bytes, held.size, &ms);
            Check(got == 234500 && ms == 2605, "mem", "layer3-100-frames", got, ms);
#if defined(__GNUC__) && defined(__i386__)
            {
                const int32_t expectPopped3 = SONGTIME_EXPECT_STDCALL ? 12 : 0;
                int32_t popped3 = -1;
                ms = kUntouched;
                /* Three arguments of 4 bytes each on 32-bit x86, so a stdcall callee removes 12
                   and a cdecl callee none. */
                got = CallMisaligned3((FARPROC)getSongTimeFromMemory, held.bytes, held.size, &ms, &popped3);
                Check(got == 234500 && ms == 2605 && popped3 == expectPopped3, "mem", "misaligned-stack", got, ms);
            }
#endif
        }
#if defined(__GNUC__) && defined(__i386__)
        ExpectMisaligned("A", (FARPROC)getSongTime, narrow, 234500, 2605);
        ExpectMisaligned("W", (FARPROC)getSongTimeW, path, 234500, 2605);
        {
            /* The exact query's entries realign the stack too; the memory one
             * takes 12 bytes of arguments. */
            const int32_t expectPopped2 = SONGTIME_EXPECT_STDCALL ? 8 : 0;
            const int32_t expectPopped3 = SONGTIME_EXPECT_STDCALL ? 12 : 0;
            static Stream bytes;
            SongInfo viaPath = Painted(), viaWide = Painted(), viaMemory = Painted();
            int32_t popped2 = -1, poppedW = -1, popped3 = -1, result, resultW, resultM;
            bytes.size = 0;
            Frames(&bytes, &kL3Frame, 100);
            /* CallMisaligned declares its third parameter as int32_t *, but merely pushes it. The
               cast lets the SongInfo pointer through unchanged, and fn receives it as its second
               argument. */
            result = CallMisaligned((FARPROC)getSongInfo, narrow, (int32_t *)(void *)&viaPath, &popped2);
            resultW = CallMisaligned((FARPROC)getSongInfoW, path, (int32_t *)(void *)&viaWide, &poppedW);
            resultM = CallMisaligned3((FARPROC)getSongInfoFromMemory, bytes.bytes, bytes.size, &viaMemory, &popped3);
            CheckInfo(result == SONGTIME_MEASURED && viaPath.samples == 115200 && popped2 == expectPopped2, "info-A",
                      "misaligned-stack", result, &viaPath);
            CheckInfo(resultW == SONGTIME_MEASURED && memcmp(&viaWide, &viaPath, sizeof viaPath) == 0 &&
                          poppedW == expectPopped2,
                      "info-W", "misaligned-stack", resultW, &viaWide);
            CheckInfo(resultM == SONGTIME_MEASURED && memcmp(&viaMemory, &viaPath, sizeof viaPath) == 0 &&
                          popped3 == expectPopped3,
                      "info-mem", "misaligned-stack", resultM, &viaMemory);
        }
#endif
    }
    RunCheck(dll, &stream);
    RunRepairToFile(dll, &stream);
    RunVersion(dll);

    {
        /* Clean up: every file the cases wrote, then the folder. */
        WIN32_FIND_DATAW found;
        wchar_t pattern[MAX_PATH], path[MAX_PATH];
        HANDLE search;
        PathIn(pattern, L"*");
        search = FindFirstFileW(pattern, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                /* Passes over "." and "..", which the search returns as directories. Subfolders
                   are not entered, so a case that created one would leave it behind and keep the
                   folder from being removed. */
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    PathIn(path, found.cFileName);
                    DeleteFileW(path);
                }
            } while (FindNextFileW(search, &found));
            /* The search handle keeps the folder in use, so it is closed before the folder is
               removed. */
            FindClose(search);
        }
        RemoveDirectoryW(dir);
    }
    /* The function pointers point into the DLL and are invalid from here on, so this comes after
       the last case. */
    FreeLibrary(dll);

    printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
    /* 0 when all checks passed and 1 otherwise. The value 2 comes from the helpers that end the
       process when a test file cannot be built or written. */
    return failures ? 1 : 0;
}
