// The bulk byte searches, every version this processor runs, against the decoder and a byte-by-byte search, on buffers of every small size.
#include "byte_scan.h"
#include "crc16.h"
#include "x86/byte_scan_impl.h"
#include "x86/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace songtime {
namespace {

constexpr uint8_t kPairA = 'T';
constexpr uint8_t kPairB = 'A';

size_t FrameOneByOne(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 2 < size; ++i) {
        FrameHeader header;
        if (DecodeFrameHeader(data[i], data[i + 1], data[i + 2], header) == HeaderKind::kFrame) return i;
    }
    return size;
}

// The headers DecodeHeaderFields takes (free format included); it reads a
// fourth byte, which does not decide whether the bytes are a header.
size_t HeaderOneByOne(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 2 < size; ++i) {
        const uint8_t four[4] = {data[i], data[i + 1], data[i + 2], 0};
        HeaderFields fields;
        if (DecodeHeaderFields(four, fields)) return i;
    }
    return size;
}

// A free-format MPEG-1 Layer III header at 44.1 kHz, either protection bit
// and either padding or private bit.
constexpr byte_scan::MaskedTriple kTriple{0xFF, 0xFA, 0xFE, 0x00, 0xFC};

size_t TripleOneByOne(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == kTriple.first && (data[i + 1] & kTriple.secondMask) == kTriple.second &&
            (data[i + 2] & kTriple.thirdMask) == kTriple.third) {
            return i;
        }
    }
    return size;
}

size_t PairOneByOne(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == kPairA && data[i + 1] == kPairB) return i;
    }
    return size;
}
size_t NonZeroOneByOne(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) return i;
    }
    return size;
}

// Every header start, in order.
std::vector<uint16_t> HeaderStartsOneByOne(const uint8_t *data, size_t size) {
    std::vector<uint16_t> starts;
    for (size_t i = 0; i < size;) {
        const size_t at = HeaderOneByOne(data + i, size - i);
        if (at >= size - i) break;
        starts.push_back(static_cast<uint16_t>(i + at));
        i += at + 1;
    }
    return starts;
}

struct Search {
    std::string name;
    size_t (*frame)(const uint8_t *, size_t);
    size_t (*header)(const uint8_t *, size_t);
    size_t (*pair)(const uint8_t *, size_t, uint8_t, uint8_t);
    bool (*hasPair)(const uint8_t *, size_t, uint8_t, uint8_t);
    size_t (*triple)(const uint8_t *, size_t, const byte_scan::MaskedTriple &);
    size_t (*nonZero)(const uint8_t *, size_t);
    size_t (*starts)(const uint8_t *, size_t, uint16_t *, size_t);
    ByteScanPath path;  // the path it needs
    bool dispatched;    // through the function pointers, with `path` forced
};

size_t DispatchedFrame(const uint8_t *data, size_t size) { return FindFrameStart(data, size); }
size_t DispatchedHeader(const uint8_t *data, size_t size) { return FindHeaderStart(data, size); }
size_t DispatchedPair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) { return FindBytePair(data, size, a, b); }
bool DispatchedHasPair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) { return HasBytePair(data, size, a, b); }
size_t DispatchedTriple(const uint8_t *data, size_t size, const byte_scan::MaskedTriple &t) {
    return FindMaskedTriple(data, size, t);
}
size_t DispatchedNonZero(const uint8_t *data, size_t size) { return FindNonZeroByte(data, size); }
size_t DispatchedStarts(const uint8_t *data, size_t size, uint16_t *out, size_t max) {
    return FindHeaderStarts(data, size, out, max);
}

