// CheckSongBatch: every row as CheckSong and GetSongInfo give it, rows not checked, record spacing, argument checks, threads.
#include "songtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check_cases.h"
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
    SongCheck check;
    SongInfo info;
};

// The batch's rows for `paths` (SongCheck records `checkSize` bytes apart,
// SongInfo records `infoSize` apart, none when 0), the bytes past what the
// library writes of each record checked to be left alone.
std::vector<Row> Batch(const std::vector<const char *> &paths, uint32_t options = 0,
                       size_t checkSize = sizeof(SongCheck), size_t infoSize = sizeof(SongInfo)) {
    const size_t count = paths.size();
    std::vector<uint8_t> checks(count * checkSize, kPaint), infos(count * infoSize, kPaint);
    std::vector<int32_t> results(count, kPaint), errors(count, kPaint);
    EXPECT_EQ(CheckSongBatch(paths.data(), count, options, reinterpret_cast<SongCheck *>(checks.data()), checkSize,
                             infoSize != 0 ? reinterpret_cast<SongInfo *>(infos.data()) : nullptr, infoSize,
                             results.data(), errors.data()),
              SONGTIME_MEASURED);
    const size_t written = checkSize < sizeof(SongCheck) ? 20 : sizeof(SongCheck);
    std::vector<Row> rows;
    for (size_t i = 0; i < count; ++i) {
        Row row{results[i], errors[i], {}, {}};
        std::memset(&row.check, kPaint, sizeof row.check);
        std::memcpy(&row.check, checks.data() + i * checkSize, written);
        for (size_t b = written; b < checkSize; ++b)
            EXPECT_EQ(checks[i * checkSize + b], kPaint) << "row " << i << " SongCheck byte " << b;
        if (infoSize != 0) {
            std::memcpy(&row.info, infos.data() + i * infoSize, sizeof row.info);
            for (size_t b = sizeof(SongInfo); b < infoSize; ++b)
                EXPECT_EQ(infos[i * infoSize + b], kPaint) << "row " << i << " SongInfo byte " << b;
        }
        rows.push_back(row);
    }
    return rows;
}

// The answer of the single calls for `path`: CheckSong's result and counts,
// GetSongInfo's SongInfo.
Row Single(const char *path, uint32_t options) {
    Row row{};
    row.check.size = sizeof row.check;
    row.check.options = options;
    row.info.size = sizeof row.info;
    row.result = CheckSong(path, &row.check, nullptr, nullptr, nullptr);
    SongInfo info{};
    info.size = sizeof info;
    const int32_t measured = GetSongInfo(path, &info);
    EXPECT_EQ(measured, row.result) << "GetSongInfo and CheckSong disagree";
    if (row.result >= 0) row.info = info;
    return row;
}

