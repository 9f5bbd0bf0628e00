/* A host built outside the source tree: prints the playing time of one file. */
#include <stdio.h>

#include <songtime.h>

int main(int argc, char **argv) {
    int32_t ms = -1;
    int32_t ticks;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE\n");
        return 2;
    }
    ticks = GetSongTime(argv[1], &ms);
    if (ms < 0) {
        fprintf(stderr, "consumer: %s: cannot open\n", argv[1]);
        return 1;
    }
    printf("songtime %s: %ld ms, %ld ticks\n", SONGTIME_VERSION_STRING, (long)ms, (long)ticks);
    return 0;
}