// Every version the processor runs, called directly, and the dispatching
// searches with each path forced in turn.
std::vector<Search> Searches() {
    using byte_scan::HeaderSet;
    std::vector<Search> searches = {
        {"portable", byte_scan::FindHeaderStartPortable<HeaderSet::kFrames>,
         byte_scan::FindHeaderStartPortable<HeaderSet::kHeaders>, byte_scan::FindBytePairPortable,
         byte_scan::HasBytePairPortable, byte_scan::FindMaskedTriplePortable, byte_scan::FindNonZeroBytePortable,
         byte_scan::CollectHeaderStarts<byte_scan::FindHeaderStartPortable<HeaderSet::kHeaders>>, ByteScanPath::kPortable,
         false},
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
        {"sse2", byte_scan::FindHeaderStartSse2<HeaderSet::kFrames>, byte_scan::FindHeaderStartSse2<HeaderSet::kHeaders>,
         byte_scan::FindBytePairSse2, byte_scan::HasBytePairSse2, byte_scan::FindMaskedTripleSse2,
         byte_scan::FindNonZeroByteSse2, byte_scan::CollectHeaderStarts<byte_scan::FindHeaderStartSse2<HeaderSet::kHeaders>>,
         ByteScanPath::kSse2, false},
        {"avx2", byte_scan::FindFrameStartAvx2, byte_scan::FindHeaderStartAvx2, byte_scan::FindBytePairAvx2,
         byte_scan::HasBytePairAvx2, byte_scan::FindMaskedTripleAvx2, byte_scan::FindNonZeroByteAvx2,
         byte_scan::FindHeaderStartsAvx2, ByteScanPath::kAvx2, false},
        {"avx512bw", byte_scan::FindFrameStartAvx512, byte_scan::FindHeaderStartAvx512, byte_scan::FindBytePairAvx512,
         byte_scan::HasBytePairAvx512, byte_scan::FindMaskedTripleAvx512, byte_scan::FindNonZeroByteAvx512,
         byte_scan::FindHeaderStartsAvx512, ByteScanPath::kAvx512bw, false},
#endif
    };
    for (int i = 0; i < kByteScanPathCount; ++i) {
        const ByteScanPath path = static_cast<ByteScanPath>(i);
        searches.push_back({std::string("dispatched ") + ByteScanPathName(path), DispatchedFrame, DispatchedHeader,
                            DispatchedPair, DispatchedHasPair, DispatchedTriple, DispatchedNonZero, DispatchedStarts, path, true});
    }
    std::vector<Search> runnable;
    for (const Search &search : searches) {
        if (ByteScanPathSupported(search.path)) runnable.push_back(search);
    }
    return runnable;
}

TEST(ByteScan, ResolverChoosesTheWidestPath) {
    ByteScanPath widest = ByteScanPath::kPortable;
    for (int i = 0; i < kByteScanPathCount; ++i) {
        if (ByteScanPathSupported(static_cast<ByteScanPath>(i))) widest = static_cast<ByteScanPath>(i);
    }
    EXPECT_EQ(SelectedByteScanPath(), widest);
    std::printf("byte scan: %s\n", ByteScanPathName(SelectedByteScanPath()));
}

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
// The features turned off for tests: the byte-search paths and the CRC
// foldings that need them are no longer offered, the CRC gives the same
// answer without them, and turning them back on offers them again.
TEST(CpuFeatures, FeaturesTurnedOffAreNotOffered) {
    const ByteScanPath widest = SelectedByteScanPath();
    const uint32_t wide = kCpuPclmul | kCpuAvx2 | kCpuAvx512bw | kCpuVpclmul;
    DisableCpuFeatures(wide);
    EXPECT_EQ(CpuFeatures() & wide, 0u);
    EXPECT_FALSE(ByteScanPathSupported(ByteScanPath::kAvx2));
    EXPECT_FALSE(UseByteScanPath(ByteScanPath::kAvx512bw));
    EXPECT_FALSE(HasFoldedLameCrc());
    EXPECT_FALSE(HasWideFoldedLameCrc());
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    EXPECT_EQ(LameCrcWideFolded(0, bytes.data(), bytes.size()), LameCrcBytewise(0, bytes.data(), bytes.size()));
    DisableCpuFeatures(0);
    EXPECT_TRUE(ByteScanPathSupported(widest));
    EXPECT_TRUE(UseByteScanPath(widest));
}
#endif

