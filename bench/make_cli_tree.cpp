// Writes a tree of generated MPEG audio files (artist/album/track) for the songtime command's benchmark.
//
//   songtime_cli_make_tree DIR FILES [FRAMES]
//
// Each track is an ID3v2 tag, FRAMES frames on average (half to one and a
// half times as many) of one layer, and an ID3v1 tag; each album also holds a
// cover and a text file that the default search passes by. The same
// arguments always give the same tree. Prints the total ticks of the tracks.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream_builder.h"

namespace {

using songtime::test::FrameSpec;
using songtime::test::Stream;

constexpr int kTracksPerAlbum = 12;
constexpr int kAlbumsPerArtist = 5;

// splitmix64: small, fast, and the same everywhere.
uint64_t NextRandom(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

bool MakeDirectory(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), out);
    return std::fclose(out) == 0 && written == bytes.size();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s DIR FILES [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const long files = std::strtol(argv[2], nullptr, 10);
    const long frames = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 400;
    if (files < 1 || frames < 2) {
        std::fprintf(stderr, "%s: FILES must be at least 1 and FRAMES at least 2\n", argv[0]);
        return 2;
    }
    // Mostly Layer III, as in a real collection; a few of the other layers.
    const FrameSpec kinds[] = {songtime::test::kL3Frame, songtime::test::kL3Frame, songtime::test::kL3Frame,
                               songtime::test::kL3Frame, songtime::test::kL2Frame, songtime::test::kL1Frame};
    uint64_t random = 2024;
    int64_t totalTicks = 0;
    if (!MakeDirectory(root)) {
        std::perror(root.c_str());
        return 1;
    }
    for (long track = 0; track < files; ++track) {
        const long album = track / kTracksPerAlbum;
        const std::string artistDir = root + "/artist-" + std::to_string(album / kAlbumsPerArtist);
        const std::string albumDir = artistDir + "/album-" + std::to_string(album % kAlbumsPerArtist);
        if (track % kTracksPerAlbum == 0) {
            if (!MakeDirectory(artistDir) || !MakeDirectory(albumDir)) {
                std::perror(albumDir.c_str());
                return 1;
            }
            const bool extrasWritten =
                WriteFile(albumDir + "/cover.jpg", Stream().Bytes({0xFF, 0xD8, 0xFF, 0xE0}).Zeros(20000).bytes()) &&
                WriteFile(albumDir + "/notes.txt", Stream().Bytes("recorded live\n").bytes());
            if (!extrasWritten) {
                std::perror(albumDir.c_str());
                return 1;
            }
        }
        const FrameSpec &kind = kinds[NextRandom(&random) % (sizeof kinds / sizeof kinds[0])];
        const int count = static_cast<int>(frames / 2 + static_cast<long>(NextRandom(&random) % static_cast<uint64_t>(frames)));
        const uint32_t tagBytes = 1000 + static_cast<uint32_t>(NextRandom(&random) % 8000);
        char name[32];
        std::snprintf(name, sizeof name, "/%02ld track.mp3", track % kTracksPerAlbum + 1);
        const Stream stream = Stream().Id3v2(tagBytes).Frames(kind, count).Id3v1();
        if (!WriteFile(albumDir + name, stream.bytes())) {
            std::perror((albumDir + name).c_str());
            return 1;
        }
        totalTicks += static_cast<int64_t>(count) * kind.ticks;
    }
    std::printf("%lld\n", static_cast<long long>(totalTicks));
    return 0;
}
