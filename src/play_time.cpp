// Playing time: the runs of one sample rate, the exact sum of their milliseconds, the gapless trim and the rounding of ratios.
#include "play_time.h"

#include <initializer_list>

namespace songtime {

namespace {

constexpr uint64_t kMsPerSecond = 1000;

// Evaluated at compile time, so a rate added here that does not divide kRateLcm stops the build
// instead of skewing sums.
constexpr bool DividesAllRates() {
    for (const uint64_t rate : {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000}) {
        if (kRateLcm % rate != 0) return false;
    }
    return true;
}
static_assert(DividesAllRates(), "kRateLcm is a multiple of every sample rate");

}  // namespace

uint64_t ScaleRounded(uint64_t a, uint64_t b, uint64_t c) noexcept {
    while (b != 0 && a > UINT64_MAX / b) {
        a >>= 1;
        c >>= 1;
    }
    // Tested after the loop, as halving can bring a small c down to 0.
    if (c == 0) return 0;
    const uint64_t product = a * b;
    // Comparing the remainder with c minus itself avoids doubling it, which could overflow: 7 / 2
    // leaves 1 >= 1, giving 4.
    return product / c + (product % c >= c - product % c ? 1 : 0);
}

GaplessTrim TrimGapless(uint64_t total, uint32_t delay, uint32_t padding, bool endLost) noexcept {
    const uint64_t kept = endLost ? 0 : padding;
    const uint64_t endTrim = kept > kDecoderDelay ? kept - kDecoderDelay : 0;
    // Delay 576 and padding 1000 give endTrim 471 and trim 1576.
    const uint64_t trim = uint64_t{delay} + kDecoderDelay + endTrim;
    return GaplessTrim{total > trim ? total - trim : 0, endTrim};
}

void Duration::Add(uint64_t samples, uint32_t rate) noexcept {
    const uint64_t scaled = samples * kMsPerSecond;
    wholeMs_ += scaled / rate;
    // Rate must be nonzero. One sample at 44100 Hz adds 1000 * 320 units; each addition stays
    // below kRateLcm, so at most 1 ms carries.
    fraction_ += scaled % rate * (kRateLcm / rate);
    wholeMs_ += fraction_ / kRateLcm;
    fraction_ %= kRateLcm;
}

void PlayTime::Add(uint64_t samples, uint32_t rate) noexcept {
    totalSamples_ += samples;
    durationUnits_ += samples * (kRateLcm / rate);
    // A head trim longer than this frame carries over to the next calls.
    const uint64_t trimmed = headTrimLeft_ < samples ? headTrimLeft_ : samples;
    headTrimLeft_ -= trimmed;
    Hold(rate, samples - trimmed);
}

void PlayTime::Hold(uint32_t rate, uint64_t samples) noexcept {
    if (count_ > 0 && runs_[(first_ + count_ - 1) % kRunsKept].rate == rate) {
        runs_[(first_ + count_ - 1) % kRunsKept].samples += samples;
        return;
    }
    // The oldest run moves into done_, where the end trim can no longer reach it.
    if (count_ == kRunsKept) {
        done_.Add(runs_[first_].samples, runs_[first_].rate);
        first_ = (first_ + 1) % kRunsKept;
        --count_;
    }
    runs_[(first_ + count_) % kRunsKept] = RateRun{rate, samples};
    ++count_;
}

uint64_t PlayTime::Ms(uint64_t endTrim) noexcept {
    // Newest run first; trim left after the oldest held run is dropped.
    for (int32_t i = count_ - 1; i >= 0 && endTrim > 0; --i) {
        RateRun &run = runs_[(first_ + i) % kRunsKept];
        const uint64_t take = run.samples < endTrim ? run.samples : endTrim;
        run.samples -= take;
        endTrim -= take;
    }
    Duration total = done_;
    for (int32_t i = 0; i < count_; ++i) total.Add(runs_[(first_ + i) % kRunsKept].samples, runs_[(first_ + i) % kRunsKept].rate);
    return total.ms();
}

}  // namespace songtime
