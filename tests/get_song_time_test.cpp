// GetSongTime on real files: the two results, open failures, null arguments, and the walk through a file;
// GetSongTimeFromMemory against it on the same bytes.
#include "songtime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "memory_walk.h"
#include "open_file.h"
#include "random_stream.h"
#include "stream_builder.h"
#include "temp_dir.h"
#include "walk_cases.h"
#include "walk_frames.h"
#include "window.h"

namespace songtime {
namespace {

using test::kL2Frame;
using test::kL3Frame;
using test::kSlowFrame;
using test::Stream;
using test::TempDir;

constexpr int32_t kUntouched = -12345;

struct FileCase {
    const char *name;
    Stream stream;
    int32_t ticks;
    int32_t ms;
};

TEST(GetSongTime, WorkedFiles) {
    const std::vector<FileCase> cases = {
        {"empty", Stream(), 0, 0},
        {"layer2-100-frames", Stream().Frames(kL2Frame, 100), 216000, 2400},
        // The ticks come from the truncated byte length: 26.06 ms a frame, not 26.12.
        {"layer3-100-frames", Stream().Frames(kL3Frame, 100), 234500, 2605},
        {"layer3-one-frame", Stream().Frames(kL3Frame, 1), 2345, 26},
        {"text", Stream().Bytes("hello, world\n"), 0, 0},
        {"id3v2-and-id3v1", Stream().Id3v2(3000).Frames(kL3Frame, 100).Id3v1(), 234500, 2605},
    };
    TempDir dir;
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.stream.bytes());
        int32_t ms = kUntouched;
        EXPECT_EQ(GetSongTime(path.c_str(), &ms), c.ticks);
        EXPECT_EQ(ms, c.ms);
    }
}

// Every open failure gives 0 and leaves the milliseconds as the caller had them.
TEST(GetSongTime, OpenFailuresLeaveMsUntouched) {
    TempDir dir;
    const std::string missing = dir.Path("missing.mp3");
    const std::string inMissingDir = dir.Path("no-such-dir/file.mp3");
    const std::string directory = dir.path().string();
    for (const char *path : {missing.c_str(), inMissingDir.c_str(), "", directory.c_str(), (const char *)nullptr}) {
        SCOPED_TRACE(path ? path : "(null)");
        int32_t ms = kUntouched;
        EXPECT_EQ(GetSongTime(path, &ms), 0);
        EXPECT_EQ(ms, kUntouched);
    }
}

TEST(GetSongTime, NullMsStillReturnsTicks) {
    TempDir dir;
    const std::string path = dir.Write("frames.mp3", Stream().Frames(kL3Frame, 100).bytes());
    EXPECT_EQ(GetSongTime(path.c_str(), nullptr), 234500);
}

// A file walk must give what the memory walk gives, window boundaries included.
TEST(GetSongTime, FileWalkMatchesWorkedStreams) {
    TempDir dir;
    for (const test::WalkCase &c : test::WalkCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.stream.bytes());
        int32_t ms = kUntouched;
        EXPECT_EQ(GetSongTime(path.c_str(), &ms), c.ticks);
        EXPECT_EQ(ms, c.ticks / 90);
    }
}

// Through the file's read-ahead block, pseudo-random streams give what the
// plain walk over the same bytes in memory gives.
TEST(GetSongTime, RandomFilesMatchTheMemoryWalk) {
    TempDir dir;
    for (uint32_t seed = 1000; seed < 1040; ++seed) {
        SCOPED_TRACE(seed);
        const Stream stream = test::RandomStream(seed, 150000);
        const int32_t expected = test::WalkCopying(stream.bytes().data(), stream.size());
        const std::string path = dir.Write("random.mp3", stream.bytes());
        EXPECT_EQ(GetSongTime(path.c_str(), nullptr), expected);
    }
}