// Every search on `bytes`, from each of the first 17 starts (every alignment
// of a vector or a word), in a heap copy of exactly the searched length so
// that AddressSanitizer sees any read past the end.
void ExpectAllAgree(const std::vector<uint8_t> &bytes, const std::string &what) {
    static const std::vector<Search> searches = Searches();
    const ByteScanPath widest = SelectedByteScanPath();
    for (size_t from = 0; from <= bytes.size() && from <= 16; ++from) {
        const size_t size = bytes.size() - from;
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
        if (size != 0) std::memcpy(copy.get(), bytes.data() + from, size);
        const uint8_t *data = copy.get();
        const size_t wantPair = PairOneByOne(data, size);
        const size_t wantFrame = FrameOneByOne(data, size);
        const size_t wantHeader = HeaderOneByOne(data, size);

        const size_t wantTriple = TripleOneByOne(data, size);
        const size_t wantNonZero = NonZeroOneByOne(data, size);
        const std::vector<uint16_t> wantStarts = HeaderStartsOneByOne(data, size);

        for (const Search &search : searches) {
            if (search.dispatched) UseByteScanPath(search.path);
            const size_t gotFrame = search.frame(data, size);
            const size_t gotHeader = search.header(data, size);
            const size_t gotPair = search.pair(data, size, kPairA, kPairB);
            const bool gotHasPair = search.hasPair(data, size, kPairA, kPairB);
            const size_t gotTriple = search.triple(data, size, kTriple);
            const size_t gotNonZero = search.nonZero(data, size);
            // All starts at once, and the first few only.
            bool startsAgree = true;
            for (const size_t max : {wantStarts.size() + 1, size_t{3}}) {
                std::vector<uint16_t> got(max);
                const size_t count = search.starts(data, size, got.data(), max);
                const size_t want = wantStarts.size() < max ? wantStarts.size() : max;
                got.resize(count);
                if (got != std::vector<uint16_t>(wantStarts.begin(), wantStarts.begin() + static_cast<std::ptrdiff_t>(want))) {
                    startsAgree = false;
                }
            }
            if (gotFrame != wantFrame || gotHeader != wantHeader || gotPair != wantPair ||
                gotHasPair != (wantPair < size) || gotTriple != wantTriple || gotNonZero != wantNonZero || !startsAgree) {
                ADD_FAILURE() << search.name << " on " << what << " from " << from << " (" << size
                              << " bytes): frame " << gotFrame << " want " << wantFrame << ", header " << gotHeader
                              << " want " << wantHeader << ", pair " << gotPair << " want " << wantPair
                              << ", has pair " << gotHasPair << ", triple " << gotTriple << " want " << wantTriple
                              << ", non-zero " << gotNonZero << " want " << wantNonZero
                              << (startsAgree ? "" : ", header starts differ");
                UseByteScanPath(widest);
                return;
            }
        }
    }
    UseByteScanPath(widest);
}

// One pattern at every offset of backgrounds that are almost a match: a
// header, a free-format header, a sync, a near-sync, the byte pair or half
// of it.
TEST(ByteScan, OnePatternAtEveryOffset) {
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> patterns = {
        {"frame", {0xFF, 0xFB, 0x90}},   {"free-format", {0xFF, 0xFB, 0x00}},
        {"sync", {0xFF, 0xE0}},          {"sync-ff-ff", {0xFF, 0xFF}},   {"ff-then-df", {0xFF, 0xDF}},
        {"ff-then-7f", {0xFF, 0x7F}},    {"fe-then-ff", {0xFE, 0xFF}},   {"pair", {kPairA, kPairB}},
        {"first-alone", {kPairA}},       {"pair-reversed", {kPairB, kPairA}}, {"ff-then-pair", {0xFF, kPairA, kPairB}},
        {"ff-alone", {0xFF}},            {"first-then-ff", {kPairA, 0xFF, 0xE0}},
    };
    const std::vector<std::pair<const char *, uint8_t>> backgrounds = {
        {"zeros", 0x00}, {"e0", 0xE0}, {"fe", 0xFE}, {"1f", 0x1F}, {"7f", 0x7F}};
    for (const auto &[patternName, pattern] : patterns) {
        for (const auto &[backgroundName, background] : backgrounds) {
            for (size_t length = 1; length <= 131; length = length < 40 ? length + 1 : length < 64 ? 64 : length == 66 ? 129 : length + 1) {
                for (size_t at = 0; at + pattern.size() <= length; ++at) {
                    std::vector<uint8_t> bytes(length, background);
                    std::copy(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
                    ExpectAllAgree(bytes, std::string(patternName) + " in " + backgroundName + " at " +
                                              std::to_string(at) + " of " + std::to_string(length));
                }
            }
        }
    }
}

// Dense mixes of the bytes that matter: 0xFF before every kind of second
// byte, the pair's two bytes in every order, either at the very end.
TEST(ByteScan, DenseMixes) {
    const uint8_t alphabet[] = {0xFF, 0xFF, 0xE0, 0xDF, 0x1F, 0xFE, 0x00, 0xFB, 0x90, 0xF0, kPairA, kPairA, kPairB, kPairB, 'G'};
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const size_t length = 1 + random() % 300;
        const uint32_t density = 1 + random() % 60;  // one byte in `density` from the alphabet
        std::vector<uint8_t> bytes(length);
        for (uint8_t &byte : bytes) {
            byte = random() % density == 0 ? alphabet[random() % sizeof alphabet] : static_cast<uint8_t>(random() % 0x7F);
        }
        ExpectAllAgree(bytes, "mix " + std::to_string(round));
    }
}

