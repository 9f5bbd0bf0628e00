// PCM WAV files made in code, for the tests that run encoders.
#ifndef SONGTIME_TESTS_WAV_FILE_H
#define SONGTIME_TESTS_WAV_FILE_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace songtime::test {

// A 16-bit PCM WAV file of `frames` sample frames: a rising tone with a
// little noise, so that VBR encoders vary the bitrate.
inline std::vector<uint8_t> Wav(uint32_t rate, uint16_t channels, uint32_t frames) {
    std::vector<uint8_t> out;
    const auto put16 = [&out](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    const auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint32_t dataBytes = frames * channels * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);  // PCM
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(channels * 2u);
    put16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(dataBytes);
    uint32_t noise = 12345;
    double phase = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double frequency = 200.0 + 3000.0 * i / frames;
        phase += 2 * M_PI * frequency / rate;
        for (uint16_t c = 0; c < channels; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double sample = 9000 * std::sin(phase + c) + static_cast<int32_t>(noise >> 16 & 0x7FF) - 1024;
            put16(static_cast<uint32_t>(static_cast<int32_t>(sample)) & 0xFFFF);
        }
    }
    return out;
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_WAV_FILE_H
