/* The native memory queries on files read into memory first: the best of ROUNDS rounds, as JSON, for bench.mjs.
 * usage: native_memory ROUNDS FILE... */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "songtime.h"

/* Times GetSongInfoFromMemory and GetSongTimeFromMemory over the same loaded buffers, one pass
   over the files per function in each round, and keeps the shortest pass of each. The files are
   read before the first clock reading, so disk time stays out of both figures. The clock is
   monotonic with an arbitrary start, so only differences between readings mean anything. */
static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    int rounds, count = argc - 2, i, r;
    unsigned char **data;
    size_t *sizes, total = 0;
    double bestInfo = 1e30, bestTime = 1e30;
    unsigned long long sink = 0;
    if (argc < 3) return 2;
    rounds = atoi(argv[1]);
    data = calloc((size_t)count, sizeof *data);
    sizes = calloc((size_t)count, sizeof *sizes);
    for (i = 0; i < count; ++i) {
        FILE *f = fopen(argv[i + 2], "rb");
        long n;
        if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) return 1;
        /* The extra byte keeps the request above zero for an empty file, as malloc(0) may return
           null. */
        data[i] = malloc((size_t)n + 1);
        sizes[i] = fread(data[i], 1, (size_t)n, f);
        total += sizes[i];
        fclose(f);
    }
    for (r = 0; r < rounds; ++r) {
        double t0 = Now(), t1, t2;
        for (i = 0; i < count; ++i) {
            SongInfo info;
            info.size = sizeof info;
            GetSongInfoFromMemory(data[i], sizes[i], &info);
            /* Printing sink at the end keeps the compiler from dropping calls whose results are
               otherwise unused. */
            sink += info.samples;
        }
        t1 = Now();
        for (i = 0; i < count; ++i) sink += (unsigned long long)GetSongTimeFromMemory(data[i], sizes[i], NULL);
        t2 = Now();
        if (t1 - t0 < bestInfo) bestInfo = t1 - t0;
        if (t2 - t1 < bestTime) bestTime = t2 - t1;
    }
    printf("{\"bytes\":%zu,\"info\":%.9f,\"time\":%.9f,\"sink\":%llu}\n", total, bestInfo, bestTime, sink);
    return 0;
}
