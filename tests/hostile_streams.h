// Streams made to trip a walker that passes over junk in bulk: dense 0xFF, markers and headers at every edge.
#ifndef SONGTIME_TESTS_HOSTILE_STREAMS_H
#define SONGTIME_TESTS_HOSTILE_STREAMS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stream_builder.h"

namespace songtime::test {

struct NamedStream {
    std::string name;
    Stream stream;
};

// Window geometry as the walker sees it, spelled out here on purpose.
constexpr size_t kHostileWindow = 512;
constexpr size_t kHostileTagBound = 128;

// Places around the ends of the first few windows and of the read-ahead
// blocks the tests use: the 128-byte bound, the last two bytes, the end.
inline std::vector<size_t> EdgeOffsets(size_t limit) {
    std::vector<size_t> offsets;
    for (size_t end = kHostileWindow; end <= limit; end += kHostileWindow) {
        for (size_t back : {kHostileTagBound + 2, kHostileTagBound + 1, kHostileTagBound, kHostileTagBound - 1,
                            size_t{9}, size_t{8}, size_t{7}, size_t{4}, size_t{3}, size_t{2}, size_t{1}}) {
            offsets.push_back(end - back);
        }
        offsets.push_back(end);
        offsets.push_back(end + 1);
    }
    return offsets;
}

inline std::vector<NamedStream> HostileStreams() {
    const FrameSpec &f = kL3Frame;
    std::vector<NamedStream> streams;
    auto add = [&streams](std::string name, Stream stream) { streams.push_back({std::move(name), std::move(stream)}); };
    std::mt19937 random(2024);

    // Junk dense in 0xFF and in bytes with the top three bits set, so that
    // syncs, invalid headers and false frames crowd each other; with and
    // without real frames after it.
    for (int density : {2, 3, 8, 40}) {
        for (size_t length : {600, 3000, 9000}) {
            Stream s;
            for (size_t i = 0; i < length; ++i) {
                const uint32_t r = random() % static_cast<uint32_t>(density);
                s.Bytes({static_cast<uint8_t>(r == 0 ? 0xFF : r == 1 ? 0xE0 | random() % 32 : random() % 256)});
            }
            const std::string name = "ff-dense-1-in-" + std::to_string(density) + "-" + std::to_string(length);
            add(name, s);
            add(name + "-then-frames", Stream(s).Frames(f, 5));
        }
    }

    // 0xFF in every second byte, followed by each byte value in turn: every
    // kind of sync and near-sync, at even and odd offsets.
    for (size_t lead : {0, 1}) {
        Stream s = Stream().Zeros(lead);
        for (int round = 0; round < 12; ++round) {
            for (int b = 0; b < 256; ++b) s.Bytes({0xFF, static_cast<uint8_t>(b)});
        }
        add("ff-every-second-byte-from-" + std::to_string(lead), Stream(s).Frames(f, 3));
    }

    // A marker at every offset near the ends of windows and blocks, after
    // zeros or after frames, with frames after it: the walk ends there only
    // with at most 128 bytes of window data from the marker on.
    for (const char *marker : {"TAG", "APETAGEX"}) {
        for (size_t at : EdgeOffsets(4 * 1024 + kHostileWindow)) {
            add(std::string(marker) + "-after-" + std::to_string(at) + "-zeros",
                Stream().Zeros(at).Bytes(marker).Zeros(200).Frames(f, 3));
        }
        for (size_t at : EdgeOffsets(3 * kHostileWindow)) {
            add(std::string(marker) + "-after-frame-and-" + std::to_string(at) + "-zeros",
                Stream().Frames(f, 1).Zeros(at).Bytes(marker).Zeros(200).Frames(f, 3));
        }
    }
    // Near-markers in the last 128 bytes: the pair the bulk pass looks for
    // without the rest, a marker cut off by the window end, the wrong case.
    for (const char *text : {"TA", "TAX", "APETAGE", "APE", "tag", "TaG", "APETAGEx", "TATAG", "APAPETAGEX"}) {
        for (size_t at : {size_t{400}, size_t{505}, size_t{509}, size_t{510}, 2 * kHostileWindow - 100}) {
            add(std::string("near-marker-") + text + "-at-" + std::to_string(at),
                Stream().Zeros(at).Bytes(text).Zeros(300).Frames(f, 2));
        }
    }

    // Frames right after runs of junk of every length around the first
    // windows' ends, so that headers fall one byte before and after where a
    // bulk pass stops, and on a window's last two bytes.
    for (size_t run = 0; run < 3 * kHostileWindow + 3; run += run % kHostileWindow < 500 ? 37 : 1) {
        add("frames-after-" + std::to_string(run) + "-zeros", Stream().Zeros(run).Frames(f, 4));
    }
    // The same deep inside a run of many windows, where the walker passes
    // over whole windows at once.
    for (size_t windows : {7, 8, 9, 30}) {
        for (size_t into : {0, 1, 2, 300, 383, 384, 385, 505, 508, 509, 510, 511}) {
            add("frames-" + std::to_string(into) + "-into-window-" + std::to_string(windows),
                Stream().Zeros(windows * kHostileWindow + into).Frames(f, 3));
            // A header that is not a frame there, then frames further on.
            add("invalid-header-" + std::to_string(into) + "-into-window-" + std::to_string(windows),
                Stream().Zeros(windows * kHostileWindow + into).Bytes({0xFF, 0xFB, 0xF0}).Zeros(700).Frames(f, 2));
            add("marker-" + std::to_string(into) + "-into-window-" + std::to_string(windows),
                Stream().Zeros(windows * kHostileWindow + into).Bytes("TAG").Zeros(700).Frames(f, 2));
        }
    }
    // After a leading tag the windows start at the tag's end, not at
    // multiples of 512 from the file's start.
    for (uint32_t tag : {90, 501, 777}) {
        for (size_t into : {100, 383, 510}) {
            add("after-id3v2-" + std::to_string(tag) + "-frames-" + std::to_string(into) + "-into-window-9",
                Stream().Id3v2(tag).Zeros(9 * kHostileWindow + into).Frames(f, 3));
            add("after-id3v2-" + std::to_string(tag) + "-marker-" + std::to_string(into) + "-into-window-9",
                Stream().Id3v2(tag).Zeros(9 * kHostileWindow + into).Bytes("APETAGEX").Zeros(600).Frames(f, 2));
        }
    }
    // Long runs of each kind of filler that a bulk pass meets, ending in frames.
    add("long-zeros", Stream().Zeros(70000).Frames(f, 3));
    {
        Stream text;
        while (text.size() < 20000) text.Bytes("The TAble of the APE, TAGs, and Tape.\n");
        add("long-text", Stream(text).Frames(f, 3));
    }
    {
        Stream jpeg;  // 0xFF only before 0x00 or a restart marker
        for (size_t i = 0; jpeg.size() < 20000; ++i) {
            const uint8_t b = static_cast<uint8_t>(random());
            jpeg.Bytes({b});
            if (b == 0xFF) jpeg.Bytes({i % 50 == 0 ? static_cast<uint8_t>(0xD0 + i % 8) : uint8_t{0}});
        }
        add("long-jpeg-like", Stream(jpeg).Frames(f, 3));
    }
    return streams;
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_HOSTILE_STREAMS_H
