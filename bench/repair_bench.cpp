// Side by side: an in-place repair of a large damaged file (RepairSongToFile) against cp of the same bytes, and
// the "nothing to repair" of a clean file against the check of it.
//
// Each round, everything written to disk before each candidate (sync) so that none pays for another's writeback:
//   1. `cp DAMAGED COPY` (the system's cp: copy_file_range where it can), the copy removed after
//   2. the same cp, then fsync of the copy (what cp leaves undone and a repair must do)
//   3. RepairSongToFile in place on a fresh copy of the damaged file (made before the clock starts)
//   4. CheckSong of a clean file of the same size
//   5. RepairSongToFile in place on that clean file: nothing to repair, nothing written
// and prints the best time of each and the ratios 3/1, 3/2 and 5/4.
//
//   songtime_repair_bench [--dir DIR] [--megabytes N] [--rounds N]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "songtime.h"

namespace {

using Clock = std::chrono::steady_clock;

int RunCp(const std::string &from, const std::string &to) {
    const pid_t child = fork();
    if (child == 0) {
        execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FlushFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz (417 bytes), their payload varied, in runs of 100 with
// `junk` bytes of text between runs when asked.
std::vector<uint8_t> MakeStream(size_t size, size_t junk) {
    std::vector<uint8_t> bytes;
    bytes.reserve(size + 100000);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    while (bytes.size() < size) {
        for (int i = 0; i < 100; ++i) {
            const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
            bytes.insert(bytes.end(), header, header + 4);
            for (int j = 4; j < 417; ++j) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                // No 0xFF byte in the payload, so nothing in it looks like a header.
                bytes.push_back(static_cast<uint8_t>((state >> 56) % 0xFF));
            }
        }
        for (size_t j = 0; j < junk; ++j) bytes.push_back(static_cast<uint8_t>('a' + j % 26));
    }
    return bytes;
}

bool WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char **argv) {
    std::string dir = ".";
    size_t megabytes = 200;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--megabytes" && i + 1 < argc) {
            megabytes = static_cast<size_t>(std::atoi(argv[++i]));
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: songtime_repair_bench [--dir DIR] [--megabytes N] [--rounds N]\n");
            return 2;
        }
    }
    const std::string master = dir + "/repair-bench-damaged.mp3", file = dir + "/repair-bench-song.mp3",
                      copy = dir + "/repair-bench-copy.mp3", clean = dir + "/repair-bench-clean.mp3";
    const size_t size = megabytes << 20;
    if (!WriteAll(master, MakeStream(size, 300)) || !WriteAll(clean, MakeStream(size, 0))) {
        std::fprintf(stderr, "cannot write the files in %s\n", dir.c_str());
        return 1;
    }
    double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};
    uint64_t removed = 0, junkRuns = 0, inputBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        sync();
        auto start = Clock::now();
        if (RunCp(master, copy) != 0) return 1;
        best[0] = std::min(best[0], Seconds(Clock::now() - start));
        unlink(copy.c_str());
        sync();
        start = Clock::now();
        if (RunCp(master, copy) != 0 || !FlushFile(copy)) return 1;
        best[1] = std::min(best[1], Seconds(Clock::now() - start));
        unlink(copy.c_str());

        // A fresh damaged file (the last round repaired it), read once as cp read the master.
        if (RunCp(master, file) != 0) return 1;
        sync();
        SongRepair repair{};
        repair.size = sizeof repair;
        SongFileWrite write{};
        write.size = sizeof write;
        start = Clock::now();
        const int32_t result = RepairSongToFile(file.c_str(), nullptr, nullptr, SONGTIME_FILE_IN_PLACE, &repair, &write,
                                                nullptr, nullptr);
        best[2] = std::min(best[2], Seconds(Clock::now() - start));
        if (result != SONGTIME_MEASURED || write.outcome != SONGTIME_FILE_WRITTEN) {
            std::fprintf(stderr, "repair failed: result %d, file outcome %u, stage %u, errno %d\n", result,
                         write.outcome, write.stage, write.error);
            return 1;
        }
        removed = repair.removedBytes;
        junkRuns = repair.removals;
        inputBytes = repair.inputBytes;

        sync();
        SongCheck check{};
        check.size = sizeof check;
        start = Clock::now();
        if (CheckSong(clean.c_str(), &check, nullptr, nullptr, nullptr) != SONGTIME_MEASURED || check.damage != 0) return 1;
        best[3] = std::min(best[3], Seconds(Clock::now() - start));
        sync();
        SongRepair nothing{};
        nothing.size = sizeof nothing;
        SongFileWrite unchanged{};
        unchanged.size = sizeof unchanged;
        start = Clock::now();
        RepairSongToFile(clean.c_str(), nullptr, nullptr, SONGTIME_FILE_IN_PLACE, &nothing, &unchanged, nullptr, nullptr);
        best[4] = std::min(best[4], Seconds(Clock::now() - start));
        if (nothing.outcome != SONGTIME_REPAIR_NOTHING_TO_REPAIR || unchanged.outcome != SONGTIME_FILE_UNCHANGED) return 1;
    }
    if (std::getenv("SONGTIME_BENCH_KEEP") == nullptr) unlink(master.c_str());
    unlink(file.c_str());
    unlink(clean.c_str());
    std::printf("in-place repair of %llu bytes (%llu junk runs, %llu bytes removed), best of %d rounds:\n",
                static_cast<unsigned long long>(inputBytes), static_cast<unsigned long long>(junkRuns),
                static_cast<unsigned long long>(removed), rounds);
    const char *names[5] = {"1. cp", "2. cp + fsync", "3. RepairSongToFile in place", "4. CheckSong, clean file",
                            "5. RepairSongToFile, clean file (nothing to repair)"};
    for (int i = 0; i < 5; ++i) std::printf("  %-52s %8.1f ms\n", names[i], best[i] * 1000);
    std::printf("ratios: 3/1 = %.2f, 3/2 = %.2f, 5/4 = %.2f\n", best[2] / best[0], best[2] / best[1], best[4] / best[3]);
    return 0;
}
