// Two builds of the shared library side by side in one process: each file's GetSongTime and GetSongInfo
// timed with the one and the other alternately, call for call, so that the machine's load falls on both.
//
//   compare_builds BEFORE.so AFTER.so [--rounds N] FILE...
//
// Prints, per file, the best time of N calls (default 40) with each build and the ratio after / before.
// The two copies must be files of their own (copy one build's library aside before building the other):
// the loader opens a path once, and each copy keeps its own byte-search path and state.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "songtime.h"

namespace {

using GetSongTimeFunction = int32_t (*)(const char *, int32_t *);
using GetSongInfoFunction = int32_t (*)(const char *, SongInfo *);

struct Build {
    void *handle = nullptr;
    GetSongTimeFunction getSongTime = nullptr;
    GetSongInfoFunction getSongInfo = nullptr;
};

bool Open(const char *path, Build &build) {
    build.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (build.handle == nullptr) {
        std::fprintf(stderr, "compare_builds: %s\n", dlerror());
        return false;
    }
    build.getSongTime = reinterpret_cast<GetSongTimeFunction>(dlsym(build.handle, "GetSongTime"));
    build.getSongInfo = reinterpret_cast<GetSongInfoFunction>(dlsym(build.handle, "GetSongInfo"));
    if (build.getSongTime == nullptr || build.getSongInfo == nullptr) {
        std::fprintf(stderr, "compare_builds: %s exports no GetSongTime or GetSongInfo\n", path);
        return false;
    }
    return true;
}

template <class Call>
double Seconds(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: compare_builds BEFORE.so AFTER.so [--rounds N] FILE...\n");
        return 2;
    }
    Build before, after;
    if (!Open(argv[1], before) || !Open(argv[2], after)) return 1;
    int rounds = 40;
    std::vector<const char *> files;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            files.push_back(argv[i]);
        }
    }
    std::printf("best of %d calls of each build, ms (after / before)\n", rounds);
    std::printf("%-28s %28s %28s\n", "file", "GetSongTime before, after", "GetSongInfo before, after");
    for (const char *file : files) {
        double best[4] = {1e30, 1e30, 1e30, 1e30};
        int32_t ticks[2] = {0, 0};
        uint64_t samples[2] = {0, 0};
        for (int round = 0; round < rounds; ++round) {
            const Build *builds[2] = {&before, &after};
            for (int b = 0; b < 2; ++b) {
                best[b] = std::min(best[b], Seconds([&] { ticks[b] = builds[b]->getSongTime(file, nullptr); }));
                SongInfo info;
                std::memset(&info, 0, sizeof info);
                info.size = sizeof info;
                best[2 + b] = std::min(best[2 + b], Seconds([&] {
                                           builds[b]->getSongInfo(file, &info);
                                           samples[b] = info.samples;
                                       }));
            }
        }
        const char *name = std::strrchr(file, '/') != nullptr ? std::strrchr(file, '/') + 1 : file;
        std::printf("%-28s %9.3f %9.3f (%4.2f) %9.3f %9.3f (%4.2f)%s\n", name, best[0] * 1e3, best[1] * 1e3,
                    best[1] / best[0], best[2] * 1e3, best[3] * 1e3, best[3] / best[2],
                    ticks[0] != ticks[1] || samples[0] != samples[1] ? "  results differ" : "");
    }
    return 0;
}
