// Two builds of the shared library side by side in one process: each file's GetSongTime, GetSongInfo and
// CheckSong (with the music CRC) timed with the one and the other alternately, call for call, so that the
// machine's load falls on both.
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
using CheckSongFunction = int32_t(SONGTIME_CALL *)(const char *, SongCheck *, SongInfo *, SongFindingCallback, void *);

struct Build {
    void *handle = nullptr;
    GetSongTimeFunction getSongTime = nullptr;
    GetSongInfoFunction getSongInfo = nullptr;
    CheckSongFunction checkSong = nullptr;  // null for a build older than the check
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
    build.checkSong = reinterpret_cast<CheckSongFunction>(dlsym(build.handle, "CheckSong"));
    return true;
}

// The findings' kinds and places folded into one number, so two builds' checks compare with one test.
void SONGTIME_CALL FoldFinding(void *context, const SongFinding *finding) {
    uint64_t &sum = *static_cast<uint64_t *>(context);
    sum = sum * 1000003u + finding->kind * 131u + finding->offset + finding->bytes * 7u + finding->found;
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
    const bool checks = before.checkSong != nullptr && after.checkSong != nullptr;
    std::printf("%-28s %28s %28s%s\n", "file", "GetSongTime before, after", "GetSongInfo before, after",
                checks ? "     CheckSong before, after" : "");
    double total[6] = {0, 0, 0, 0, 0, 0};
    for (const char *file : files) {
        double best[6] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
        int32_t ticks[2] = {0, 0};
        uint64_t samples[2] = {0, 0};
        uint64_t findings[2] = {0, 0};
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
                if (!checks) continue;
                SongCheck check;
                std::memset(&check, 0, sizeof check);
                check.size = sizeof check;
                best[4 + b] = std::min(best[4 + b], Seconds([&] {
                                           findings[b] = 0;
                                           builds[b]->checkSong(file, &check, nullptr, FoldFinding, &findings[b]);
                                       }));
            }
        }
        for (int i = 0; i < 6; ++i) total[i] += best[i];
        const char *name = std::strrchr(file, '/') != nullptr ? std::strrchr(file, '/') + 1 : file;
        std::printf("%-28s %9.3f %9.3f (%4.2f) %9.3f %9.3f (%4.2f)", name, best[0] * 1e3, best[1] * 1e3,
                    best[1] / best[0], best[2] * 1e3, best[3] * 1e3, best[3] / best[2]);
        if (checks) std::printf(" %9.3f %9.3f (%4.2f)", best[4] * 1e3, best[5] * 1e3, best[5] / best[4]);
        std::printf("%s\n", ticks[0] != ticks[1] || samples[0] != samples[1] || findings[0] != findings[1]
                                 ? "  results differ"
                                 : "");
    }
    std::printf("%-28s %9.3f %9.3f (%4.2f) %9.3f %9.3f (%4.2f)", "all files", total[0] * 1e3, total[1] * 1e3,
                total[1] / total[0], total[2] * 1e3, total[3] * 1e3, total[3] / total[2]);
    if (checks) std::printf(" %9.3f %9.3f (%4.2f)", total[4] * 1e3, total[5] * 1e3, total[5] / total[4]);
    std::printf("\n");
    return 0;
}
