// Pseudo-random streams for differential tests: frames of every kind, junk, false syncs, tags.
#ifndef SONGTIME_TESTS_RANDOM_STREAM_H
#define SONGTIME_TESTS_RANDOM_STREAM_H

#include <cstdint>
#include <random>

#include "stream_builder.h"

namespace songtime::test {

// A stream of about `targetBytes` bytes made from `seed`: the same seed
// always gives the same bytes.
inline Stream RandomStream(uint32_t seed, size_t targetBytes) {
    static constexpr FrameSpec kKinds[] = {
        kL3Frame,
        kL2Frame,
        kL1Frame,
        kSlowFrame,
        {0xFF, 0xFB, 0xE2, 1045, 2351},  // MPEG-1 Layer III, 320 kbit/s, 44100 Hz, padded
        {0xFF, 0xF3, 0x84, 192, 2160},   // MPEG-2 Layer III, 64 kbit/s, 24000 Hz
        {0xFF, 0xE5, 0xEA, 2881, 12964}, // MPEG-2.5 Layer II, 160 kbit/s, 8000 Hz, padded
    };
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    auto randomBytes = [&](Stream &s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Mostly 0xFF-rich bytes, so false syncs and invalid headers are common.
            const uint32_t r = below(8);
            s.Bytes({static_cast<uint8_t>(r < 2 ? 0xFF : r < 3 ? 0xE0 | below(32) : below(256))});
        }
    };

    Stream s;
    if (below(3) == 0) s.Id3v2(below(3) == 0 ? below(70000) : below(600));
    while (s.size() < targetBytes) {
        const uint32_t choice = below(100);
        if (choice < 70) {
            const FrameSpec &kind = kKinds[below(sizeof kKinds / sizeof kKinds[0])];
            const int run = 1 + static_cast<int>(below(20));
            for (int i = 0; i < run; ++i) {
                s.Bytes({kind.b0, kind.b1, kind.b2, static_cast<uint8_t>(below(256))});
                randomBytes(s, static_cast<size_t>(kind.frameLength) - 4);
            }
        } else if (choice < 90) {
            randomBytes(s, below(1200));
        } else if (choice < 94) {
            s.Zeros(below(1100));
        } else if (choice < 97) {
            s.Bytes(below(2) ? "TAG" : "APETAGEX");
        } else {
            s.PartialFrame(kKinds[below(sizeof kKinds / sizeof kKinds[0])], 1 + below(20));
        }
    }
    if (below(2) == 0) s.Id3v1();
    return s;
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_RANDOM_STREAM_H
