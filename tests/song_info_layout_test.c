/* SongInfo has the same layout for every host: checked when this file compiles (also with -m32 and for the DLL). */
#include "songtime.h"

#include <stddef.h>
#include <stdio.h>

/* C99 has no static assertion: an array of negative size stops the build. */
#define SONGTIME_EXPECT_OFFSET(field, offset) \
    typedef char songtime_offset_of_##field[offsetof(SongInfo, field) == (offset) ? 1 : -1]

SONGTIME_EXPECT_OFFSET(size, 0);
SONGTIME_EXPECT_OFFSET(flags, 4);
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
typedef char songtime_size_of_song_info[sizeof(SongInfo) == 72 ? 1 : -1];

int main(void) {
    printf("SongInfo: %u bytes, samples at %u, bitrateMode at %u, %u-bit pointers\n", (unsigned)sizeof(SongInfo),
           (unsigned)offsetof(SongInfo, samples), (unsigned)offsetof(SongInfo, bitrateMode),
           (unsigned)(sizeof(void *) * 8));
    return 0;
}
