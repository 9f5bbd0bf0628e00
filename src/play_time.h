// Playing time: the samples of the frames counted, summed in runs of one sample rate, the gapless trim, and the milliseconds.
#ifndef SONGTIME_PLAY_TIME_H
#define SONGTIME_PLAY_TIME_H

#include <cstdint>

namespace songtime {

// A gapless decoder's output lags the encoder's samples by this many (the
// 528-sample delay of its own synthesis, plus one): of the S samples decoded it
// plays [D + 529, S - P + 529), cut at S, for the delay D and padding P that
// the extension records. So 529 samples more come off the start, and at the
// end only what padding goes beyond 529; when the file lost its end (and its
// padding) the window runs to S.
constexpr uint64_t kDecoderDelay = 529;

// The milliseconds are summed exactly over runs of one sample rate: in units
// of 1/kRateLcm ms, kRateLcm being a multiple of every sample rate.
constexpr uint64_t kRateLcm = 14112000;

// The end trim can reach back over this many runs of one rate at most: each
// run holds two frames or more (a change is confirmed by two headers), the
// trim less than 4096 samples.
constexpr int32_t kRunsKept = 16;

// a * b / c rounded half up, for 64-bit a, b and c without overflow: both
// halves of the fraction a / c are halved until the product fits, which
// keeps the answer close while b is small beside a and c is large (the
// bitrate: bits * kRateLcm / duration). 0 when c is (or becomes) 0.
uint64_t ScaleRounded(uint64_t a, uint64_t b, uint64_t c) noexcept;

// What a gapless decoder plays of `total` samples decoded, for the delay and
// padding a LAME-style extension records: the samples, and how many of them
// come off the end. `endLost`: the info frame counts more frames than the file
// holds, so its end (and the padding) is gone and nothing comes off there.
struct GaplessTrim {
    uint64_t samples;  // never below 0
    uint64_t endTrim;  // max(padding - 529, 0), or 0 when the end is lost
};
GaplessTrim TrimGapless(uint64_t total, uint32_t delay, uint32_t padding, bool endLost) noexcept;

// Milliseconds summed over runs of one sample rate, truncated once at the end.
class Duration {
public:
    void Add(uint64_t samples, uint32_t rate) noexcept;
    uint64_t ms() const noexcept { return wholeMs_; }

private:
    uint64_t wholeMs_ = 0;
    uint64_t fraction_ = 0;  // in 1/kRateLcm ms, below kRateLcm
};

// The samples of the frames counted, in order, each at its frame's rate:
// the first `headTrim` of them taken off as they come (the gapless start),
// the last kRunsKept runs of one rate held for the end trim, the ones before
// them added up.
class PlayTime {
public:
    explicit PlayTime(uint64_t headTrim = 0) noexcept : headTrimLeft_(headTrim) {}
    void TrimStart(uint64_t samples) noexcept { headTrimLeft_ = samples; }

    void Add(uint64_t samples, uint32_t rate) noexcept;

    uint64_t samples() const noexcept { return totalSamples_; }  // untrimmed
    // The untrimmed playing time in 1/kRateLcm s.
    uint64_t durationUnits() const noexcept { return durationUnits_; }

    // The milliseconds once `endTrim` samples more are taken off the end.
    // Changes the runs held: call once.
    uint64_t Ms(uint64_t endTrim) noexcept;

private:
    struct RateRun {
        uint32_t rate;
        uint64_t samples;
    };
    void Hold(uint32_t rate, uint64_t samples) noexcept;

    uint64_t headTrimLeft_;
    uint64_t totalSamples_ = 0;
    uint64_t durationUnits_ = 0;
    RateRun runs_[kRunsKept] = {};
    int32_t first_ = 0;
    int32_t count_ = 0;
    Duration done_;
};

// The average bitrate in bit/s of `bytes` that play for `durationUnits`
// (1/kRateLcm s), rounded; 0 without a duration.
inline uint64_t AverageBitrate(uint64_t bytes, uint64_t durationUnits) noexcept {
    constexpr uint64_t kBitsPerByte = 8;
    return ScaleRounded(bytes * kBitsPerByte, kRateLcm, durationUnits);
}

}  // namespace songtime

#endif  // SONGTIME_PLAY_TIME_H
