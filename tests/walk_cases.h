// Streams with the totals a walk must give, shared by the memory and file tests.
#ifndef SONGTIME_TESTS_WALK_CASES_H
#define SONGTIME_TESTS_WALK_CASES_H

#include <string>
#include <vector>

#include "stream_builder.h"
#include "window.h"

namespace songtime::test {

struct WalkCase {
    std::string name;
    Stream stream;
    int32_t ticks;
};

inline std::vector<WalkCase> WalkCases() {
    const auto &f = kL3Frame;  // 417 bytes, 2345 ticks
    constexpr uint32_t kBlock = kReadAheadBytes;
    // Junk before 417-byte frames so that one of them ends at the block end.
    constexpr uint32_t kFrameEndsAtBlockEnd = kBlock % 417;
    static_assert(kFrameEndsAtBlockEnd - 2 > 511 - 417 && kFrameEndsAtBlockEnd < 510,
                  "no header of these streams falls on the last two bytes of a window");
    std::vector<WalkCase> cases = {
        {"empty", Stream(), 0},
        {"id3-marker-in-10-bytes", Stream().Bytes("ID3").Zeros(7), 0},
        {"one-frame", Stream().Frames(f, 1), 2345},
        {"100-frames", Stream().Frames(f, 100), 234500},
        {"100-layer2-frames", Stream().Frames(kL2Frame, 100), 216000},
        {"200-layer1-frames", Stream().Frames(kL1Frame, 200), 144000},
        // Audio begins at offset 2000, beyond the first window.
        {"id3v2-1990-then-100-frames", Stream().Id3v2Header(0x00, 0x00, 0x0F, 0x46).Zeros(1990).Frames(f, 100),
         234500},
        // The declared size runs far past the end of the file.
        {"id3v2-size-past-end", Stream().Id3v2Header(0x7F, 0x7F, 0x7F, 0x7F).Zeros(100).Frames(f, 3), 0},
        // Only the low seven bits of each size byte count: 0x80 0x80 0x81 0x00 is 128.
        {"id3v2-size-top-bits-ignored", Stream().Id3v2Header(0x80, 0x80, 0x81, 0x00).Zeros(128).Frames(f, 2), 4690},
        // A tag that is not at offset 0 is junk to step through.
        {"id3v2-not-at-start", Stream().Frames(f, 1).Id3v2(20).Frames(f, 1), 4690},
        // The bytes inside the ID3v1 block, a header among them, are never decoded.
        {"id3v1-ends-walk",
         Stream().Frames(f, 3).Bytes("TAG").Zeros(40).Bytes({0xFF, 0xFB, 0x90}).Zeros(82), 7035},
        {"ape-tag-ends-walk", Stream().Frames(f, 3).Zeros(100).Bytes("APETAGEX").Zeros(24), 7035},
        {"ape-then-id3v1", Stream().Frames(f, 2).Bytes("APETAGEX").Zeros(24).Id3v1(), 4690},
        // The 128-byte bound is measured in the window: a marker with more
        // than 128 bytes of window data after it is stepped over...
        {"tag-marker-far-from-window-end", Stream().Bytes("TAG").Zeros(200).Frames(f, 2), 4690},
        // ...and one in the last 128 bytes of a full window ends the walk even
        // though frames follow in the file.
        {"tag-marker-near-window-end", Stream().Zeros(400).Bytes("TAG").Zeros(109).Frames(f, 2), 0},
        // Markers are compared with their letter case.
        {"lowercase-tag-is-junk", Stream().Frames(f, 1).Bytes("tag").Zeros(10).Frames(f, 1), 4690},
        // A marker cut off by the end of the data is no marker.
        {"partial-ape-marker-at-end", Stream().Frames(f, 1).Bytes("APETAG"), 2345},
        {"truncated-last-frame-counts", Stream().Frames(f, 3).PartialFrame(f, 100), 9380},
        {"header-alone-counts", Stream().Bytes({0xFF, 0xFB, 0x90}), 2345},
        {"two-header-bytes-at-end", Stream().Frames(f, 1).Bytes({0xFF, 0xFB}), 2345},
        // Free format (bitrate index 0) adds nothing; the walker steps through it.
        {"free-format-frame-skipped",
         Stream().Frames(f, 2).Bytes({0xFF, 0xFB, 0x00, 0x00}).Zeros(400).Frames(f, 2), 9380},
        // A header-like pattern in junk is counted and jumped over.
        {"header-pattern-in-junk", Stream().Zeros(50).Bytes({0xFF, 0xFB, 0x90}).Zeros(414), 2345},
        // A header at window offsets 510 and 511 cannot be decoded there and is
        // not carried into the next window; the walk resumes at the second frame.
        {"frames-after-509-zeros", Stream().Zeros(509).Frames(f, 10), 23450},
        {"frames-after-510-zeros", Stream().Zeros(510).Frames(f, 10), 21105},
        {"frames-after-511-zeros", Stream().Zeros(511).Frames(f, 10), 21105},
        {"frames-after-512-zeros", Stream().Zeros(512).Frames(f, 10), 23450},
        // The same header split across the second and third windows.
        {"frames-after-1022-zeros", Stream().Zeros(1022).Frames(f, 10), 21105},
        // After a tag that ends inside the first window the rest of the window
        // is carried over, so a frame starting at offset 510 is found.
        {"id3v2-ending-at-510", Stream().Id3v2(500).Frames(f, 10), 23450},
        {"id3v2-ending-at-511", Stream().Id3v2(501).Frames(f, 10), 23450},
        {"id3v2-ending-at-512", Stream().Id3v2(502).Frames(f, 10), 23450},
        {"id3v2-ending-at-513", Stream().Id3v2(503).Frames(f, 10), 23450},
        // Window offsets count from where the carried data starts: after a
        // 100-byte tag, audio at file offset 510 sits at window offset 410 and
        // audio at file offset 610 straddles the window end.
        {"id3v2-100-then-410-zeros", Stream().Id3v2(90).Zeros(410).Frames(f, 10), 23450},
        {"id3v2-100-then-510-zeros", Stream().Id3v2(90).Zeros(510).Frames(f, 10), 21105},
        {"mixed-layers",
         Stream().Frames(kL1Frame, 3).Frames(kL2Frame, 2).Frames(f, 2).Frames(kSlowFrame, 1), 3 * 720 + 2 * 2160 + 2 * 2345 + 6480},
        {"text", Stream().Bytes("This is not an MPEG audio file, it is plain text.\n"), 0},
        // Streams around the end of the first read-ahead block: a frame that
        // ends exactly there; a header whose bytes are split 1/2 and 2/1
        // between the first and the second read (but not between windows);
        // junk up to the block end; a leading tag ending inside, at and past
        // the first block, and far beyond it.
        {"frame-ends-at-block-end", Stream().Zeros(kFrameEndsAtBlockEnd).Frames(f, 200), 200 * 2345},
        {"header-split-1-2-across-blocks", Stream().Zeros(kFrameEndsAtBlockEnd - 1).Frames(f, 200), 200 * 2345},
        {"header-split-2-1-across-blocks", Stream().Zeros(kFrameEndsAtBlockEnd - 2).Frames(f, 200), 200 * 2345},
        {"junk-up-to-block-end", Stream().Zeros(kBlock).Frames(f, 10), 23450},
        {"header-at-block-end-lost-in-window", Stream().Zeros(kBlock - 1).Frames(f, 10), 21105},
        {"id3v2-ending-inside-first-block", Stream().Id3v2(kBlock / 3).Frames(f, 100), 234500},
        {"id3v2-ending-at-first-block-end", Stream().Id3v2(kBlock - 10).Frames(f, 100), 234500},
        {"id3v2-ending-one-before-block-end", Stream().Id3v2(kBlock - 11).Frames(f, 100), 234500},
        {"id3v2-ending-past-first-block", Stream().Id3v2(kBlock + 7000).Frames(f, 100), 234500},
        {"ape-tag-after-many-blocks", Stream().Frames(f, 300).Zeros(100).Bytes("APETAGEX").Zeros(24), 703500},
    };
    return cases;
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_WALK_CASES_H
