/* A plain C host: prints the playing time of each file named on the command line. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "songtime.h"

int main(int argc, char **argv) {
    int status = 0;
    int i;
    for (i = 1; i < argc; ++i) {
        int32_t ms = -1; /* left alone if the file cannot be opened; errno then says why */
        int32_t ticks = GetSongTime(argv[i], &ms);
        if (ms < 0) {
            fprintf(stderr, "print_durations: %s: %s\n", argv[i], strerror(errno));
            status = 1;
            continue;
        }
        printf("%ld:%02ld.%03ld\t%ld ms\t%ld ticks\t%s\n", (long)(ms / 60000), (long)(ms / 1000 % 60),
               (long)(ms % 1000), (long)ms, (long)ticks, argv[i]);
    }
    return status;
}
