// Side-by-side throughput of GetSongTime, GetSongInfo, the read(2) floor, a plain stream walk and (if built)
// libmpg123's gapless scan.
//
//   songtime_bench [--dir DIR] [--rounds N] [--smoke]   make the corpus in DIR and time every candidate
//   songtime_bench --make-corpus DIR                    only write the corpus (for the system-call script)
//   songtime_bench --single FILE                        one GetSongTime call on FILE
//   songtime_bench --exact-single FILE                  one GetSongInfo call on FILE
//   songtime_bench --plain-single FILE                  one plain stream walk of FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_source.h"
#include "corpus.h"
#include "songtime.h"
#include "walk_frames.h"

#if defined(SONGTIME_BENCH_MPG123)
#include <mpg123.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The floor: every byte of the file read once, 64 KiB at a time.
int64_t ReadWholeFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    static thread_local char buffer[64 * 1024];
    int64_t total = 0;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) total += got;
    close(fd);
    return total;
}

int64_t CallGetSongTime(const std::string &path) { return GetSongTime(path.c_str(), nullptr); }

// The exact measure: samples per channel after the gapless trim.
int64_t CallGetSongInfo(const std::string &path) {
    SongInfo info;
    info.size = sizeof info;
    if (GetSongInfo(path.c_str(), &info) < 0) return -1;
    return static_cast<int64_t>(info.samples);
}

// The walk with no read-ahead: a buffered C stream, a 512-byte fread per
// window and an fseek per skipped payload.
int64_t PlainStreamWalk(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    songtime::StreamSource source(file);
    songtime::CopyingWindow<songtime::StreamSource> window(source);
    const int32_t total = songtime::WalkFrames(window);
    std::fclose(file);
    return total;
}

#if defined(SONGTIME_BENCH_MPG123)
mpg123_handle *g_mpg123 = nullptr;

// What a tool that wants the exact count does today: open, scan every frame
// with gapless decoding on, and ask for the length in samples.
int64_t Mpg123Scan(const std::string &path) {
    if (mpg123_open(g_mpg123, path.c_str()) != MPG123_OK) return -1;
    mpg123_scan(g_mpg123);
    const off_t samples = mpg123_length(g_mpg123);
    mpg123_close(g_mpg123);
    return samples;
}
#endif

struct Candidate {
    const char *name;
    int64_t (*run)(const std::string &);
    double best = 1e30;  // seconds for one pass over the corpus
};

double TimePass(const Candidate &candidate, const std::vector<std::string> &paths) {
    const Clock::time_point start = Clock::now();
    int64_t sink = 0;
    for (const std::string &path : paths) sink += candidate.run(path);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink == -12345) std::puts("");  // keep the results alive
    return seconds;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: songtime_bench [--dir DIR] [--rounds N] [--smoke]\n"
                 "       songtime_bench --make-corpus DIR | --single FILE | --plain-single FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir;
    int rounds = 7;
    double scale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--single" && hasValue) {
            int32_t ms = -1;
            const int32_t ticks = GetSongTime(argv[i + 1], &ms);
            std::printf("%d ticks, %d ms\n", ticks, ms);
            return ms < 0 ? 1 : 0;
        } else if (arg == "--exact-single" && hasValue) {
            SongInfo info;
            info.size = sizeof info;
            const int32_t result = GetSongInfo(argv[i + 1], &info);
            std::printf("result %d, %llu samples, %u ms\n", result, static_cast<unsigned long long>(info.samples),
                        info.ms);
            return result < 0 ? 1 : 0;
        } else if (arg == "--plain-single" && hasValue) {
            std::printf("%lld ticks\n", static_cast<long long>(PlainStreamWalk(argv[i + 1])));
            return 0;
        } else if (arg == "--make-corpus" && hasValue) {
            bool ok = false;
            for (const auto &file : songtime::bench::MakeCorpus(argv[i + 1], scale, &ok)) std::puts(file.name.c_str());
            return ok ? 0 : 1;
        } else if (arg == "--dir" && hasValue) {
            dir = argv[++i];
        } else if (arg == "--rounds" && hasValue) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--smoke") {
            scale = 0.02;
            rounds = 1;
        } else {
            return Usage();
        }
    }
    if (dir.empty()) {
        char pattern[] = "/tmp/songtime-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 1;
        dir = pattern;
    } else {
        mkdir(dir.c_str(), 0777);
    }

    bool ok = false;
    const std::vector<songtime::bench::CorpusFile> files = songtime::bench::MakeCorpus(dir, scale, &ok);
    if (!ok) {
        std::fprintf(stderr, "songtime_bench: cannot write the corpus in %s\n", dir.c_str());
        return 1;
    }
