// WalkFrames over bytes in memory: the worked streams, window placement, clamping, the memory source.
#include "walk_frames.h"

#include <gtest/gtest.h>

#include "byte_source.h"
#include "memory_walk.h"
#include "stream_builder.h"
#include "walk_cases.h"

namespace songtime {
namespace {

using test::kL3Frame;
using test::kSlowFrame;
using test::Stream;

int32_t Walk(const Stream &stream) { return test::WalkCopying(stream.bytes().data(), stream.size()); }

TEST(WalkFrames, WorkedStreams) {
    for (const test::WalkCase &c : test::WalkCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.stream), c.ticks);
    }
}

// Ten frames after n bytes of junk. Windows stay on multiples of 512 until
// the first skip, after which every window begins with a frame. A header that
// falls on the last one or two bytes of a window is lost: the first one (junk
// ending at 510 or 511) or the second one (the first frame ending there, junk
// ending at 93 or 94).
TEST(WalkFrames, FramesAtEveryOffsetAroundWindowEnds) {
    for (size_t junk = 0; junk < 3 * 512; ++junk) {
        SCOPED_TRACE(junk);
        const size_t atWindow = junk % 512;
        const bool loses = atWindow == 510 || atWindow == 511 || atWindow == 510 - 417 || atWindow == 511 - 417;
        const int32_t expected = (loses ? 9 : 10) * kL3Frame.ticks;
        EXPECT_EQ(Walk(Stream().Zeros(junk).Frames(kL3Frame, 10)), expected);
    }
}

// With a leading tag the window starts at the tag's end, whatever its size:
// no offset loses a frame, the tail of the first window being carried over.
TEST(WalkFrames, FramesAfterEveryLeadingTagSize) {
    for (uint32_t size = 0; size < 3 * 512; ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Walk(Stream().Id3v2(size).Frames(kL3Frame, 10)), 10 * kL3Frame.ticks);
    }
}

TEST(WalkFrames, TotalJustBelowTheLimitIsExact) {
    const int frames = INT32_MAX / kSlowFrame.ticks;  // 331401
    EXPECT_EQ(Walk(Stream().Frames(kSlowFrame, frames)), frames * kSlowFrame.ticks);
}

// Regression: the sum of more than about 6 h 37 min of frames overflowed a signed 32-bit total.
TEST(WalkFrames, LongStreamClampsAtLimit) {
    const int frames = INT32_MAX / kSlowFrame.ticks + 1;
    EXPECT_EQ(Walk(Stream().Frames(kSlowFrame, frames)), INT32_MAX);
    EXPECT_EQ(Walk(Stream().Frames(kSlowFrame, 400000)), INT32_MAX);
}

TEST(MemorySource, ReadsLikeAFile) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    MemorySource source(data, sizeof data);
    uint8_t buffer[16] = {};
    EXPECT_EQ(source.Read(buffer, 4), 4);
    EXPECT_EQ(buffer[3], 4);
    source.Skip(2);
    EXPECT_EQ(source.Read(buffer, 16), 4);  // short read at the end
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(source.Read(buffer, 16), 0);
    source.Skip(INT32_MAX);  // past the end is allowed...
    EXPECT_EQ(source.Read(buffer, 16), 0);  // ...and reads nothing
}

TEST(MemorySource, SkipPastEndThenRead) {
    const uint8_t data[] = {1, 2, 3};
    MemorySource source(data, sizeof data);
    source.Skip(5);
    uint8_t buffer[4];
    EXPECT_EQ(source.Read(buffer, 4), 0);
}

}  // namespace
}  // namespace songtime
