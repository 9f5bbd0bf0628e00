// Side by side: an in-place replacement of a large file by its own bytes (WriteFileSafely) against cp of the same
// bytes.
//
// Each round, on the same file in the same directory:
//   1. `cp FILE COPY` (the system's cp; it copies with copy_file_range where it can), the copy removed after
//   2. the same cp, then fsync of the copy (what cp leaves undone and a replacement must do)
//   3. WriteFileSafely in place, the producer copying the whole original (FileWriter::CopyOriginal)
//   4. WriteFileSafely in place, the producer writing the bytes from memory (FileWriter::Write)
//   5. as 3 with a named temporary file (the path taken where there is no O_TMPFILE)
// and prints the best time of each and the ratios to cp.
//
// --many-files: small in-place replacements in a directory of 20,000 other
// files against the same in a directory of 10, with an unnamed and with a
// named temporary file (the named one looks through the directory for
// stale temporary files first).
//
//   songtime_replace_bench [--dir DIR] [--megabytes N] [--rounds N] [--smoke]
//   songtime_replace_bench --many-files [--dir DIR] [--files N] [--smoke]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replace_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `cp FROM TO` and waits for it; its exit status.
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

// The bytes of the file, made once: a pattern that no file system compresses or dedupes.
std::vector<uint8_t> MakeBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&bytes[i], &state, 8);
    }
    return bytes;
}

bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok && FlushFile(path);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

struct Candidate {
    const char *name;
    double best = 1e30;
};

// Milliseconds per in-place replacement of a 4 KiB file in `dir`, best of 3 runs of `writes`.
double SmallReplacement(const std::string &dir, bool named, int writes) {
    const std::string path = dir + "/song.mp3";
    const std::vector<uint8_t> bytes = MakeBytes(4096);
    if (!WriteBytes(path, bytes)) return -1;
    songtime::WriteOptions options;
    options.inPlace = true;
    options.namedTemporary = named;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < writes; ++i) {
            const songtime::WriteResult result = songtime::WriteFileSafely(
                path.c_str(), options,
                [&](songtime::FileWriter &writer) { return writer.Write(bytes.data(), bytes.size()) ? 0 : EIO; },
                nullptr);
            if (result.outcome != songtime::WriteOutcome::kWritten) return -1;
        }
        best = std::min(best, Seconds(Clock::now() - start) * 1e3 / writes);
    }
    unlink(path.c_str());
    return best;
}

int ManyFiles(const std::string &dir, int files, int writes) {
    const std::string few = dir + "/few", many = dir + "/many";
    mkdir(few.c_str(), 0755);
    mkdir(many.c_str(), 0755);
    for (int i = 0; i < files; ++i) {
        const std::string name = "/other-" + std::to_string(i) + ".mp3";
        close(open((many + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (i < 10) close(open((few + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    std::printf("in-place replacements of a 4 KiB file, %d in a row, best of 3 runs:\n", writes);
    for (const bool named : {false, true}) {
        const double inFew = SmallReplacement(few, named, writes), inMany = SmallReplacement(many, named, writes);
        if (inFew < 0 || inMany < 0) {
            std::fprintf(stderr, "a replacement failed\n");
            return 1;
        }
        std::printf("  %-20s among 10 files %7.3f ms, among %d files %7.3f ms, ratio %5.2f\n",
                    named ? "named temporary" : "unnamed temporary", inFew, files, inMany, inMany / inFew);
    }
    for (int i = 0; i < files; ++i) {
        unlink((few + "/other-" + std::to_string(i) + ".mp3").c_str());
        unlink((many + "/other-" + std::to_string(i) + ".mp3").c_str());
    }
    rmdir(few.c_str());
    rmdir(many.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir;
    size_t megabytes = 200;
    int rounds = 5;
    bool manyFiles = false;
    int files = 20000, writes = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--megabytes" && i + 1 < argc) {
            megabytes = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--files" && i + 1 < argc) {
            files = std::atoi(argv[++i]);
        } else if (arg == "--many-files") {
            manyFiles = true;
        } else if (arg == "--smoke") {
            megabytes = 8;
            rounds = 1;
            files = 200;
            writes = 5;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--dir DIR] [--megabytes N] [--rounds N] [--smoke]\n"
                         "       %s --many-files [--dir DIR] [--files N] [--smoke]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    bool madeDir = false;
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/songtime-replace-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
        madeDir = true;
    }
    if (manyFiles) {
        const int status = ManyFiles(dir, std::max(files, 10), writes);
        if (madeDir) rmdir(dir.c_str());
        return status;
    }
    const std::string file = dir + "/song.mp3";
    const std::string copy = dir + "/copy.mp3";
    const std::vector<uint8_t> bytes = MakeBytes(megabytes << 20);
    if (!WriteBytes(file, bytes)) {
        std::perror(file.c_str());
        return 1;
    }

    Candidate candidates[] = {
        {"cp"},
        {"cp, then fsync of the copy"},
        {"WriteFileSafely, CopyOriginal"},
        {"WriteFileSafely, Write from memory"},
        {"WriteFileSafely, CopyOriginal, named temporary"},
    };
    auto replace = [&](bool fromMemory, bool named) {
        songtime::WriteOptions options;
        options.inPlace = true;
        options.namedTemporary = named;
        const songtime::WriteResult result = songtime::WriteFileSafely(
            file.c_str(), options,
            [&](songtime::FileWriter &writer) {
                if (fromMemory) return writer.Write(bytes.data(), bytes.size()) ? 0 : EIO;
                return writer.CopyOriginal(0, writer.OriginalSize()) ? 0 : EIO;
            },
            nullptr);
        if (result.outcome != songtime::WriteOutcome::kWritten) {
            char line[512];
            songtime::FormatWriteResult(result, file.c_str(), line, sizeof line);
            std::fprintf(stderr, "%s\n", line);
            std::exit(1);
        }
    };
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 5; ++which) {
            // Whatever an earlier candidate left dirty is written back first, outside the timing.
            sync();
            const Clock::time_point start = Clock::now();
            switch (which) {
                case 0:
                case 1:
                    if (RunCp(file, copy) != 0 || (which == 1 && !FlushFile(copy))) {
                        std::fprintf(stderr, "cp failed\n");
                        return 1;
                    }
                    break;
                case 2: replace(false, false); break;
                case 3: replace(true, false); break;
                case 4: replace(false, true); break;
            }
            candidates[which].best = std::min(candidates[which].best, Seconds(Clock::now() - start));
            if (which < 2) unlink(copy.c_str());
        }
    }
    std::printf("in-place replacement of a %zu MB file by its own bytes, in %s, best of %d rounds:\n", megabytes,
                dir.c_str(), rounds);
    for (const Candidate &candidate : candidates) {
        std::printf("  %d. %-48s %8.1f ms  %8.1f MB/s\n", static_cast<int>(&candidate - candidates) + 1, candidate.name,
                    candidate.best * 1e3, static_cast<double>(megabytes) / candidate.best);
    }
    std::printf("ratios of time:\n");
    std::printf("  CopyOriginal / cp                    (3/1) %6.2f   (target: at most 1.5)\n",
                candidates[2].best / candidates[0].best);
    std::printf("  CopyOriginal / cp + fsync            (3/2) %6.2f\n", candidates[2].best / candidates[1].best);
    std::printf("  Write from memory / cp               (4/1) %6.2f\n", candidates[3].best / candidates[0].best);
    std::printf("  named temporary / cp                 (5/1) %6.2f\n", candidates[4].best / candidates[0].best);
    unlink(file.c_str());
    if (madeDir) rmdir(dir.c_str());
    return 0;
}
