// GetSongInfoBatch: every row as GetSongInfo gives it, error rows, record spacing, argument checks.
#include "songtime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "open_file.h"
#include "stream_builder.h"
#include "temp_dir.h"

namespace songtime {
namespace {

using test::kL2Frame;
using test::kL3Frame;
using test::Stream;
using test::TempDir;

constexpr uint8_t kPaint = 0xA5;  // what a record holds where the library must not write

struct Row {
    int32_t result;
    int32_t error;
    SongInfo info;
};

// The batch's rows for `paths` (records `infoSize` bytes apart), the bytes past
// each record's first 72 checked to be left alone.
std::vector<Row> Batch(const std::vector<const char *> &paths, size_t infoSize = sizeof(SongInfo)) {
    std::vector<uint8_t> records(paths.size() * infoSize, kPaint);
    std::vector<int32_t> results(paths.size(), kPaint), errors(paths.size(), kPaint);
    EXPECT_EQ(GetSongInfoBatch(paths.data(), paths.size(), reinterpret_cast<SongInfo *>(records.data()), infoSize,
                               results.data(), errors.data()),
              SONGTIME_MEASURED);
    std::vector<Row> rows;
    for (size_t i = 0; i < paths.size(); ++i) {
        Row row{results[i], errors[i], {}};
        std::memcpy(&row.info, records.data() + i * infoSize, sizeof row.info);
        for (size_t b = sizeof(SongInfo); b < infoSize; ++b)
            EXPECT_EQ(records[i * infoSize + b], kPaint) << "row " << i << " byte " << b;
        rows.push_back(row);
    }
    return rows;
}

// Each row must be what a single GetSongInfo call gives for its path: the
// result and all 72 bytes.
int ExpectRowsMatchSingleCalls(const std::vector<std::string> &names) {
    std::vector<const char *> paths;
    for (const std::string &name : names) paths.push_back(name.c_str());
    const std::vector<Row> rows = Batch(paths);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        SongInfo single;
        std::memset(&single, 0, sizeof single);
        single.size = sizeof single;
        const int32_t result = GetSongInfo(names[i].c_str(), &single);
        EXPECT_EQ(rows[i].result, result);
        EXPECT_EQ(rows[i].error, 0);
        EXPECT_EQ(std::memcmp(&rows[i].info, &single, sizeof single), 0);
        EXPECT_EQ(rows[i].info.size, sizeof(SongInfo));
    }
    return static_cast<int>(names.size());
}

std::vector<std::string> FilesIn(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() != ".tsv") names.push_back(entry.path().string());
    return names;
}

TEST(GetSongInfoBatch, RowsMatchSingleCallsOnBundledSamples) {
    EXPECT_GT(ExpectRowsMatchSingleCalls(FilesIn(SONGTIME_SAMPLES_DIR)), 0);
}

TEST(GetSongInfoBatch, RowsMatchSingleCallsOnSharedCorpus) {
    const std::filesystem::path dir = SONGTIME_CORPUS_DIR;
    if (!std::filesystem::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << dir;
    EXPECT_GT(ExpectRowsMatchSingleCalls(FilesIn(dir)), 100);
}

// Paths that cannot be measured are rows of their own, between measured ones,
// each with its result and errno and a record of zeros.
TEST(GetSongInfoBatch, ErrorRowsStandBetweenMeasuredRows) {
    TempDir dir;
    const std::string good = dir.Write("good.mp3", Stream().Frames(kL3Frame, 40).bytes());
    const std::string other = dir.Write("other.mp2", Stream().Frames(kL2Frame, 25).bytes());
    const std::string empty = dir.Write("empty.mp3", {});
    const std::string fifo = dir.Path("fifo.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir.Path("missing.mp3");
    const std::string directory = dir.path().string();
    const std::string throughFile = good + "/inside.mp3";
    const struct {
        const char *name;
        const char *path;
        int32_t result;
        int32_t error;
    } cases[] = {
        {"good", good.c_str(), SONGTIME_MEASURED, 0},
        {"missing", missing.c_str(), SONGTIME_OPEN_FAILED, ENOENT},
        {"other", other.c_str(), SONGTIME_MEASURED, 0},
        {"directory", directory.c_str(), SONGTIME_OPEN_FAILED, EISDIR},
        {"fifo", fifo.c_str(), SONGTIME_OPEN_FAILED, kNotRegularFileErrno},  // refused without waiting for a writer
        {"null-path", nullptr, SONGTIME_BAD_ARGUMENT, 0},
        {"through-a-file", throughFile.c_str(), SONGTIME_OPEN_FAILED, ENOTDIR},
        {"empty", empty.c_str(), SONGTIME_NO_AUDIO, 0},
#if defined(__linux__)
        // A regular file whose first read fails (address 0 is never mapped).
        {"read-error", "/proc/self/mem", SONGTIME_READ_ERROR, EIO},
#endif
        {"good-again", good.c_str(), SONGTIME_MEASURED, 0},
    };
    std::vector<const char *> paths;
    for (const auto &c : cases) paths.push_back(c.path);
    errno = EDOM;
    const std::vector<Row> rows = Batch(paths);
    EXPECT_EQ(errno, EDOM) << "the caller's errno is left as it was";
    SongInfo zeros;
    std::memset(&zeros, 0, sizeof zeros);
    zeros.size = sizeof zeros;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i].result, cases[i].result);
        EXPECT_EQ(rows[i].error, cases[i].error) << std::strerror(rows[i].error);
        if (cases[i].result < 0) {
            EXPECT_EQ(std::memcmp(&rows[i].info, &zeros, sizeof zeros), 0);
        }
    }
    EXPECT_EQ(rows[0].info.audioFrames, 40u);
    EXPECT_EQ(rows[2].info.audioFrames, 25u);
    EXPECT_EQ(std::memcmp(&rows[0].info, &rows.back().info, sizeof(SongInfo)), 0);
    if (geteuid() != 0) {
        const std::string locked = dir.Write("locked.mp3", Stream().Frames(kL3Frame, 2).bytes());
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        const std::vector<Row> lockedRows = Batch({locked.c_str()});
        EXPECT_EQ(lockedRows[0].result, SONGTIME_OPEN_FAILED);
        EXPECT_EQ(lockedRows[0].error, EACCES);
    }
}

