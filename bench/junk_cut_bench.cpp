// Side by side: the search for junk inside a frame per run (the cuts found, their music CRC changes summed in one
// pass, weighed against the stored CRC) against hashing each cut's frame afresh; and a whole repair of a LAME stream
// whose one junk run is inside a frame (the search, the walk that reports the held-back removals) against the same
// stream with the run between two frames, and with it before the first audio frame (nothing searched, no walk more).
//
//   songtime_junk_cut_bench [--smoke]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crc16.h"
#include "frame_header.h"
#include "junk_in_frame.h"
#include "songtime.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace songtime;

double Nanoseconds(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

uint64_t state = 0x9E3779B97F4A7C15ull;
uint8_t NextByte() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>((state >> 56) % 0xFF);  // no 0xFF: nothing looks like a header
}

// Best of `rounds`, in ns per call of `run`.
template <class Run>
double Best(int rounds, int calls, Run run) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < calls; ++i) run();
        const double ns = Nanoseconds(Clock::now() - start) / calls;
        if (ns < best) best = ns;
    }
    return best;
}

volatile int32_t sink = 0;

// The per-run search for a frame of `header` bytes (its length from the header).
void PerRun(const uint8_t (&header)[4], int rounds, int calls) {
    HeaderFields h;
    if (!DecodeHeaderFields(header, h)) return;
    const int32_t n = h.frameLength;
    std::vector<uint8_t> taken(static_cast<size_t>(n)), tail(static_cast<size_t>(n)), cut(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) taken[i] = NextByte(), tail[i] = NextByte();
    std::memcpy(taken.data(), header, 4);
    static JunkCuts cuts;
    const uint64_t after = 4u << 20;  // 4 MiB of audio after the frame
    const uint16_t mismatch = 0x1234;
    const double search = Best(rounds, calls, [&] {
        FindJunkCuts(taken.data(), tail.data(), h, n, cuts);
        FindMusicCrcDiffs(taken.data(), tail.data(), cuts);
        sink = sink + SoleCutByMusicCrc(cuts, mismatch, after);
    });
    // Each cut's frame hashed afresh, then run on over the bytes after it in O(log) (the same weighing).
    const uint16_t whole = LameCrc(kLameCrcStart, taken.data(), taken.size());
    const double naive = Best(rounds, calls / 16 + 1, [&] {
        int32_t found = kNoCut;
        for (int32_t q = 0; q <= n; ++q) {
            std::memcpy(cut.data(), taken.data(), static_cast<size_t>(q));
            std::memcpy(cut.data() + q, tail.data() + q, static_cast<size_t>(n - q));
            const uint16_t d = static_cast<uint16_t>(LameCrc(kLameCrcStart, cut.data(), cut.size()) ^ whole);
            if (ShiftLameCrc(d, after) == mismatch) found = q;
        }
        sink = sink + found;
    });
    std::printf("frame of %4d bytes (%d cuts): search %8.0f ns a run (%5.1f ns a cut); hashing each cut %10.0f ns "
                "(%.0f x)\n",
                n, n + 1, search, search / (n + 1), naive, naive / search);
}

int32_t SONGTIME_CALL Discard(void *, const void *, size_t) { return 0; }