// 0xFF in every second byte, followed by bytes that are just not a sync,
// with one sync, and one header, placed at every offset.
TEST(ByteScan, FfInEverySecondByte) {
    for (size_t length : {2, 17, 33, 64, 65, 66, 130, 200}) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = i % 2 == 0 ? 0xFF : 0xDF;
        ExpectAllAgree(bytes, "ff-df pairs of " + std::to_string(length));
        for (size_t at = 1; at < length; at += 2) {
            std::vector<uint8_t> withSync = bytes;
            withSync[at] = 0xE0;
            ExpectAllAgree(withSync, "ff-df pairs of " + std::to_string(length) + ", sync at " + std::to_string(at - 1));
            if (at + 1 < length) {
                std::vector<uint8_t> withHeader = bytes;
                withHeader[at] = 0xFB;
                withHeader[at + 1] = 0x90;
                ExpectAllAgree(withHeader,
                               "ff-df pairs of " + std::to_string(length) + ", header at " + std::to_string(at - 1));
            }
        }
    }
}

// The frame and header searches against the decoder: a header, and syncs
// that each fail one of the decoder's tests (free format fails only the
// frame search's), in backgrounds long enough for the search to
// change between its sparse and its dense rounds (stretches with and without
// 0xFF), at offsets around every round's and vector's edges.
TEST(ByteScan, FrameStartsAmongSyncsThatDoNotDecode) {
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> triples = {
        {"frame", {0xFF, 0xFB, 0x90}},           {"free-format", {0xFF, 0xFB, 0x00}},
        {"forbidden-bitrate", {0xFF, 0xFB, 0xF0}}, {"reserved-rate", {0xFF, 0xFB, 0x9C}},
        {"reserved-version", {0xFF, 0xEB, 0x90}}, {"reserved-layer", {0xFF, 0xF9, 0x90}},
        {"mpeg25-layer1", {0xFF, 0xE6, 0x18}},   {"ff-ff-ff", {0xFF, 0xFF, 0xFF}},
    };
    // Backgrounds: no 0xFF at all; 0xFF before bytes that are no sync (FF 00
    // as in a JPEG); syncs that never decode (forbidden bitrate); and a
    // stretch of each in turn.
    std::vector<std::pair<const char *, std::vector<uint8_t>>> backgrounds;
    const size_t length = 2600;
    std::vector<uint8_t> zeros(length, 0x00), jpeg(length), syncs(length), mixed(length);
    for (size_t i = 0; i < length; ++i) {
        jpeg[i] = i % 7 == 3 ? 0xFF : i % 7 == 4 ? 0x00 : static_cast<uint8_t>(0x41 + i % 23);
        syncs[i] = i % 5 == 0 ? 0xFF : i % 5 == 1 ? 0xFB : i % 5 == 2 ? 0xF0 : 0x12;
        mixed[i] = (i / 700) % 2 == 0 ? zeros[i] : syncs[i];
    }
    backgrounds = {{"zeros", zeros}, {"ff-00", jpeg}, {"undecodable-syncs", syncs}, {"stretches", mixed}};
    for (const auto &[tripleName, triple] : triples) {
        for (const auto &[backgroundName, background] : backgrounds) {
            for (size_t at = 0; at + 3 <= length; at = at < 300 ? at + 1 : at + 37) {
                std::vector<uint8_t> bytes = background;
                std::copy(triple.begin(), triple.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
                ExpectAllAgree(bytes, std::string(tripleName) + " in " + backgroundName + " at " + std::to_string(at));
            }
        }
    }
}

// Little-endian 16-bit PCM of quiet noise: 0xFF in every high byte of a
// small negative sample, syncs and false headers every few hundred bytes.
TEST(ByteScan, QuietPcmAgainstTheDecoder) {
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bytes(1 + random() % 4000);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const int16_t sample = static_cast<int16_t>(static_cast<int>(random() % 1024) - 512);
            bytes[i] = static_cast<uint8_t>(sample & 0xFF);
            bytes[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
        }
        ExpectAllAgree(bytes, "pcm " + std::to_string(round));
    }
}

}  // namespace
}  // namespace songtime