// Walks the file at `path` as GetSongTime does, with the read-ahead block or,
// as when its allocation fails, with none.
int32_t WalkFile(const std::string &path, bool withBlock) {
    std::FILE *file = OpenRegularFile(path.c_str());
    if (file == nullptr) return -1;
    ReadAheadBlock block;
    uint8_t *data = withBlock ? block.data() : nullptr;
    if (data != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    StreamSource stream(file);
    const int32_t total = WalkFrames(stream, data);
    std::fclose(file);
    return total;
}

// Without the read-ahead block the walk falls back to the plain window: the
// same totals on the worked streams, on random ones and on a long file.
TEST(GetSongTime, WalkWithoutReadAheadBlockGivesTheSameTotals) {
    TempDir dir;
    for (const test::WalkCase &c : test::WalkCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.stream.bytes());
        EXPECT_EQ(WalkFile(path, false), c.ticks);
        EXPECT_EQ(WalkFile(path, true), c.ticks);
    }
    for (uint32_t seed = 2000; seed < 2020; ++seed) {
        SCOPED_TRACE(seed);
        const std::string path = dir.Write("random.mp3", test::RandomStream(seed, 200000).bytes());
        const int32_t withBlock = WalkFile(path, true);
        EXPECT_EQ(WalkFile(path, false), withBlock);
        EXPECT_EQ(GetSongTime(path.c_str(), nullptr), withBlock);
    }
    const std::string longFile = dir.Write("long.mp3", Stream().Id3v2(70000).Frames(kL3Frame, 3000).Id3v1().bytes());
    EXPECT_EQ(WalkFile(longFile, false), 3000 * 2345);
}

// Regression: totals past 2^31 - 1 ticks overflowed; they clamp, and the
// milliseconds follow from the clamped total.
TEST(GetSongTime, SevenHourFileClamps) {
    TempDir dir;
    const std::string path = dir.Write("long.mp3", Stream().Frames(kSlowFrame, 340000).bytes());
    int32_t ms = kUntouched;
    EXPECT_EQ(GetSongTime(path.c_str(), &ms), 2147483647);
    EXPECT_EQ(ms, 23860929);
}

// The memory form gives what the file form gives for a file holding the same
// bytes: the worked streams (window boundaries included), random streams,
// a long stream with tags, and a clamped one.
TEST(GetSongTimeFromMemory, AgreesWithTheFileOnTheSameBytes) {
    TempDir dir;
    std::vector<std::pair<std::string, Stream>> streams;
    for (const test::WalkCase &c : test::WalkCases()) streams.emplace_back(c.name, c.stream);
    for (uint32_t seed = 3000; seed < 3020; ++seed) {
        streams.emplace_back("random-" + std::to_string(seed), test::RandomStream(seed, 200000));
    }
    streams.emplace_back("long-with-tags", Stream().Id3v2(70000).Frames(kL3Frame, 3000).Id3v1());
    streams.emplace_back("clamped", Stream().Frames(kSlowFrame, 340000));
    for (const auto &[name, stream] : streams) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write("same.mp3", stream.bytes());
        int32_t fileMs = kUntouched, memoryMs = kUntouched;
        const int32_t fileTicks = GetSongTime(path.c_str(), &fileMs);
        EXPECT_EQ(GetSongTimeFromMemory(stream.bytes().data(), stream.size(), &memoryMs), fileTicks);
        EXPECT_EQ(memoryMs, fileMs);
        EXPECT_EQ(GetSongTimeFromMemory(stream.bytes().data(), stream.size(), nullptr), fileTicks);
    }
}

// No bytes are an empty file; null bytes with a size are refused like a file
// that cannot be opened: 0, the milliseconds untouched, errno EINVAL.
TEST(GetSongTimeFromMemory, NullBytes) {
    int32_t ms = kUntouched;
    EXPECT_EQ(GetSongTimeFromMemory(nullptr, 0, &ms), 0);
    EXPECT_EQ(ms, 0);
    ms = kUntouched;
    errno = 0;
    EXPECT_EQ(GetSongTimeFromMemory(nullptr, 417, &ms), 0);
    EXPECT_EQ(ms, kUntouched);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace songtime
