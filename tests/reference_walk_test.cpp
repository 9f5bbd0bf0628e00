// The plain reference walk gives the worked totals, and the production walk agrees with it on random streams.
#include "reference_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_walk.h"
#include "random_stream.h"
#include "walk_cases.h"
#include "walk_frames.h"

namespace songtime {
namespace {

using test::Stream;

int32_t Reference(const Stream &stream) { return test::ReferenceWalk(stream.bytes().data(), stream.size()); }

int32_t Production(const Stream &stream, int32_t blockBytes) {
    return test::WalkReadAhead(stream.bytes().data(), stream.size(), blockBytes);
}

// The yardstick is only as good as its own answers on the streams worked by hand.
TEST(ReferenceWalk, WorkedStreams) {
    for (const test::WalkCase &c : test::WalkCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reference(c.stream), c.ticks);
    }
}

TEST(ReferenceWalk, ClampsLongStreams) {
    const int frames = INT32_MAX / test::kSlowFrame.ticks;
    EXPECT_EQ(Reference(Stream().Frames(test::kSlowFrame, frames)), frames * test::kSlowFrame.ticks);
    EXPECT_EQ(Reference(Stream().Frames(test::kSlowFrame, frames + 1)), INT32_MAX);
}

TEST(ReferenceWalk, ProductionAgreesOnRandomStreams) {
    for (uint32_t seed = 5000; seed < 5100; ++seed) {
        const Stream stream = test::RandomStream(seed, 30000 + seed % 7 * 11000);
        const int32_t want = Reference(stream);
        for (int32_t blockBytes : {512, 777, 4096, kReadAheadBytes}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", block " + std::to_string(blockBytes));
            EXPECT_EQ(Production(stream, blockBytes), want);
        }
    }
}

}  // namespace
}  // namespace songtime
