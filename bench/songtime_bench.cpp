// Side-by-side throughput of GetSongTime, GetSongInfo, CheckSong, the read(2) floor, a plain stream walk and (if built)
// libmpg123's gapless scan.
//
// The audio corpus is timed with every candidate; then each content class
// (files or parts of files without frames: zeros, PCM, covers in tags,
// random bytes, text) is timed with the floor, GetSongTime and GetSongInfo,
// beside the audio corpus again, all in the same rounds.
//
// The library is built into the benchmark from its sources, so that the
// byte-search path can be chosen: each path named by --paths is timed in
// the same rounds (default: the widest this processor runs; `all`: every
// one it runs, side by side).
//
//   songtime_bench [--dir DIR] [--rounds N] [--paths P] [--smoke]   make the corpora in DIR and time every candidate
//   songtime_bench --classes [--dir DIR] [--rounds N] [--paths P]   the content classes only
//   songtime_bench --small-files [--clips N] [--dir DIR] [--rounds N] [--paths P]
//                                                       a tree of N clips of 20 to 60 kB (default 20,000)
//   songtime_bench --make-corpus DIR                    only write the audio corpus (for the system-call script)
//   songtime_bench --make-clip FILE                     only write one small clip (for the system-call script)
//   songtime_bench --single FILE                        one GetSongTime call on FILE
//   songtime_bench --exact-single FILE                  one GetSongInfo call on FILE
//   songtime_bench --plain-single FILE                  one plain stream walk of FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "byte_scan.h"
#include "byte_source.h"
#include "corpus.h"
#include "crc16.h"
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

// The files' bytes, read once before the timing, for the memory query: its
// time is the exact walk's own work, with no system call at all.
std::map<std::string, std::vector<uint8_t>> g_fileBytes;

void LoadFileBytes(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) {
        std::vector<uint8_t> &bytes = g_fileBytes[path];
        if (!bytes.empty()) continue;  // loaded already
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) continue;
        uint8_t buffer[1 << 16];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
}

// The integrity check, findings counted by the callback, with and without the music CRC.
int64_t CheckWith(const std::string &path, uint32_t options) {
    SongCheck check;
    check.size = sizeof check;
    check.options = options;
    int64_t findings = 0;
    if (CheckSong(path.c_str(), &check, nullptr, [](void *count, const SongFinding *) { ++*static_cast<int64_t *>(count); },
                  &findings) < 0)
        return -1;
    return findings;
}
int64_t CallCheckSong(const std::string &path) { return CheckWith(path, 0); }
int64_t CallCheckSongWithoutMusicCrc(const std::string &path) { return CheckWith(path, SONGTIME_CHECK_NO_MUSIC_CRC); }

