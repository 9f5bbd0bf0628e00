// The read-ahead block must not change what a walk sees: equal totals and equal windows with and without it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_walk.h"
#include "random_stream.h"
#include "walk_cases.h"
#include "walk_frames.h"

namespace songtime {
namespace {

using test::Stream;

int32_t WalkPlain(const Stream &stream) { return test::WalkCopying(stream.bytes().data(), stream.size()); }

int32_t WalkReadAhead(const Stream &stream, int32_t blockBytes) {
    return test::WalkReadAhead(stream.bytes().data(), stream.size(), blockBytes);
}

// Blocks of the window's size and larger, of sizes that put block ends
// everywhere relative to windows and frames.
const int32_t kBlockSizes[] = {512, 513, 700, 1000, 1024, 4096, kReadAheadBytes};

TEST(ReadAhead, WorkedStreamsGiveTheirTotals) {
    for (const test::WalkCase &c : test::WalkCases()) {
        for (int32_t blockBytes : kBlockSizes) {
            SCOPED_TRACE(c.name + ", block " + std::to_string(blockBytes));
            EXPECT_EQ(WalkReadAhead(c.stream, blockBytes), c.ticks);
        }
    }
}

TEST(ReadAhead, RandomStreamsMatchThePlainWalk) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const Stream stream = test::RandomStream(seed, 20000 + seed * 900);
        const int32_t plain = WalkPlain(stream);
        for (int32_t blockBytes : kBlockSizes) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", block " + std::to_string(blockBytes));
            EXPECT_EQ(WalkReadAhead(stream, blockBytes), plain);
        }
    }
}

// Window moves that stay in the block, reach its end exactly, leave it, and
// go past the end of the data show the same bytes as the copying window.
TEST(ReadAhead, WindowsShowTheSameBytes) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const int32_t moves[] = {0, 10, 100, 300, 511, 512, 513, 1, 2000, 0, 700, 390, 200, 5000, 0};
    MemorySource plainRaw(data.data(), data.size());
    CopyingWindow<MemorySource> plain(plainRaw);
    MemorySource aheadRaw(data.data(), data.size());
    uint8_t block[1000];
    ReadAheadWindow<MemorySource> ahead(aheadRaw, block, sizeof block);
    for (int32_t move : moves) {
        SCOPED_TRACE(move);
        const WindowView want = plain.Advance(move);
        const WindowView got = ahead.Advance(move);
        ASSERT_EQ(got.count, want.count);
        ASSERT_EQ(0, std::memcmp(got.data, want.data, static_cast<size_t>(want.count)));
    }
}

// Counts what a walk asks of the stream under the window.
class CountingSource {
public:
    CountingSource(const uint8_t *data, size_t size) : inner_(data, size) {}
    int32_t Read(uint8_t *dst, int32_t n) {
        ++reads;
        return inner_.Read(dst, n);
    }
    void Skip(int32_t n) {
        ++skips;
        inner_.Skip(n);
    }
    int reads = 0;
    int skips = 0;

private:
    MemorySource inner_;
};

// A skip that stays inside the block costs the stream nothing; one that
// leaves it costs one skip; reads come a block at a time.
TEST(ReadAhead, StreamCallsPerWalk) {
    struct Case {
        const char *name;
        Stream stream;
        int reads;  // the block reads, and the one that finds the end
        int skips;
    };
    // Blocks begin where a frame begins; the part of a frame beyond a block
    // is skipped, so a long stream costs one read and at most one skip a block.
    const Stream longStream = Stream().Frames(test::kL3Frame, 10000);
    const int longBlocks = static_cast<int>(longStream.size() / (kReadAheadBytes - test::kL3Frame.frameLength)) + 1;
    const std::vector<Case> cases = {
        {"100-frames-in-one-block", Stream().Frames(test::kL3Frame, 100), 2, 0},
        {"tag-past-the-block", Stream().Id3v2(200000).Frames(test::kL3Frame, 100), 3, 1},
        {"layer1-frames-never-skip", Stream().Frames(test::kL1Frame, 30000), 17, 0},
        {"megabytes-of-frames", longStream, longBlocks + 1, longBlocks - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CountingSource raw(c.stream.bytes().data(), c.stream.size());
        EXPECT_GT(test::WalkReadAhead(raw), 0);
        EXPECT_LE(raw.reads, c.reads);
        EXPECT_LE(raw.skips, c.skips);
    }
}

}  // namespace
}  // namespace songtime
