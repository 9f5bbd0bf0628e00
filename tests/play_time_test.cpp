// Playing time from tables of runs of one sample rate: exact sums truncated once, the gapless trim, and ScaleRounded near overflow.
#include "play_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace songtime {
namespace {

struct PlayTimeCase {
    const char *name;
    std::vector<std::pair<uint32_t, uint64_t>> runs;  // rate, samples, in order
    uint64_t headTrim;
    uint64_t endTrim;
    uint64_t ms;
};

std::vector<std::pair<uint32_t, uint64_t>> Alternating(int32_t count) {
    std::vector<std::pair<uint32_t, uint64_t>> runs;
    for (int32_t i = 0; i < count; ++i) runs.push_back(i % 2 == 0 ? std::make_pair(44100u, uint64_t{441}) : std::make_pair(48000u, uint64_t{480}));
    return runs;  // 10 ms each
}

TEST(PlayTime, MillisecondsFromRuns) {
    const PlayTimeCase cases[] = {
        {"nothing", {}, 0, 0, 0},
        {"one-second-at-44k", {{44100, 44100}}, 0, 0, 1000},
        {"last-fraction-truncated", {{44100, 44099}}, 0, 0, 999},
        // 0.499 + 0.5 + 0.023 ms: truncated once, not per run (which gives 0).
        {"fractions-add-up-across-runs", {{44100, 22}, {48000, 24}, {44100, 1}}, 0, 0, 1},
        {"same-rate-runs-merge", {{32000, 16}, {32000, 16}}, 0, 0, 1},
        // The first run trimmed away whole, 500 samples off the second.
        {"head-trim-spans-runs", {{44100, 1000}, {48000, 48000}}, 1500, 0, 989},
        // The last two runs trimmed away whole, 442 samples off the first: 43658 / 44.1 = 989.98.
        {"end-trim-spans-runs", {{44100, 44100}, {48000, 480}, {44100, 441}}, 0, 441 + 480 + 442, 989},
        {"end-trim-beyond-everything", {{48000, 480}}, 0, 10000, 0},
        // More runs than are held: the early ones are summed, the trim reaches the last ones.
        {"more-runs-than-held", Alternating(4 * kRunsKept + 1), 0, 441 + 480, 4 * kRunsKept * 10 - 10},
        {"head-and-end-trim", Alternating(3 * kRunsKept), 441 + 480, 480, 3 * kRunsKept * 10 - 30},
        // The most frames a SongInfo counts, at the lowest rate: no overflow.
        {"four-billion-frames-at-8k", {{8000, uint64_t{1152} * UINT32_MAX}}, 0, 0, uint64_t{1152} * UINT32_MAX / 8},
    };
    for (const PlayTimeCase &c : cases) {
        SCOPED_TRACE(c.name);
        PlayTime time(c.headTrim);
        uint64_t samples = 0;
        uint64_t units = 0;
        for (const auto &run : c.runs) {
            time.Add(run.second, run.first);
            samples += run.second;
            units += run.second * (kRateLcm / run.first);
        }
        EXPECT_EQ(time.samples(), samples);  // untrimmed
        EXPECT_EQ(time.durationUnits(), units);
        EXPECT_EQ(time.Ms(c.endTrim), c.ms);
    }
}

TEST(PlayTime, GaplessTrim) {
    struct Case {
        const char *name;
        uint64_t total;
        uint32_t delay, padding;
        bool endLost;
        GaplessTrim trim;
    };
    const Case cases[] = {
        {"padding-beyond-decoder-delay", 115200, 576, 1000, false, {115200 - 576 - 529 - 471, 471}},
        {"padding-within-decoder-delay", 115200, 576, 300, false, {115200 - 576 - 529, 0}},
        {"padding-exactly-decoder-delay", 115200, 576, 529, false, {115200 - 576 - 529, 0}},
        {"end-lost-keeps-the-end", 115200, 576, 1000, true, {115200 - 576 - 529, 0}},
        {"trim-longer-than-the-stream", 1000, 576, 1000, false, {0, 471}},
        {"no-delay-no-padding", 1152, 0, 0, false, {1152 - 529, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GaplessTrim trim = TrimGapless(c.total, c.delay, c.padding, c.endLost);
        EXPECT_EQ(trim.samples, c.trim.samples);
        EXPECT_EQ(trim.endTrim, c.trim.endTrim);
    }
}

// a * b / c in long double: a 64-bit mantissa, far finer than the tolerance below.
long double Exact(uint64_t a, uint64_t b, uint64_t c) {
    return static_cast<long double>(a) * static_cast<long double>(b) / static_cast<long double>(c);
}

TEST(PlayTime, ScaleRounded) {
    struct Case {
        const char *name;
        uint64_t a, b, c;
        uint64_t result;
    };
    const Case exact[] = {
        {"half-rounds-up", 10, 1, 4, 3},
        {"below-half-rounds-down", 9, 1, 4, 2},
        {"above-half-rounds-up", 10, 3, 4, 8},
        {"zero-factor", 7, 0, 3, 0},
        {"zero-divisor", 5, 5, 0, 0},
        {"product-overflows-halves-exactly", uint64_t{1} << 40, uint64_t{1} << 30, uint64_t{1} << 20, uint64_t{1} << 50},
        // A 128 kbit/s stream: 1000 frames of 417 bytes, 1152 samples at 44.1 kHz.
        {"bitrate-of-a-cbr-stream", 417000 * 8, kRateLcm, 1152000 * (kRateLcm / 44100), 127706},
    };
    for (const Case &c : exact) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScaleRounded(c.a, c.b, c.c), c.result);
    }
    // Products past 64 bits, b no larger than 2^32 and a divisor as large as
    // the walk's (a duration in 1/kRateLcm s): halving keeps the answer within
    // a few parts in 2^32.
    const Case nearOverflow[] = {
        {"bytes-just-past-the-limit", UINT64_MAX / kRateLcm + 1, kRateLcm, uint64_t{1} << 40, 0},
        {"all-bits-set", UINT64_MAX, kRateLcm, UINT64_MAX / 3, 0},
        {"a-and-c-near-the-top", UINT64_MAX - 1, uint64_t{1} << 32, (uint64_t{1} << 63) + 12345, 0},
        {"result-near-the-top", UINT64_MAX / 2, 3, uint64_t{3} << 32, 0},
    };
    for (const Case &c : nearOverflow) {
        SCOPED_TRACE(c.name);
        const long double expected = Exact(c.a, c.b, c.c);
        const long double got = static_cast<long double>(ScaleRounded(c.a, c.b, c.c));
        const long double error = got > expected ? got - expected : expected - got;
        EXPECT_LE(error, expected / (uint64_t{1} << 28) + 1) << static_cast<double>(got) << " vs " << static_cast<double>(expected);
    }
}

}  // namespace
}  // namespace songtime