// A LAME-like stream: an info frame with the music CRC, then `frames` MPEG-1 Layer III frames at 128 kbit/s.
std::vector<uint8_t> LameStream(int frames) {
    const int32_t n = 417;
    std::vector<uint8_t> audio;
    for (int f = 0; f < frames; ++f) {
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
        audio.insert(audio.end(), header, header + 4);
        for (int32_t i = 4; i < n; ++i) audio.push_back(i < 36 ? 0 : NextByte());
    }
    std::vector<uint8_t> info(static_cast<size_t>(n), 0);
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
    std::memcpy(info.data(), header, 4);
    size_t at = 36;
    const auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) info[at++] = static_cast<uint8_t>(v >> s);
    };
    std::memcpy(&info[at], "Xing", 4);
    at += 4;
    put32(0x0F);
    put32(static_cast<uint32_t>(frames));
    const uint32_t bytes = static_cast<uint32_t>(n + audio.size());
    put32(bytes);
    for (int i = 0; i < 100; ++i) info[at++] = static_cast<uint8_t>(i * 255 / 100);
    put32(57);
    std::memcpy(&info[at], "LAME3.100", 9);
    at += 21;
    info[at++] = 0x24;  // delay 576, padding 0
    info[at++] = 0;
    info[at++] = 0;
    at += 4;
    put32(bytes);
    const uint16_t music = LameCrc(kLameCrcStart, audio.data(), audio.size());
    info[at++] = static_cast<uint8_t>(music >> 8);
    info[at++] = static_cast<uint8_t>(music);
    const uint16_t tag = LameCrc(kLameCrcStart, info.data(), at);
    info[at++] = static_cast<uint8_t>(tag >> 8);
    info[at++] = static_cast<uint8_t>(tag);
    info.insert(info.end(), audio.begin(), audio.end());
    return info;
}

double RepairMs(const std::vector<uint8_t> &bytes, int rounds, uint32_t &flags) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        SongRepair report{};
        report.size = sizeof report;
        const Clock::time_point start = Clock::now();
        RepairSongFromMemory(bytes.data(), bytes.size(), &report, Discard, nullptr, nullptr);
        const double ms = Nanoseconds(Clock::now() - start) / 1e6;
        if (ms < best) best = ms;
        flags = report.flags;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int rounds = smoke ? 1 : 7;
    const int calls = smoke ? 2 : 2000;
    const uint8_t l3At128k[4] = {0xFF, 0xFB, 0x90, 0x00};  // 417 bytes
    const uint8_t l3At320kAt32k[4] = {0xFF, 0xFB, 0xE8, 0x00};  // 1,440 bytes
    const uint8_t l2At160kAt8k[4] = {0xFF, 0xE5, 0xEA, 0x00};  // MPEG-2.5 Layer II, 160 kbit/s, 8 kHz, padded: 2,881 bytes
    PerRun(l3At128k, rounds, calls);
    PerRun(l3At320kAt32k, rounds, calls);
    PerRun(l2At160kAt8k, rounds, calls);

    const int frames = smoke ? 200 : 20000;  // 8.3 MB
    const std::vector<uint8_t> clean = LameStream(frames);
    std::vector<uint8_t> junk(37);
    for (uint8_t &b : junk) b = NextByte();
    const size_t frame = 417 * static_cast<size_t>(frames / 2 + 1);
    std::vector<uint8_t> between = clean, inside = clean;
    between.insert(between.begin() + static_cast<std::ptrdiff_t>(frame), junk.begin(), junk.end());
    inside.insert(inside.begin() + static_cast<std::ptrdiff_t>(frame + 200), junk.begin(), junk.end());
    // The run right after the info frame (junk before the audio): nothing to search, no removal held back.
    std::vector<uint8_t> plain = clean;
    plain.insert(plain.begin() + 417, junk.begin(), junk.end());
    uint32_t flagsBetween = 0, flagsInside = 0, flagsPlain = 0;
    const double msPlain = RepairMs(plain, rounds, flagsPlain);
    const double msBetween = RepairMs(between, rounds, flagsBetween);
    const double msInside = RepairMs(inside, rounds, flagsInside);
    std::printf("repair from memory of %zu bytes with one junk run of 37 bytes:\n"
                "  1. LAME, the run before the first audio frame  %7.2f ms\n"
                "  2. LAME, the run between two frames           %7.2f ms (2/1 = %.2f)\n"
                "  3. LAME, the run inside a frame, %-13s %7.2f ms (3/1 = %.2f)\n",
                clean.size() + junk.size(), msPlain, msBetween, msBetween / msPlain,
                flagsInside & SONGTIME_REPAIRED_JUNK_LOCATED ? "located" : "NOT located", msInside, msInside / msPlain);
    return (flagsInside & SONGTIME_REPAIRED_JUNK_LOCATED) ? 0 : 1;
}
