// The read-ahead block must not change what a walk sees: equal totals with and without it.
#include <gtest/gtest.h>

#include <vector>

#include "byte_source.h"
#include "random_stream.h"
#include "walk_cases.h"
#include "walk_frames.h"

namespace songtime {
namespace {

using test::Stream;

int32_t WalkPlain(const Stream &stream) {
    MemorySource source(stream.bytes().data(), stream.size());
    return WalkFrames(source);
}

int32_t WalkReadAhead(const Stream &stream, int32_t blockBytes) {
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    MemorySource raw(stream.bytes().data(), stream.size());
    ReadAheadSource<MemorySource> source(raw, block.data(), blockBytes);
    return WalkFrames(source);
}

// Blocks smaller than, equal to and larger than the window, of sizes that
// put block ends everywhere relative to windows and frames.
const int32_t kBlockSizes[] = {1, 3, 417, 511, 512, 513, 1000, 4096, kReadAheadBytes};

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

// Skips that stay in the block, reach its end exactly, or leave it.
TEST(ReadAhead, SkipsAndReadsAgreeWithTheRawSource) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const int32_t steps[][2] = {{10, 0}, {100, 90}, {512, 900}, {1, 1000}, {300, 0}, {64, 4000}, {64, 64}};
    MemorySource expected(data.data(), data.size());
    MemorySource raw(data.data(), data.size());
    uint8_t block[1000];
    ReadAheadSource<MemorySource> ahead(raw, block, sizeof block);
    for (const auto &step : steps) {
        uint8_t want[600] = {};
        uint8_t got[600] = {};
        ASSERT_EQ(ahead.Read(got, step[0]), expected.Read(want, step[0]));
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got));
        ahead.Skip(step[1]);
        expected.Skip(step[1]);
    }
    uint8_t rest[600];
    EXPECT_EQ(ahead.Read(rest, 600), 0);
}

}  // namespace
}  // namespace songtime
