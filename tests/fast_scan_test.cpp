// The walker that passes over junk in bulk gives the one-byte step's totals on streams made to trip it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_scan.h"
#include "hostile_streams.h"
#include "memory_walk.h"
#include "random_stream.h"
#include "reference_walk.h"
#include "walk_frames.h"

namespace songtime {
namespace {

using test::Stream;

// Block sizes that put block ends everywhere relative to windows: the
// window's own size, odd sizes, a few windows, and the production block.
const int32_t kBlockSizes[] = {512, 513, 1000, 1536, 4095, 4097, kReadAheadBytes};

void ExpectSameAsOneByteStep(const std::string &name, const Stream &stream) {
    const uint8_t *data = stream.bytes().data();
    const int32_t want = test::ReferenceWalk(data, stream.size());
    EXPECT_EQ(test::WalkCopying(data, stream.size()), want) << name << ", copying window";
    for (int32_t blockBytes : kBlockSizes) {
        EXPECT_EQ(test::WalkReadAhead(data, stream.size(), blockBytes), want) << name << ", block " << blockBytes;
    }
}

TEST(FastScan, HostileStreamsGiveTheOneByteTotals) {
    const std::vector<test::NamedStream> streams = test::HostileStreams();
    ASSERT_GT(streams.size(), 500u);
    for (const test::NamedStream &s : streams) ExpectSameAsOneByteStep(s.name, s.stream);
}

// Whatever the walk decides at a marker or a header must not depend on how
// far the bulk pass got: the same bytes after leading junk of every length
// up to two windows put each of them at every window offset.
TEST(FastScan, StreamAtEveryWindowOffset) {
    const Stream body = Stream()
                            .Bytes({0xFF, 0xFB, 0xF0})  // sync, not a frame
                            .Zeros(300)
                            .Bytes("TA")
                            .Zeros(200)
                            .Frames(test::kL3Frame, 2)
                            .Zeros(3000)
                            .Bytes("APETAGEX")
                            .Zeros(24);
    for (size_t junk = 0; junk < 2 * 512; ++junk) {
        Stream s = Stream().Zeros(junk);
        s.bytes().insert(s.bytes().end(), body.bytes().begin(), body.bytes().end());
        ExpectSameAsOneByteStep("body after " + std::to_string(junk) + " zeros", s);
    }
}

TEST(FastScan, RandomStreams) {
    for (uint32_t seed = 9000; seed < 9060; ++seed) {
        ExpectSameAsOneByteStep("seed " + std::to_string(seed), test::RandomStream(seed, 40000));
    }
}

// The expected answers of a few hostile streams, worked by hand, so that the
// yardstick itself is held to the rules.
TEST(FastScan, WorkedHostileStreams) {
    const auto &f = test::kL3Frame;
    const struct {
        const char *name;
        Stream stream;
        int32_t ticks;
    } cases[] = {
        // A marker 385 bytes into a full window has 127 bytes of window data
        // from it on: the walk ends; at 383 it has 129 and is stepped over.
        {"tag-at-385", Stream().Zeros(385).Bytes("TAG").Zeros(124).Frames(f, 2), 0},
        {"tag-at-383", Stream().Zeros(383).Bytes("TAG").Zeros(126).Frames(f, 2), 2 * 2345},
        // The same deep in a run of zeros, where whole windows are passed over.
        {"tag-at-window-9-offset-385", Stream().Zeros(9 * 512 + 385).Bytes("TAG").Zeros(300).Frames(f, 2), 0},
        {"tag-at-window-9-offset-383", Stream().Zeros(9 * 512 + 383).Bytes("TAG").Zeros(300).Frames(f, 2), 2 * 2345},
        // An APE marker must lie wholly inside the window: at 504 it does.
        // At 505 it does not, but the "TAG" three letters into it does; at
        // 507 neither fits and the walk goes on.
        {"ape-at-window-9-offset-504", Stream().Zeros(9 * 512 + 504).Bytes("APETAGEX").Zeros(300).Frames(f, 2), 0},
        {"ape-at-window-9-offset-505", Stream().Zeros(9 * 512 + 505).Bytes("APETAGEX").Zeros(300).Frames(f, 2), 0},
        {"ape-at-window-9-offset-507", Stream().Zeros(9 * 512 + 507).Bytes("APETAGEX").Zeros(300).Frames(f, 2),
         2 * 2345},
        // A header on a window's last two bytes is lost, deep in a run too.
        {"header-at-window-9-offset-509", Stream().Zeros(9 * 512 + 509).Frames(f, 3), 3 * 2345},
        {"header-at-window-9-offset-510", Stream().Zeros(9 * 512 + 510).Frames(f, 3), 2 * 2345},
        {"header-at-window-9-offset-511", Stream().Zeros(9 * 512 + 511).Frames(f, 3), 2 * 2345},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::ReferenceWalk(c.stream.bytes().data(), c.stream.size()), c.ticks);
        ExpectSameAsOneByteStep(c.name, c.stream);
    }
}

}  // namespace
}  // namespace songtime
