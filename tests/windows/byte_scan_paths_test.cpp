// The byte searches on every path this processor runs, against the portable ones, in the 32-bit DLL's build; prints the path the resolver chose.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "byte_scan.h"
#include "exact_walk.h"
#include "memory_walk.h"
#include "songtime.h"

namespace {

using songtime::ByteScanPath;
namespace byte_scan = songtime::byte_scan;

int failures = 0;

// Bytes of every kind the searches must tell apart: zeros, text, random
// bytes, 16-bit PCM, and runs of frame headers and near-headers.
std::vector<std::vector<uint8_t>> Inputs() {
    // The seed is fixed and the numbers come straight from mt19937 with % rather than from a
    // distribution, so each build measures the same inputs and a failing index can be reproduced.
    std::mt19937 random(5);
    std::vector<std::vector<uint8_t>> inputs;
    const uint8_t alphabet[] = {0xFF, 0xFF, 0xE0, 0xFB, 0x90, 0x00, 0xF0, 0x0C, 'T', 'A', 'G', 0xFA, 0x44};
    for (int n = 0; n < 3000; ++n) {
        // The first 2000 inputs hold 0 to 399 bytes, empty ones possible, which stresses short
        // buffers and tails; the last 1000 reach 19999 bytes, so long runs are scanned as well.
        std::vector<uint8_t> bytes(random() % (n < 2000 ? 400 : 20000));
        const int kind = n % 4;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (kind == 0) bytes[i] = static_cast<uint8_t>(random());
            if (kind == 1) bytes[i] = random() % 8 == 0 ? alphabet[random() % sizeof alphabet] : static_cast<uint8_t>('a' + random() % 26);
            if (kind == 2) bytes[i] = i % 2 == 1 ? (random() % 2 ? 0xFF : 0x00) : static_cast<uint8_t>(random());
            if (kind == 3) bytes[i] = alphabet[random() % sizeof alphabet];
        }
        inputs.push_back(bytes);
    }
    return inputs;
}

struct Answers {
    size_t frame, header, pair, triple;
    bool hasPair;
    int32_t ticks;
    SongInfo info;
};

Answers Measure(const std::vector<uint8_t> &bytes) {
    // An empty input is passed as a null pointer with size 0, so each path must cope with that
    // pair too.
    const uint8_t *data = bytes.empty() ? nullptr : bytes.data();
    const byte_scan::MaskedTriple triple{0xFF, 0xFA, 0xFE, 0x00, 0xFC};
    Answers a{};
    a.frame = songtime::FindFrameStart(data, bytes.size());
    a.header = songtime::FindHeaderStart(data, bytes.size());
    a.pair = songtime::FindBytePair(data, bytes.size(), 'T', 'A');
    a.hasPair = songtime::HasBytePair(data, bytes.size(), 'T', 'A');
    a.triple = songtime::FindMaskedTriple(data, bytes.size(), triple);
    a.ticks = songtime::test::WalkReadAhead(data, bytes.size());
    a.info.size = sizeof a.info;
    songtime::MeasureExactMemory(data, bytes.size(), a.info);
    return a;
}

// Offsets, flag and ticks are compared one by one, but the SongInfo is compared as raw bytes. That
// works because Measure starts from a zeroed Answers, so fields the measurement leaves alone
// match.
bool Same(const Answers &a, const Answers &b) {
    return a.frame == b.frame && a.header == b.header && a.pair == b.pair && a.triple == b.triple &&
           a.hasPair == b.hasPair && a.ticks == b.ticks && std::memcmp(&a.info, &b.info, sizeof a.info) == 0;
}

}  // namespace

int main() {
    // Read before the first UseByteScanPath call, so that the last line printed reports the
    // resolver's own choice and not a path forced by the loop.
    const ByteScanPath chosen = songtime::SelectedByteScanPath();
    const std::vector<std::vector<uint8_t>> inputs = Inputs();
    std::vector<Answers> want;
    // The portable answers are gathered once, in input order, and want[n] then serves as the
    // reference for inputs[n] on each path tried below.
    songtime::UseByteScanPath(ByteScanPath::kPortable);
    for (const auto &bytes : inputs) want.push_back(Measure(bytes));
    for (int i = 0; i < songtime::kByteScanPathCount; ++i) {
        const ByteScanPath path = static_cast<ByteScanPath>(i);
        // A path the processor cannot run is reported and passed over without adding to failures,
        // so the test can still pass on older machines.
        if (!songtime::UseByteScanPath(path)) {
            std::printf("skip %s: this processor does not run it\n", songtime::ByteScanPathName(path));
            continue;
        }
        int differ = 0;
        for (size_t n = 0; n < inputs.size(); ++n) differ += Same(Measure(inputs[n]), want[n]) ? 0 : 1;
        std::printf("%s %s: %zu inputs, %d differ from the portable path\n", differ == 0 ? "ok  " : "FAIL",
                    songtime::ByteScanPathName(path), inputs.size(), differ);
        failures += differ;
    }
    std::printf("byte scan chosen by the resolver: %s\n", songtime::ByteScanPathName(chosen));
    return failures == 0 ? 0 : 1;
}