#if defined(SONGTIME_BENCH_MPG123)
    mpg123_init();
    g_mpg123 = mpg123_new(nullptr, nullptr);
    mpg123_param(g_mpg123, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(g_mpg123, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
#endif
    std::vector<std::string> paths;
    double megabytes = 0;
    std::printf("corpus in %s (exact samples, and libmpg123's gapless count for the same file):\n", dir.c_str());
    for (const auto &file : files) {
        paths.push_back(dir + "/" + file.name);
        struct stat info {};
        stat(paths.back().c_str(), &info);
        megabytes += static_cast<double>(info.st_size) / 1e6;
        int32_t ms = 0;
        GetSongTime(paths.back().c_str(), &ms);
        const long long exact = static_cast<long long>(CallGetSongInfo(paths.back()));
#if defined(SONGTIME_BENCH_MPG123)
        const long long yardstick = static_cast<long long>(Mpg123Scan(paths.back()));
#else
        const long long yardstick = -1;
#endif
        std::printf("  %-18s %6.2f MB  %8d ms  %9lld samples (mpg123 %9lld%s)  %s\n", file.name.c_str(),
                    static_cast<double>(info.st_size) / 1e6, ms, exact, yardstick,
                    yardstick < 0 ? ", n/a" : yardstick == exact ? ", same" : ", DIFFERS", file.what.c_str());
    }

    std::vector<Candidate> candidates = {
        {"read(2) floor, 64 KiB blocks", ReadWholeFile},
        {"GetSongTime", CallGetSongTime},
        {"plain stream walk (no read-ahead)", PlainStreamWalk},
        {"GetSongInfo (exact)", CallGetSongInfo},
    };
#if defined(SONGTIME_BENCH_MPG123)
    candidates.push_back({"mpg123 open+scan+length (gapless)", Mpg123Scan});
#endif

    for (const std::string &path : paths) ReadWholeFile(path);  // warm the page cache
    for (int round = 0; round < rounds; ++round) {
        for (Candidate &candidate : candidates) candidate.best = std::min(candidate.best, TimePass(candidate, paths));
    }

    std::printf("\n%.1f MB in %zu files, best of %d rounds, warm cache:\n", megabytes, paths.size(), rounds);
    for (const Candidate &candidate : candidates) {
        std::printf("  %d. %-36s %9.1f MB/s  %8.3f ms\n", static_cast<int>(&candidate - candidates.data()) + 1,
                    candidate.name, megabytes / candidate.best, candidate.best * 1e3);
    }
    std::printf("\nratios of time:\n");
    std::printf("  GetSongTime / read floor          (2/1) %6.2f\n", candidates[1].best / candidates[0].best);
    std::printf("  plain walk / GetSongTime          (3/2) %6.2f\n", candidates[2].best / candidates[1].best);
    std::printf("  GetSongInfo / read floor          (4/1) %6.2f   (target: at most 1.25)\n",
                candidates[3].best / candidates[0].best);
    std::printf("  GetSongInfo / GetSongTime         (4/2) %6.2f\n", candidates[3].best / candidates[1].best);
    if (candidates.size() > 4) {
        std::printf("  mpg123 scan / GetSongTime         (5/2) %6.2f\n", candidates[4].best / candidates[1].best);
        std::printf("  mpg123 scan / GetSongInfo         (5/4) %6.2f   (target: at least 25)\n",
                    candidates[4].best / candidates[3].best);
    } else {
        std::printf("  mpg123 scan / GetSongInfo         (5/4)    n/a (libmpg123-dev not installed)\n");
    }
#if defined(SONGTIME_BENCH_MPG123)
    mpg123_delete(g_mpg123);
#endif
    return 0;
}
