/* The public header compiles as C and the function can be called from C. */
#include "songtime.h"

#include <stdio.h>

int main(void) {
    int32_t ms = 7;
    int32_t ticks = GetSongTime("/nonexistent/songtime/file.mp3", &ms);
    if (ticks != 0 || ms != 7) {
        fprintf(stderr, "open failure: got %ld ticks, ms %ld\n", (long)ticks, (long)ms);
        return 1;
    }
    printf("header compiles as C; version %s\n", SONGTIME_VERSION_STRING);
    return 0;
}