int64_t CallGetSongInfoFromMemory(const std::string &path) {
    const std::vector<uint8_t> &bytes = g_fileBytes[path];
    SongInfo info;
    info.size = sizeof info;
    if (GetSongInfoFromMemory(bytes.data(), bytes.size(), &info) < 0) return -1;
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

// The paths to time, from --paths: "best", "all", or names joined by commas.
std::vector<songtime::ByteScanPath> g_paths;

bool ParsePaths(const std::string &list) {
    g_paths.clear();
    for (int i = 0; i < songtime::kByteScanPathCount; ++i) {
        const songtime::ByteScanPath path = static_cast<songtime::ByteScanPath>(i);
        if (!songtime::ByteScanPathSupported(path)) continue;
        std::string name = songtime::ByteScanPathName(path);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        if (list == "all" || ("," + list + ",").find("," + name + ",") != std::string::npos) g_paths.push_back(path);
    }
    if (list == "best") g_paths.push_back(songtime::SelectedByteScanPath());
    return !g_paths.empty();
}

void UsePath(songtime::ByteScanPath path) { songtime::UseByteScanPath(path); }

std::string PathNames() {
    std::string names;
    for (const songtime::ByteScanPath path : g_paths) names += std::string(names.empty() ? "" : ", ") + songtime::ByteScanPathName(path);
    return names;
}

double MegabytesOf(const std::vector<std::string> &paths) {
    double megabytes = 0;
    for (const std::string &path : paths) {
        struct stat info {};
        stat(path.c_str(), &info);
        megabytes += static_cast<double>(info.st_size) / 1e6;
    }
    return megabytes;
}

void TimeAudioCorpus(const std::vector<std::string> &paths, double megabytes, int rounds) {
    UsePath(g_paths.back());
    std::vector<Candidate> candidates = {
        {"read(2) floor, 64 KiB blocks", ReadWholeFile},
        {"GetSongTime", CallGetSongTime},
        {"plain stream walk (no read-ahead)", PlainStreamWalk},
        {"GetSongInfo (exact)", CallGetSongInfo},
    };
    // The exact walk's own cost, with the bytes already in memory.
    candidates.push_back({"GetSongInfoFromMemory (bytes in RAM)", CallGetSongInfoFromMemory});
    LoadFileBytes(paths);
    candidates.push_back({"CheckSong, no music CRC", CallCheckSongWithoutMusicCrc});
    candidates.push_back({"CheckSong (music CRC too)", CallCheckSong});
#if defined(SONGTIME_BENCH_MPG123)
    candidates.push_back({"mpg123 open+scan+length (gapless)", Mpg123Scan});
#endif

    for (const std::string &path : paths) ReadWholeFile(path);  // warm the page cache
    for (int round = 0; round < rounds; ++round) {
        for (Candidate &candidate : candidates) candidate.best = std::min(candidate.best, TimePass(candidate, paths));
    }

    std::printf("\n%.1f MB in %zu files, best of %d rounds, warm cache, byte scan %s:\n", megabytes, paths.size(), rounds,
                songtime::ByteScanPathName(g_paths.back()));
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
    std::printf("  GetSongInfoFromMemory / floor     (5/1) %6.2f\n", candidates[4].best / candidates[0].best);
    std::printf("  CheckSong, no music CRC / floor   (6/1) %6.2f   (target: at most 1.25)\n",
                candidates[5].best / candidates[0].best);
    std::printf("  CheckSong / read floor            (7/1) %6.2f   (target: at most 1.5)\n",
                candidates[6].best / candidates[0].best);
    if (candidates.size() > 7) {
        std::printf("  mpg123 scan / GetSongTime         (8/2) %6.2f\n", candidates[7].best / candidates[1].best);
        std::printf("  mpg123 scan / GetSongInfo         (8/4) %6.2f\n", candidates[7].best / candidates[3].best);
    } else {
        std::printf("  mpg123 scan / GetSongInfo         (8/4)    n/a (libmpg123-dev not installed)\n");
    }

    // The music CRC reads every audio byte only where a LAME extension
    // records one: that file alone, the three passes side by side.
    std::vector<std::string> lame;
    for (const std::string &path : paths)
        if (path.size() >= 12 && path.compare(path.size() - 12, 12, "lame-vbr.mp3") == 0) lame.push_back(path);
    if (!lame.empty()) {
        Candidate floorPass{"", ReadWholeFile}, without{"", CallCheckSongWithoutMusicCrc}, with{"", CallCheckSong};
        for (int round = 0; round < rounds; ++round) {
            floorPass.best = std::min(floorPass.best, TimePass(floorPass, lame));
            without.best = std::min(without.best, TimePass(without, lame));
            with.best = std::min(with.best, TimePass(with, lame));
        }
        std::printf("\nthe check on the LAME-tagged file (music CRC over every audio byte, %s):\n",
                    songtime::HasWideFoldedLameCrc() ? "carry-less multiply, 512 bits"
                    : songtime::HasFoldedLameCrc()   ? "carry-less multiply, 128 bits"
                                                     : "sliced tables");
        std::printf("  floor %.1f MB/s; CheckSong without the music CRC %.2f x floor, with it %.2f x floor\n",
                    MegabytesOf(lame) / floorPass.best, without.best / floorPass.best, with.best / floorPass.best);
    }

#if defined(SONGTIME_BENCH_MPG123)
    // File by file: libmpg123 parses every frame's header and side
    // information, so its time follows the frames per MB; the exact query's
    // mostly follows the bytes.
    std::printf("\nlibmpg123's gapless scan beside GetSongInfo, file by file (best of %d):\n", rounds);
    std::printf("  %-18s %8s %10s %14s %14s %8s\n", "file", "MB", "frames/MB", "GetSongInfo", "mpg123 scan", "ratio");
    double lowest = 1e30, highest = 0;
    for (const std::string &path : paths) {
        const std::vector<std::string> one = {path};
        Candidate exact{"", CallGetSongInfo}, mpg123{"", Mpg123Scan};
        for (int round = 0; round < rounds; ++round) {
            exact.best = std::min(exact.best, TimePass(exact, one));
            mpg123.best = std::min(mpg123.best, TimePass(mpg123, one));
        }
        SongInfo info;
        info.size = sizeof info;
        GetSongInfo(path.c_str(), &info);
        const double mb = static_cast<double>(g_fileBytes[path].size()) / 1e6;
        const double ratio = mpg123.best / exact.best;
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
        std::printf("  %-18s %8.2f %10.0f %11.3f ms %11.3f ms %8.1f\n", path.substr(path.rfind('/') + 1).c_str(), mb,
                    info.audioFrames / mb, exact.best * 1e3, mpg123.best * 1e3, ratio);
    }
    std::printf("  mpg123 scan / GetSongInfo per file: %.1f to %.1f (more frames per MB, more for mpg123 to parse)\n",
                lowest, highest);
#endif
}

struct ClassFigures {
    std::string name;
    std::string what;
    std::vector<std::string> paths;
    double megabytes = 0;
    double floor = 1e30;  // best seconds for one pass
    std::vector<double> walk;        // per path
    std::vector<double> exact;       // per path
    std::vector<double> check;       // per path: CheckSong without the music CRC
    std::vector<double> checkMusic;  // per path: CheckSong with it
    std::vector<double> frameSearch;   // per path: every frame start of each block, FindFrameStart
    std::vector<double> headerSearch;  // per path: every header start of each block, FindHeaderStarts
};

// The byte searches alone, with no walk around them: each 60 KiB block of
// the files copied into one buffer (not timed), then every frame start
// found in it one FindFrameStart after another, or every header start by
// FindHeaderStarts. What is left of a query's time above the floor beyond
// these is the walk's own work at the places they find.
double TimeSearchesAlone(const std::vector<std::string> &paths, bool headers) {
    static uint8_t block[songtime::kReadAheadBytes];
    static uint16_t starts[songtime::kReadAheadBytes];
    double seconds = 0;
    size_t found = 0;
    for (const std::string &path : paths) {
        const std::vector<uint8_t> &bytes = g_fileBytes[path];
        for (size_t at = 0; at < bytes.size(); at += sizeof block) {
            const size_t size = std::min(sizeof block, bytes.size() - at);
            std::memcpy(block, bytes.data() + at, size);
            const Clock::time_point start = Clock::now();
            if (headers) {
                found += songtime::FindHeaderStarts(block, size, starts, sizeof starts / sizeof starts[0]);
            } else {
                for (size_t i = 0; i < size;) {
                    const size_t next = songtime::FindFrameStart(block + i, size - i);
                    if (next >= size - i) break;
                    ++found;
                    i += next + 1;
                }
            }
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    if (found == SIZE_MAX) std::printf("?");  // keeps the searches from being left out
    return seconds;
}

// One table of time / floor per query: a row per class, a column per path.
void PrintClassRatios(const char *query, const std::vector<ClassFigures> &rows, std::vector<double> ClassFigures::*times) {
    std::printf("  %-18s %7s %11s", query, "MB", "floor MB/s");
    for (const songtime::ByteScanPath path : g_paths) std::printf(" %10s", songtime::ByteScanPathName(path));
    std::printf("\n");
    std::vector<double> worst(g_paths.size(), 0);
    for (const ClassFigures &row : rows) {
        std::printf("  %-18s %7.1f %11.1f", row.name.c_str(), row.megabytes, row.megabytes / row.floor);
        for (size_t p = 0; p < g_paths.size(); ++p) {
            const double ratio = (row.*times)[p] / row.floor;
            if (&row != &rows.front()) worst[p] = std::max(worst[p], ratio);
            std::printf(" %10.2f", ratio);
        }
        std::printf("\n");
    }
    std::printf("  %-38s", "worst content class");
    for (const double w : worst) std::printf(" %10.2f", w);
    std::printf("\n");
}

// Each class, and the audio corpus beside them, timed with the floor,
// GetSongTime and GetSongInfo on every path in the same rounds, one after
// the other on the same files.
void TimeContentClasses(const std::string &dir, const std::vector<std::string> &audioPaths,
                        const std::vector<songtime::bench::ContentClass> &classes, int rounds) {
    std::vector<ClassFigures> rows;
    rows.push_back({"audio corpus", "the files above", audioPaths, 0, 1e30, {}, {}, {}, {}, {}, {}});
    for (const auto &contentClass : classes) {
        ClassFigures row{contentClass.name, contentClass.what, {}, 0, 1e30, {}, {}, {}, {}, {}, {}};
        for (const std::string &file : contentClass.files) row.paths.push_back(dir + "/" + file);
        rows.push_back(row);
    }
    const Candidate floorPass{"", ReadWholeFile};
    const Candidate walkPass{"", CallGetSongTime};
    const Candidate exactPass{"", CallGetSongInfo};
    const Candidate checkPass{"", CallCheckSongWithoutMusicCrc};
    const Candidate checkMusicPass{"", CallCheckSong};
    for (ClassFigures &row : rows) {
        row.megabytes = MegabytesOf(row.paths);
        row.walk.assign(g_paths.size(), 1e30);
        row.exact.assign(g_paths.size(), 1e30);
        row.check.assign(g_paths.size(), 1e30);
        row.checkMusic.assign(g_paths.size(), 1e30);
        row.frameSearch.assign(g_paths.size(), 1e30);
        row.headerSearch.assign(g_paths.size(), 1e30);
        for (const std::string &path : row.paths) ReadWholeFile(path);  // warm the page cache
    }
    for (int round = 0; round < rounds; ++round) {
        for (ClassFigures &row : rows) {
            row.floor = std::min(row.floor, TimePass(floorPass, row.paths));
            for (size_t p = 0; p < g_paths.size(); ++p) {
                UsePath(g_paths[p]);
                row.walk[p] = std::min(row.walk[p], TimePass(walkPass, row.paths));
                row.exact[p] = std::min(row.exact[p], TimePass(exactPass, row.paths));
                row.check[p] = std::min(row.check[p], TimePass(checkPass, row.paths));
                row.checkMusic[p] = std::min(row.checkMusic[p], TimePass(checkMusicPass, row.paths));
            }
        }
    }
    // The searches alone in rounds of their own, after the queries': their
    // copies of the files in memory would take the cache from the page
    // cache's.
    for (ClassFigures &row : rows) LoadFileBytes(row.paths);
    for (int round = 0; round < rounds; ++round) {
        for (ClassFigures &row : rows) {
            for (size_t p = 0; p < g_paths.size(); ++p) {
                UsePath(g_paths[p]);
                row.frameSearch[p] = std::min(row.frameSearch[p], TimeSearchesAlone(row.paths, false));
                row.headerSearch[p] = std::min(row.headerSearch[p], TimeSearchesAlone(row.paths, true));
            }
        }
    }

    std::printf("\ncontent classes, best of %d rounds, warm cache (time / read floor time), byte scan: %s\n", rounds,
                PathNames().c_str());
    for (const ClassFigures &row : rows) std::printf("  %-18s %s\n", row.name.c_str(), row.what.c_str());
    std::printf("\n");
    PrintClassRatios("GetSongTime", rows, &ClassFigures::walk);
    std::printf("\n");
    PrintClassRatios("GetSongInfo", rows, &ClassFigures::exact);
    std::printf("\n");
    PrintClassRatios("CheckSong", rows, &ClassFigures::check);
    std::printf("\n");
    PrintClassRatios("CheckSong +music", rows, &ClassFigures::checkMusic);
    std::printf("\nthe byte searches alone, over each 60 KiB block in cache (search time / read floor time):\n");
    PrintClassRatios("frame starts", rows, &ClassFigures::frameSearch);
    std::printf("\n");
    PrintClassRatios("header starts", rows, &ClassFigures::headerSearch);
    UsePath(g_paths.back());
}

// --- Small files: a tree of short clips -----------------------------------------

constexpr int kClipsPerFolder = 200;

// What a host that reads the file itself pays: the read, then the memory query.
int64_t ReadThenFromMemory(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    static thread_local uint8_t buffer[64 * 1024];
    size_t total = 0;
    for (ssize_t got; total < sizeof buffer && (got = read(fd, buffer + total, sizeof buffer - total)) > 0;)
        total += static_cast<size_t>(got);
    close(fd);
    SongInfo info;
    info.size = sizeof info;
    GetSongInfoFromMemory(buffer, total, &info);
    return static_cast<int64_t>(info.samples);
}

void TimeSmallFiles(const std::string &dir, int clips, int rounds) {
    std::vector<std::string> paths;
    size_t bytes = 0;
    for (int i = 0; i < clips; ++i) {
        const std::string folder = dir + "/clips-" + std::to_string(i / kClipsPerFolder);
        if (i % kClipsPerFolder == 0) mkdir(folder.c_str(), 0777);
        paths.push_back(folder + "/clip-" + std::to_string(i) + ".mp3");
        const std::vector<uint8_t> clip = songtime::bench::SpeechClip(static_cast<uint32_t>(i));
        bytes += clip.size();
        if (!songtime::bench::detail::WriteFile(paths.back(), clip)) {
            std::fprintf(stderr, "songtime_bench: cannot write %s\n", paths.back().c_str());
            return;
        }
    }
    std::vector<Candidate> candidates = {
        {"floor: open, read, close", ReadWholeFile},  // a small file as a host reads one
        {"GetSongTime", CallGetSongTime},
        {"GetSongInfo", CallGetSongInfo},
        {"read, then GetSongInfoFromMemory", ReadThenFromMemory},
    };
    for (const std::string &path : paths) ReadWholeFile(path);  // warm the page cache
    std::vector<std::vector<double>> best(g_paths.size(), std::vector<double>(candidates.size(), 1e30));
    for (int round = 0; round < rounds; ++round) {
        for (size_t p = 0; p < g_paths.size(); ++p) {
            UsePath(g_paths[p]);
            for (size_t c = 0; c < candidates.size(); ++c) best[p][c] = std::min(best[p][c], TimePass(candidates[c], paths));
        }
    }
    std::printf("\nsmall files: %d clips of 20 to 60 kB (%.1f MB) in folders of %d, best of %d rounds, warm cache:\n",
                clips, static_cast<double>(bytes) / 1e6, kClipsPerFolder, rounds);
    std::printf("  %-34s", "us per file (time / floor)");
    for (const songtime::ByteScanPath path : g_paths) std::printf(" %20s", songtime::ByteScanPathName(path));
    std::printf("\n");
    for (size_t c = 0; c < candidates.size(); ++c) {
        std::printf("  %-34s", candidates[c].name);
        for (size_t p = 0; p < g_paths.size(); ++p) {
            std::printf(" %10.2f us (%5.2f)", best[p][c] / clips * 1e6, best[p][c] / best[p][0]);
        }
        std::printf("\n");
    }
    for (const std::string &path : paths) std::remove(path.c_str());
    for (int folder = 0; folder * kClipsPerFolder < clips; ++folder) rmdir((dir + "/clips-" + std::to_string(folder)).c_str());
    UsePath(g_paths.back());
}

int Usage() {
    std::fprintf(stderr,
                 "usage: songtime_bench [--dir DIR] [--rounds N] [--paths best|all|NAME,...] [--smoke] [--classes]\n"
                 "       songtime_bench --small-files [--clips N] [--dir DIR] [--rounds N] [--paths ...]\n"
                 "       songtime_bench --make-corpus DIR | --make-clip FILE | --single FILE | --exact-single FILE |\n"
                 "                      --plain-single FILE\n"
                 "paths: portable, sse2, avx2, avx512bw (those this processor runs)\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir;
    int rounds = 7;
    double scale = 1.0;
    bool classesOnly = false;
    bool smallFiles = false;
    int clips = 20000;
    ParsePaths("best");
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
        } else if (arg == "--make-clip" && hasValue) {
            return songtime::bench::detail::WriteFile(argv[i + 1], songtime::bench::SpeechClip(1)) ? 0 : 1;
        } else if (arg == "--dir" && hasValue) {
            dir = argv[++i];
        } else if (arg == "--rounds" && hasValue) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--clips" && hasValue) {
            clips = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--paths" && hasValue) {
            if (!ParsePaths(argv[++i])) return Usage();
        } else if (arg == "--classes") {
            classesOnly = true;
        } else if (arg == "--small-files") {
            smallFiles = true;
        } else if (arg == "--smoke") {
            scale = 0.02;
            rounds = 1;
            clips = 50;
        } else {
            return Usage();
        }
    }
    const bool ownDir = dir.empty();  // a folder of its own is removed afterwards
    if (ownDir) {
        char pattern[] = "/tmp/songtime-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 1;
        dir = pattern;
    } else {
        mkdir(dir.c_str(), 0777);
    }
    std::printf("byte scan: %s (the widest this processor runs: %s)\n", PathNames().c_str(),
                songtime::ByteScanPathName(songtime::SelectedByteScanPath()));
    if (smallFiles) {
        TimeSmallFiles(dir, clips, rounds);
        if (ownDir) rmdir(dir.c_str());
        return 0;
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

    if (!classesOnly) TimeAudioCorpus(paths, megabytes, rounds);

    const std::vector<songtime::bench::ContentClass> classes = songtime::bench::MakeContentCorpus(dir, scale, &ok);
    if (!ok) {
        std::fprintf(stderr, "songtime_bench: cannot write the content classes in %s\n", dir.c_str());
        return 1;
    }
    TimeContentClasses(dir, paths, classes, rounds);

#if defined(SONGTIME_BENCH_MPG123)
    mpg123_delete(g_mpg123);
    mpg123_exit();
#endif
    if (ownDir) {
        for (const std::string &path : paths) std::remove(path.c_str());
        for (const auto &contentClass : classes) {
            for (const std::string &file : contentClass.files) std::remove((dir + "/" + file).c_str());
        }
        rmdir(dir.c_str());
    }
    return 0;
}
