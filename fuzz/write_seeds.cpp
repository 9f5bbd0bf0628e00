// Writes the fuzz targets' seed corpus from the test fixtures: write_seeds FOLDER (usually fuzz/corpus).
//
// Every target gets the same seeds in FOLDER/<target>/seed-*; files named
// otherwise (the regression inputs) are left alone. Run it again after
// changing the fixtures, and commit the result.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "check_cases.h"
#include "exact_cases.h"
#include "frame_header.h"
#include "hostile_streams.h"
#include "random_stream.h"
#include "stream_builder.h"
#include "walk_cases.h"

namespace {

using songtime::test::Stream;

// Seeds stay small, so mutations run fast; the worked streams that need a
// large file (a leading tag of a megabyte, junk up to a block boundary) are
// left out: the differential target's small read-ahead blocks put block
// boundaries inside short inputs.
constexpr size_t kMaxSeedBytes = 8 * 1024;
constexpr size_t kMaxCheckSeedBytes = 24 * 1024;

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// `count` frames of one version and layer, cycling through bitrates, sample
// rates and padding; each frame as long as its header says.
Stream FramesOf(int versionBits, int layerBits, int count) {
    static constexpr int kBitrateIndexes[] = {1, 5, 9, 14};
    Stream s;
    for (int i = 0; i < count; ++i) {
        const uint8_t b1 = static_cast<uint8_t>(0xE0 | versionBits << 3 | layerBits << 1 | 1);
        const uint8_t b2 = static_cast<uint8_t>(kBitrateIndexes[i % 4] << 4 | (i % 3) << 2 | (i / 4 % 2) << 1);
        songtime::FrameHeader header;
        if (songtime::DecodeFrameHeader(0xFF, b1, b2, header) != songtime::HeaderKind::kFrame) continue;
        s.Bytes({0xFF, b1, b2, 0x00}).Zeros(static_cast<size_t>(header.frameLength) - 4);
    }
    return s;
}

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    for (const songtime::test::WalkCase &c : songtime::test::WalkCases()) {
        if (c.stream.size() <= kMaxSeedBytes) seeds.push_back({"case-" + c.name, c.stream.bytes()});
    }
    // Version bits 3, 2, 0 (MPEG-1, 2, 2.5); layer bits 3, 2, 1 (Layer I, II, III).
    const struct {
        const char *name;
        int bits;
    } versions[] = {{"mpeg1", 3}, {"mpeg2", 2}, {"mpeg25", 0}}, layers[] = {{"l1", 3}, {"l2", 2}, {"l3", 1}};
    for (const auto &version : versions) {
        for (const auto &layer : layers) {
            const std::string name = std::string(version.name) + "-" + layer.name;
            seeds.push_back({name, FramesOf(version.bits, layer.bits, 8).bytes()});
            // Between a leading ID3v2 tag and a trailing ID3v1 tag.
            Stream tagged = Stream().Id3v2(300);
            const Stream frames = FramesOf(version.bits, layer.bits, 4);
            tagged.bytes().insert(tagged.bytes().end(), frames.bytes().begin(), frames.bytes().end());
            seeds.push_back({name + "-tagged", tagged.Id3v1().bytes()});
        }
    }
    // The exact measure's cases: info frames, free format, every trailing tag.
    for (const songtime::test::ExactCase &c : songtime::test::ExactCases()) {
        if (c.stream.size() <= kMaxSeedBytes) seeds.push_back({std::string("exact-") + c.name, c.stream.bytes()});
    }
    // Streams made to trip a bulk pass over junk: one in sixteen of those that
    // are small enough (the tests run them all).
    const std::vector<songtime::test::NamedStream> hostile = songtime::test::HostileStreams();
    for (size_t i = 0; i < hostile.size(); i += 16) {
        if (hostile[i].stream.size() <= kMaxSeedBytes) seeds.push_back({"hostile-" + hostile[i].name, hostile[i].stream.bytes()});
    }
    // Junk, false syncs, frames of every kind and stray markers.
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        Stream random = songtime::test::RandomStream(seed, 3000);
        if (random.size() <= kMaxSeedBytes) seeds.push_back({"random-" + std::to_string(seed), random.bytes()});
    }
    return seeds;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    static const char *const kTargets[] = {"walk_frames_fuzz", "walk_differential_fuzz", "get_song_time_fuzz",
                                           "exact_walk_fuzz", "get_song_info_fuzz", "check_song_fuzz",
                                           "repair_song_fuzz"};
    const std::vector<Seed> common = Seeds();
    // The check's own cases (every finding) go to its target and the repair's only: most are larger than the others' seeds.
    std::vector<Seed> checkSeeds = common;
    for (const songtime::test::CheckCase &c : songtime::test::CheckCases())
        if (c.bytes.size() <= kMaxCheckSeedBytes) checkSeeds.push_back({"check-" + c.name, c.bytes});
    size_t total = 0;
    for (const char *target : kTargets) {
        const std::vector<Seed> &seeds = std::string(target) == "check_song_fuzz" || std::string(target) == "repair_song_fuzz" ? checkSeeds : common;
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
        std::filesystem::create_directories(dir);
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("seed-", 0) == 0) std::filesystem::remove(entry.path());
        }
        for (const Seed &seed : seeds) {
            const std::string path = (dir / ("seed-" + seed.name)).string();
            std::FILE *out = std::fopen(path.c_str(), "wb");
            if (out == nullptr || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), out) != seed.bytes.size() ||
                std::fclose(out) != 0) {
                std::perror(path.c_str());
                return 1;
            }
            total += seed.bytes.size();
        }
    }
    std::printf("%zu seeds (%zu for the check), %zu bytes in all\n", common.size(), checkSeeds.size(), total);
    return 0;
}
