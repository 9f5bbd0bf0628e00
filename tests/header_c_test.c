/* The public header compiles as C and its functions can be called from C. */
#include "songtime.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    int32_t ms = 7;
    int32_t ticks = GetSongTime("/nonexistent/songtime/file.mp3", &ms);
    if (ticks != 0 || ms != 7) {
        fprintf(stderr, "open failure: got %ld ticks, ms %ld\n", (long)ticks, (long)ms);
        return 1;
    }
    ticks = GetSongTimeFromMemory("", 0, &ms);
    if (ticks != 0 || ms != 0) {
        fprintf(stderr, "memory form, no bytes: got %ld ticks, ms %ld\n", (long)ticks, (long)ms);
        return 1;
    }
    {
        /* The exact query from C: an open failure leaves the structure alone. */
        SongInfo info;
        int32_t result;
        memset(&info, 0x5A, sizeof info);
        info.size = sizeof info;
        result = GetSongInfo("/nonexistent/songtime/file.mp3", &info);
        if (result != SONGTIME_OPEN_FAILED || info.samples != UINT64_C(0x5A5A5A5A5A5A5A5A)) {
            fprintf(stderr, "exact query, open failure: got %ld\n", (long)result);
            return 1;
        }
        result = GetSongInfoFromMemory("", 0, &info);
        if (result != SONGTIME_NO_AUDIO || info.samples != 0 || info.size != sizeof info) {
            fprintf(stderr, "exact query, no bytes: got %ld\n", (long)result);
            return 1;
        }
    }
    {
        /* The batch from C: an array of names, a row for each. */
        const char *paths[2] = {"/nonexistent/songtime/file.mp3", NULL};
        SongInfo infos[2];
        int32_t results[2], errors[2];
        if (GetSongInfoBatch(paths, 2, infos, sizeof infos[0], results, errors) != SONGTIME_MEASURED ||
            results[0] != SONGTIME_OPEN_FAILED || errors[0] == 0 || results[1] != SONGTIME_BAD_ARGUMENT ||
            infos[0].size != sizeof infos[0] || infos[1].samples != 0) {
            fprintf(stderr, "batch: got %ld, %ld\n", (long)results[0], (long)results[1]);
            return 1;
        }
    }
    {
        /* The check's batch from C: the counts of each path, no SongInfo wanted. */
        const char *paths[2] = {"/nonexistent/songtime/file.mp3", NULL};
        SongCheck checks[2];
        int32_t results[2];
        if (CheckSongBatch(paths, 2, SONGTIME_CHECK_NO_MUSIC_CRC, checks, sizeof checks[0], NULL, 0, results, NULL) !=
                SONGTIME_MEASURED ||
            results[0] != SONGTIME_OPEN_FAILED || results[1] != SONGTIME_BAD_ARGUMENT ||
            checks[0].verdict != SONGTIME_VERDICT_OPEN_FAILED || checks[1].options != SONGTIME_CHECK_NO_MUSIC_CRC ||
            checks[1].size != sizeof checks[0]) {
            fprintf(stderr, "check batch: got %ld, %ld\n", (long)results[0], (long)results[1]);
            return 1;
        }
    }
    printf("header compiles as C; version %s\n", SONGTIME_VERSION_STRING);
    return 0;
}