// Files of every kind a library holds, checked ones between ones that are not:
// each row equals the single calls on its path (counts, verdict, both kinds
// words; GetSongInfo's 72 bytes), with its errno; the rows not checked are
// zeros with the verdict open-failed.
TEST(CheckSongBatch, RowsMatchSingleCalls) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string path;
        int32_t result;  // -3: whatever CheckSong gives
        int32_t error;
        uint32_t verdict;                   // 0: whatever CheckSong gives
        std::vector<uint32_t> damageKinds;  // kinds that must be among the row's kinds
    };
    std::vector<Case> cases;
    auto file = [&](const std::string &name, const std::vector<uint8_t> &bytes, int32_t result, uint32_t verdict,
                    std::vector<uint32_t> damageKinds = {}) {
        cases.push_back({name, dir.Write(name + ".mp3", bytes), result, 0, verdict, damageKinds});
    };
    file("clean", Stream().Id3v2(200).Frames(kL3Frame, 40).Id3v1().bytes(), SONGTIME_MEASURED, SONGTIME_VERDICT_OK);
    file("clean-layer2", Stream().Frames(kL2Frame, 25).bytes(), SONGTIME_MEASURED, SONGTIME_VERDICT_OK);
    file("empty", {}, SONGTIME_NO_AUDIO, SONGTIME_VERDICT_NO_FRAMES);
    file("zeros", Stream().Zeros(3000).bytes(), SONGTIME_NO_AUDIO, SONGTIME_VERDICT_NO_FRAMES);
    // Every damage the check knows, and the look-alikes that are none, each a file of its own.
    for (const test::CheckCase &c : test::CheckCases()) {
        std::vector<uint32_t> kinds;
        for (const test::ExpectedFinding &f : c.damage) kinds.push_back(f.kind);
        file("case-" + c.name, c.bytes, -3, 0, kinds);
    }
    const std::string fifo = dir.Path("fifo.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string clean = cases[0].path;
    cases.push_back({"missing", dir.Path("missing.mp3"), SONGTIME_OPEN_FAILED, ENOENT, SONGTIME_VERDICT_OPEN_FAILED, {}});
    cases.push_back({"fifo", fifo, SONGTIME_OPEN_FAILED, kNotRegularFileErrno, SONGTIME_VERDICT_OPEN_FAILED, {}});
    cases.push_back({"directory", dir.path().string(), SONGTIME_OPEN_FAILED, EISDIR, SONGTIME_VERDICT_OPEN_FAILED, {}});
    cases.push_back({"null-path", "", SONGTIME_BAD_ARGUMENT, 0, SONGTIME_VERDICT_OPEN_FAILED, {}});
#if defined(__linux__)
    // A regular file whose first read fails (address 0 is never mapped).
    cases.push_back({"read-error", "/proc/self/mem", SONGTIME_READ_ERROR, EIO, SONGTIME_VERDICT_READ_ERROR, {}});
#endif
    cases.push_back({"clean-again", clean, SONGTIME_MEASURED, 0, SONGTIME_VERDICT_OK, {}});
    std::vector<const char *> paths;
    for (const Case &c : cases) paths.push_back(c.name == "null-path" ? nullptr : c.path.c_str());
    for (uint32_t options : {0u, static_cast<uint32_t>(SONGTIME_CHECK_NO_MUSIC_CRC)}) {
        SCOPED_TRACE("options " + std::to_string(options));
        errno = EDOM;
        const std::vector<Row> rows = Batch(paths, options);
        EXPECT_EQ(errno, EDOM) << "the caller's errno is left as it was";
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const Row &row = rows[i];
            if (cases[i].result != -3) {
                EXPECT_EQ(row.result, cases[i].result);
            }
            EXPECT_EQ(row.error, cases[i].error) << std::strerror(row.error);
            if (cases[i].verdict != 0) {
                EXPECT_EQ(row.check.verdict, cases[i].verdict);
            }
            for (uint32_t kind : cases[i].damageKinds) {
                if (kind == SONGTIME_FINDING_MUSIC_CRC && options == SONGTIME_CHECK_NO_MUSIC_CRC) continue;
                const uint32_t word = kind < 32 ? row.check.kinds : row.check.kindsHigh;
                EXPECT_NE(word & (1u << (kind % 32)), 0u) << "kind " << kind;
            }
            EXPECT_EQ(row.check.size, sizeof(SongCheck));
            EXPECT_EQ(row.check.options, options);
            EXPECT_EQ(row.info.size, sizeof(SongInfo));
            if (row.result < 0) {
                SongCheck zeros{};
                zeros.size = sizeof zeros;
                zeros.options = options;
                zeros.verdict = SONGTIME_VERDICT_OPEN_FAILED;
                EXPECT_EQ(std::memcmp(&row.check, &zeros, sizeof zeros), 0);
                SongInfo noInfo{};
                noInfo.size = sizeof noInfo;
                EXPECT_EQ(std::memcmp(&row.info, &noInfo, sizeof noInfo), 0);
                continue;
            }
            const Row single = Single(paths[i], options);
            EXPECT_EQ(row.result, single.result);
            EXPECT_EQ(std::memcmp(&row.check, &single.check, sizeof single.check), 0)
                << "damage " << row.check.damage << "/" << single.check.damage << ", kinds " << row.check.kinds << "/"
                << single.check.kinds << ", kindsHigh " << row.check.kindsHigh << "/" << single.check.kindsHigh;
            EXPECT_EQ(std::memcmp(&row.info, &single.info, sizeof single.info), 0);
            if (row.result == SONGTIME_MEASURED) {
                EXPECT_EQ(row.check.damage > 0, row.check.verdict == SONGTIME_VERDICT_DAMAGED);
            }
        }
    }
}

// A host built against 1.2 (a 20-byte SongCheck) or a later header (wider
// records) gets this version's fields with `size` set to the spacing, the
// rest of each record as it was; without SongInfo records only the counts.
TEST(CheckSongBatch, RecordSpacingAndNoSongInfo) {
    TempDir dir;
    const std::string junk = dir.Write(
        "junk.mp3", Stream().Frames(kL3Frame, 10).Bytes(std::string(100, '!')).Frames(kL3Frame, 10).bytes());
    const std::string missing = dir.Path("missing.mp3");
    const Row single = Single(junk.c_str(), 0);
    ASSERT_EQ(single.check.verdict, SONGTIME_VERDICT_DAMAGED);
    const struct {
        size_t checkSize, infoSize;
    } spacings[] = {{sizeof(SongCheck), sizeof(SongInfo)}, {20, sizeof(SongInfo)}, {21, sizeof(SongInfo) + 1},
                    {sizeof(SongCheck) + 12, sizeof(SongInfo) + 24}, {sizeof(SongCheck), 0}};
    for (const auto &spacing : spacings) {
        SCOPED_TRACE("SongCheck " + std::to_string(spacing.checkSize) + ", SongInfo " + std::to_string(spacing.infoSize));
        const std::vector<Row> rows = Batch({junk.c_str(), missing.c_str()}, 0, spacing.checkSize, spacing.infoSize);
        const size_t fields = spacing.checkSize < sizeof(SongCheck) ? 20 : sizeof(SongCheck);
        SongCheck want = single.check;
        want.size = static_cast<uint32_t>(spacing.checkSize);
        std::memset(reinterpret_cast<uint8_t *>(&want) + fields, kPaint, sizeof want - fields);
        EXPECT_EQ(std::memcmp(&rows[0].check, &want, sizeof want), 0);
        EXPECT_EQ(rows[1].check.size, spacing.checkSize);
        EXPECT_EQ(rows[1].check.damage, 0u);
        if (spacing.infoSize != 0) {
            SongInfo info = rows[0].info;
            EXPECT_EQ(info.size, spacing.infoSize);
            info.size = sizeof info;
            EXPECT_EQ(std::memcmp(&info, &single.info, sizeof info), 0);
            EXPECT_EQ(rows[1].info.size, spacing.infoSize);
            EXPECT_EQ(rows[1].info.samples, 0u);
        }
    }
}

