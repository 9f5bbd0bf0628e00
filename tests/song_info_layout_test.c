/* SongInfo, SongCheck, SongFinding, SongRepair and SongFileWrite have the same layout for every host: checked when this file compiles
   (also with -m32 and for the DLL). */
#include "songtime.h"

#include <stddef.h>
#include <stdio.h>

/* C99 has no static assertion: an array of negative size stops the build. */
#define SONGTIME_EXPECT_OFFSET_IN(type, field, offset) \
    typedef char songtime_offset_of_##type##_##field[offsetof(type, field) == (offset) ? 1 : -1]
/* Fixes the type to SongInfo; the other structures pass theirs to the _IN form. The typedef's name
   joins type and field, so each pair can be checked just once: C99 rejects a second typedef of the
   same name in one scope. */
#define SONGTIME_EXPECT_OFFSET(field, offset) SONGTIME_EXPECT_OFFSET_IN(SongInfo, field, offset)

SONGTIME_EXPECT_OFFSET(size, 0);
SONGTIME_EXPECT_OFFSET(flags, 4);
/* The three eight-byte fields start at 8, 16 and 24. As these are multiples of eight, a 32-bit ABI
   that aligns 64-bit integers to four bytes and one that aligns them to eight place them alike,
   without padding. */
SONGTIME_EXPECT_OFFSET(samples, 8);
SONGTIME_EXPECT_OFFSET(audioBytes, 16);
SONGTIME_EXPECT_OFFSET(firstFrameOffset, 24);
SONGTIME_EXPECT_OFFSET(ms, 32);
SONGTIME_EXPECT_OFFSET(sampleRate, 36);
SONGTIME_EXPECT_OFFSET(channels, 40);
SONGTIME_EXPECT_OFFSET(mpegVersion, 44);
SONGTIME_EXPECT_OFFSET(layer, 48);
SONGTIME_EXPECT_OFFSET(audioFrames, 52);
SONGTIME_EXPECT_OFFSET(encoderDelay, 56);
SONGTIME_EXPECT_OFFSET(encoderPadding, 60);
SONGTIME_EXPECT_OFFSET(bitrate, 64);
SONGTIME_EXPECT_OFFSET(bitrateMode, 68);
/* The offsets alone would miss a field added at the end. bitrateMode at 68 plus its four bytes
   gives 72; one more field makes the comparison false, the array size -1, and the build stops. */
typedef char songtime_size_of_song_info[sizeof(SongInfo) == 72 ? 1 : -1];

/* SongCheck: the five fields of 1.2 (20 bytes, what a 1.2 host passes), then verdict and kindsHigh (1.3). */
SONGTIME_EXPECT_OFFSET_IN(SongCheck, size, 0);
SONGTIME_EXPECT_OFFSET_IN(SongCheck, options, 4);
SONGTIME_EXPECT_OFFSET_IN(SongCheck, damage, 8);
SONGTIME_EXPECT_OFFSET_IN(SongCheck, information, 12);
SONGTIME_EXPECT_OFFSET_IN(SongCheck, kinds, 16);
/* Starts exactly where the 20 bytes end, so a 1.2 host's fields keep their offsets. */
SONGTIME_EXPECT_OFFSET_IN(SongCheck, verdict, 20);
SONGTIME_EXPECT_OFFSET_IN(SongCheck, kindsHigh, 24);
/* 24 + 4 = 28 is no multiple of eight, so this holds only while no member needs eight-byte
   alignment; one that did would round the size up to 32. */
typedef char songtime_size_of_song_check[sizeof(SongCheck) == 28 ? 1 : -1];

SONGTIME_EXPECT_OFFSET_IN(SongFinding, size, 0);
SONGTIME_EXPECT_OFFSET_IN(SongFinding, kind, 4);
SONGTIME_EXPECT_OFFSET_IN(SongFinding, offset, 8);
SONGTIME_EXPECT_OFFSET_IN(SongFinding, bytes, 16);
SONGTIME_EXPECT_OFFSET_IN(SongFinding, frame, 24);
SONGTIME_EXPECT_OFFSET_IN(SongFinding, damage, 28);
SONGTIME_EXPECT_OFFSET_IN(SongFinding, expected, 32);
SONGTIME_EXPECT_OFFSET_IN(SongFinding, found, 36);
typedef char songtime_size_of_song_finding[sizeof(SongFinding) == 40 ? 1 : -1];

/* SongRepair: the repair's options and report, 104 bytes, its 64-bit counts on 8-byte offsets. */
SONGTIME_EXPECT_OFFSET_IN(SongRepair, size, 0);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, options, 4);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, outcome, 8);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, flags, 12);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, removals, 16);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, damageKinds, 20);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, inputBytes, 24);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, outputBytes, 32);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, removedBytes, 40);
/* Three eight-byte counts from 24 end here; fourteen four-byte fields follow, up to 100. */
SONGTIME_EXPECT_OFFSET_IN(SongRepair, framesKept, 48);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, framesRemoved, 52);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, oldFrameCount, 56);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, newFrameCount, 60);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, oldByteCount, 64);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, newByteCount, 68);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, oldMusicLength, 72);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, newMusicLength, 76);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, oldMusicCrc, 80);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, newMusicCrc, 84);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, oldTagCrc, 88);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, newTagCrc, 92);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, oldPadding, 96);
SONGTIME_EXPECT_OFFSET_IN(SongRepair, newPadding, 100);
/* 48 + 14 * 4 = 104, a multiple of eight, so there is no tail padding. A single four-byte field
   more would give 108 or 112 bytes, depending on how the ABI aligns 64-bit integers. */
typedef char songtime_size_of_song_repair[sizeof(SongRepair) == 104 ? 1 : -1];

/* SongFileWrite: what RepairSongToFile did with the file, 24 bytes. */
SONGTIME_EXPECT_OFFSET_IN(SongFileWrite, size, 0);
SONGTIME_EXPECT_OFFSET_IN(SongFileWrite, outcome, 4);
SONGTIME_EXPECT_OFFSET_IN(SongFileWrite, refusal, 8);
SONGTIME_EXPECT_OFFSET_IN(SongFileWrite, stage, 12);
SONGTIME_EXPECT_OFFSET_IN(SongFileWrite, error, 16);
SONGTIME_EXPECT_OFFSET_IN(SongFileWrite, flags, 20);
typedef char songtime_size_of_song_file_write[sizeof(SongFileWrite) == 24 ? 1 : -1];

/* Has nothing left to test: a wrong layout fails in the compiler, so the program just reports the
   numbers it was built with. */
int main(void) {
    /* size_t differs in width between 32-bit and 64-bit builds; the casts make each argument match
       %u in both. */
    printf("SongInfo: %u bytes, samples at %u, bitrateMode at %u; SongCheck: %u bytes, kindsHigh at %u; "
           "SongFinding: %u bytes; SongRepair: %u bytes; SongFileWrite: %u bytes; %u-bit pointers\n",
           (unsigned)sizeof(SongInfo), (unsigned)offsetof(SongInfo, samples), (unsigned)offsetof(SongInfo, bitrateMode),
           (unsigned)sizeof(SongCheck), (unsigned)offsetof(SongCheck, kindsHigh), (unsigned)sizeof(SongFinding), (unsigned)sizeof(SongRepair), (unsigned)sizeof(SongFileWrite),
           (unsigned)(sizeof(void *) * 8));
    return 0;
}