// What a host does with many threads: each gives its own slice of one set of
// arrays to the batch. Every slice must come out as one call over all gives.
TEST(GetSongInfoBatch, ConcurrentSlicesOfOneArray) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i)
        names.push_back(dir.Write("f" + std::to_string(i) + ".mp3",
                                  Stream().Id3v2(100 * i).Frames(i % 2 ? kL3Frame : kL2Frame, 5 + i).bytes()));
    names.push_back(dir.Path("missing.mp3"));
    std::vector<const char *> paths;
    for (int round = 0; round < 20; ++round)
        for (const std::string &name : names) paths.push_back(name.c_str());
    const std::vector<Row> expected = Batch(paths);
    std::vector<SongInfo> infos(paths.size());
    std::vector<int32_t> results(paths.size()), errors(paths.size());
    constexpr size_t kThreads = 8;
    const size_t slice = (paths.size() + kThreads - 1) / kThreads;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t start = t * slice, count = std::min(slice, paths.size() - start);
            GetSongInfoBatch(paths.data() + start, count, infos.data() + start, sizeof(SongInfo),
                             results.data() + start, errors.data() + start);
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(results[i], expected[i].result);
        EXPECT_EQ(errors[i], expected[i].error);
        EXPECT_EQ(std::memcmp(&infos[i], &expected[i].info, sizeof(SongInfo)), 0);
    }
}

// A host built against a later header spaces its records wider: each gets
// this version's 72 bytes with `size` set to the spacing, the rest untouched.
TEST(GetSongInfoBatch, WiderRecordsKeepTheirTail) {
    TempDir dir;
    const std::string good = dir.Write("good.mp3", Stream().Frames(kL3Frame, 12).bytes());
    const std::string missing = dir.Path("missing.mp3");
    SongInfo single;
    std::memset(&single, 0, sizeof single);
    single.size = sizeof single;
    ASSERT_EQ(GetSongInfo(good.c_str(), &single), SONGTIME_MEASURED);
    for (size_t spacing : {sizeof(SongInfo), sizeof(SongInfo) + 1, sizeof(SongInfo) + 24}) {
        SCOPED_TRACE("spacing " + std::to_string(spacing));
        const std::vector<Row> rows = Batch({good.c_str(), missing.c_str(), good.c_str()}, spacing);
        for (const Row &row : {rows[0], rows[2]}) {
            EXPECT_EQ(row.info.size, spacing);
            SongInfo got = row.info;
            got.size = sizeof got;
            EXPECT_EQ(std::memcmp(&got, &single, sizeof got), 0);
        }
        EXPECT_EQ(rows[1].info.size, spacing);
        EXPECT_EQ(rows[1].info.samples, 0u);
    }
}

// Bad arguments are refused before anything is opened or written.
TEST(GetSongInfoBatch, BadArgumentsWriteNothing) {
    TempDir dir;
    const std::string good = dir.Write("good.mp3", Stream().Frames(kL3Frame, 5).bytes());
    const char *paths[] = {good.c_str()};
    SongInfo info;
    std::memset(&info, kPaint, sizeof info);
    int32_t result = kPaint, error = kPaint;
    const SongInfo painted = info;
    EXPECT_EQ(GetSongInfoBatch(paths, 1, &info, sizeof info - 1, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(GetSongInfoBatch(paths, 1, &info, 0, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(GetSongInfoBatch(nullptr, 1, &info, sizeof info, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(GetSongInfoBatch(paths, 1, nullptr, sizeof info, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(GetSongInfoBatch(paths, 1, &info, sizeof info, nullptr, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(&info, &painted, sizeof info), 0);
    EXPECT_EQ(result, kPaint);
    EXPECT_EQ(error, kPaint);
    // No paths: nothing to do, whatever the pointers; the errors array is optional.
    EXPECT_EQ(GetSongInfoBatch(nullptr, 0, nullptr, sizeof info, nullptr, nullptr), SONGTIME_MEASURED);
    EXPECT_EQ(GetSongInfoBatch(paths, 1, &info, sizeof info, &result, nullptr), SONGTIME_MEASURED);
    EXPECT_EQ(result, SONGTIME_MEASURED);
    EXPECT_EQ(info.audioFrames, 5u);
}

}  // namespace
}  // namespace songtime