// Bad arguments are refused before anything is opened or written.
TEST(CheckSongBatch, BadArgumentsWriteNothing) {
    TempDir dir;
    const std::string good = dir.Write("good.mp3", Stream().Frames(kL3Frame, 5).bytes());
    const char *paths[] = {good.c_str()};
    SongCheck check;
    SongInfo info;
    std::memset(&check, kPaint, sizeof check);
    std::memset(&info, kPaint, sizeof info);
    int32_t result = kPaint, error = kPaint;
    const SongCheck paintedCheck = check;
    const SongInfo paintedInfo = info;
    const size_t cs = sizeof check, is = sizeof info;
    EXPECT_EQ(CheckSongBatch(paths, 1, 0, &check, 19, &info, is, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(CheckSongBatch(paths, 1, 0, &check, 0, &info, is, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(CheckSongBatch(paths, 1, 0, &check, cs, &info, is - 1, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(CheckSongBatch(nullptr, 1, 0, &check, cs, &info, is, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(CheckSongBatch(paths, 1, 0, nullptr, cs, &info, is, &result, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(CheckSongBatch(paths, 1, 0, &check, cs, &info, is, nullptr, &error), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(&check, &paintedCheck, sizeof check), 0);
    EXPECT_EQ(std::memcmp(&info, &paintedInfo, sizeof info), 0);
    EXPECT_EQ(result, kPaint);
    EXPECT_EQ(error, kPaint);
    // No paths: nothing to do, whatever the pointers; SongInfo and errno arrays are optional.
    EXPECT_EQ(CheckSongBatch(nullptr, 0, 0, nullptr, cs, nullptr, 0, nullptr, nullptr), SONGTIME_MEASURED);
    EXPECT_EQ(CheckSongBatch(paths, 1, 0, &check, cs, nullptr, 0, &result, nullptr), SONGTIME_MEASURED);
    EXPECT_EQ(result, SONGTIME_MEASURED);
    EXPECT_EQ(check.verdict, SONGTIME_VERDICT_OK);
    EXPECT_EQ(std::memcmp(&info, &paintedInfo, sizeof info), 0);
}

// What a host does with many threads: each gives its own slice of one set of
// arrays to the batch. Every slice must come out as one call over all gives.
TEST(CheckSongBatch, ConcurrentSlicesOfOneArray) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
        Stream s;
        s.Id3v2(100 * i).Frames(i % 2 ? kL3Frame : kL2Frame, 5 + i);
        if (i % 3 == 0) s.Bytes("junk").Frames(kL3Frame, 2);
        names.push_back(dir.Write("f" + std::to_string(i) + ".mp3", s.bytes()));
    }
    names.push_back(dir.Path("missing.mp3"));
    std::vector<const char *> paths;
    for (int round = 0; round < 20; ++round)
        for (const std::string &name : names) paths.push_back(name.c_str());
    const std::vector<Row> expected = Batch(paths);
    std::vector<SongCheck> checks(paths.size());
    std::vector<SongInfo> infos(paths.size());
    std::vector<int32_t> results(paths.size()), errors(paths.size());
    constexpr size_t kThreads = 8;
    const size_t slice = (paths.size() + kThreads - 1) / kThreads;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t start = t * slice, count = std::min(slice, paths.size() - start);
            CheckSongBatch(paths.data() + start, count, 0, checks.data() + start, sizeof(SongCheck),
                           infos.data() + start, sizeof(SongInfo), results.data() + start, errors.data() + start);
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(results[i], expected[i].result);
        EXPECT_EQ(errors[i], expected[i].error);
        EXPECT_EQ(std::memcmp(&checks[i], &expected[i].check, sizeof(SongCheck)), 0);
        EXPECT_EQ(std::memcmp(&infos[i], &expected[i].info, sizeof(SongInfo)), 0);
    }
}

}  // namespace
}  // namespace songtime
