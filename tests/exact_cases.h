// The exact measure's rule, case by case: streams built in code and what the walk must report for each.
#ifndef SONGTIME_TESTS_EXACT_CASES_H
#define SONGTIME_TESTS_EXACT_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "songtime.h"
#include "stream_builder.h"

namespace songtime::test {

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz with a CRC after the header.
constexpr FrameSpec kCrcFrame{0xFF, 0xFA, 0x90, 417, 2345};
// MPEG-1 Layer III, 160 kbit/s, 44100 Hz.
constexpr FrameSpec kL3Frame160{0xFF, 0xFB, 0xA0, 522, 2349};
// MPEG-2 Layer III, 64 kbit/s, 22050 Hz: 576 samples of 26.12 ms.
constexpr FrameSpec kMpeg2Frame22k{0xFF, 0xF3, 0x80, 208, 2340};
// MPEG-2 Layer III, 64 kbit/s, 24000 Hz.
constexpr FrameSpec kMpeg2Frame24k{0xFF, 0xF3, 0x84, 192, 2160};
constexpr uint8_t kMono = 0xC0;

// `count` free-format frames of MPEG-1 Layer II at 48000 Hz, 600 bytes
// each, or 601 with the padding bit, which `padded` sets on every other frame
// from the first (0) or the second (1) on; -1 pads none.
inline Stream FreeFormatFrames(int count, int padded = -1) {
    Stream s;
    for (int i = 0; i < count; ++i) {
        const bool pad = padded >= 0 && i % 2 == padded;
        s.Frame(0xFF, 0xFD, pad ? 0x06 : 0x04, 0x00, pad ? 601 : 600);
    }
    return s;
}

inline Stream Xing(const Stream::Xing &xing) { return Stream().XingFrame(kL3Frame, xing); }

// MPEG-2 Layer III, 24000 Hz, mono: 24-byte frames of 576 samples at
// 8 kbit/s, and free-format frames of `length` bytes.
inline Stream SmallFrames(int count) {
    Stream s;
    for (int i = 0; i < count; ++i) s.Frame(0xFF, 0xF3, 0x14, 0xC4, 24);
    return s;
}
inline Stream SmallFreeFormatFrames(int count, size_t length) {
    Stream s;
    for (int i = 0; i < count; ++i) s.Frame(0xFF, 0xF3, 0x04, 0xC4, length);
    return s;
}
// The same stream's "Info" frame (24 kbit/s, 72 bytes): frame count 100, a
// LAME extension with delay 0 and padding 0; then MPEG-2.5 frames at 12000 Hz
// (48 bytes, 576 samples).
inline Stream SmallInfoFrame() {
    return Stream().Bytes({0xFF, 0xF3, 0x34, 0xC4}).Zeros(9).Bytes("Info").BigEndian32(1).BigEndian32(100)
        .Bytes("LAME3.100").Zeros(72 - 34);
}
inline Stream SmallFrames12k(int count) {
    Stream s;
    for (int i = 0; i < count; ++i) s.Frame(0xFF, 0xE3, 0x14, 0xC4, 48);
    return s;
}

// A tag body holding three chained Layer I frames: counted if the walk looked inside.
inline Stream FakeFrames() { return Stream().Zeros(7).Frames(kL1Frame, 3).Zeros(5); }

struct Expected {
    int32_t result;
    uint64_t samples;
    uint32_t ms;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t audioFrames;
    uint32_t encoderDelay;
    uint32_t encoderPadding;
    uint32_t flags;
};

struct ExactCase {
    const char *name;
    Stream stream;
    Expected expected;
};

constexpr int32_t kMeasured = SONGTIME_MEASURED;
constexpr int32_t kNoAudio = SONGTIME_NO_AUDIO;

inline std::vector<ExactCase> ExactCases() {
    const FrameSpec f = kL3Frame;
    Stream::Xing lame;
    lame.frameCount = 10;
    lame.padding = 1000;
    Stream::Xing smallPadding = lame;
    smallPadding.padding = 100;
    Stream::Xing cut = lame;
    cut.frameCount = 20;
    Stream::Xing fewer = lame;
    fewer.frameCount = 9;
    Stream::Xing noCount = lame;
    noCount.hasFrameCount = false;
    Stream::Xing lavf = lame;
    lavf.tag = "Info";
    lavf.encoder = "Lavf58.76";
    lavf.delay = 1105;
    lavf.padding = 0;
    Stream::Xing lavc = lavf;
    lavc.encoder = "Lavc58.13";
    Stream::Xing plain = lame;
    plain.encoder.clear();
    Stream::Xing otherEncoder = lame;
    otherEncoder.encoder = "GOGO3.13";
    Stream::Xing afterCrc = lame;
    afterCrc.offset = 38;
    Stream::Xing tooMuch = lame;
    tooMuch.frameCount = 2;
    tooMuch.delay = 2000;
    tooMuch.padding = 2000;
    Stream::Xing mono24k = lame;
    mono24k.offset = 13;  // MPEG-2 mono: 9 bytes of side information
    mono24k.padding = 600;
    mono24k.b3 = kMono;
    Stream::Xing acrossChange = lame;
    acrossChange.frameCount = 12;
    acrossChange.padding = 1500;

    return {
        // --- Samples per frame, rates, channels, layers, versions ---
        {"mpeg1-layer3", Stream().Frames(f, 10), {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, 0}},
        {"mpeg1-layer2", Stream().Frames(kL2Frame, 10), {kMeasured, 11520, 240, 48000, 2, 10, 0, 0, 0}},
        {"mpeg1-layer1", Stream().Frames(kL1Frame, 10), {kMeasured, 3840, 87, 44100, 2, 10, 0, 0, 0}},
        {"mpeg2-layer3", Stream().Frames(kMpeg2Frame24k, 10), {kMeasured, 5760, 240, 24000, 2, 10, 0, 0, 0}},
        {"mpeg25-layer3", Stream().Frames(kSlowFrame, 10), {kMeasured, 5760, 720, 8000, 2, 10, 0, 0, 0}},
        {"mono", Stream().Frames(f, 10, kMono), {kMeasured, 11520, 261, 44100, 1, 10, 0, 0, 0}},
        {"crc-frames", Stream().Frames(kCrcFrame, 10), {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, 0}},

        // --- Sync: two headers in a row ---
        {"empty", Stream(), {kNoAudio, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"lone-frame", Stream().Frames(f, 1), {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_JUNK}},
        {"two-frames", Stream().Frames(f, 2), {kMeasured, 2304, 52, 44100, 2, 2, 0, 0, 0}},
        // A header in junk whose frame is not followed by another header.
        {"lone-header-in-junk", Stream().Zeros(100).Bytes({0xFF, 0xFB, 0x90, 0x00}).Zeros(200).Frames(f, 10),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_JUNK}},
        {"junk-between-frames", Stream().Frames(f, 5).Zeros(100).Frames(f, 5),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_JUNK}},
        {"text", Stream().Bytes("This is not an MPEG audio file, it is plain text.\n"),
         {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_JUNK}},

        // --- Format changes and strays ---
        {"format-change", Stream().Frames(f, 5).Frames(kL2Frame, 5),
         {kMeasured, 11520, 250, 44100, 2, 10, 0, 0, SONGTIME_FLAG_FORMAT_CHANGE}},
        // 156.73 ms + 78.37 ms: 235 truncated once, 234 if each run were truncated.
        {"ms-truncated-once-over-rates", Stream().Frames(f, 6).Frames(kMpeg2Frame22k, 3),
         {kMeasured, 8640, 235, 44100, 2, 9, 0, 0, SONGTIME_FLAG_FORMAT_CHANGE}},
        {"lone-stray-of-another-kind", Stream().Frames(f, 5).Frames(kL2Frame, 1).Frames(f, 5),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_JUNK}},
        // Bitrate, padding, channel mode and CRC may change between frames.
        {"bitrate-padding-mode-crc-change",
         Stream().Frames(f, 2).Frames(kL3Frame160, 2, kMono).Bytes({0xFF, 0xFB, 0x92, 0x40}).Zeros(414).Frames(kCrcFrame, 2),
         {kMeasured, 8064, 182, 44100, 2, 7, 0, 0, 0}},

        // --- Free format ---
        {"free-format", FreeFormatFrames(10), {kMeasured, 11520, 240, 48000, 2, 10, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        {"free-format-padded-from-second", FreeFormatFrames(10, 1),
         {kMeasured, 11520, 240, 48000, 2, 10, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        {"free-format-padded-from-first", FreeFormatFrames(10, 0),
         {kMeasured, 11520, 240, 48000, 2, 10, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        {"free-format-three-frames", FreeFormatFrames(3), {kMeasured, 3456, 72, 48000, 2, 3, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        // Stray free-format headers of the same kind before the stream: each
        // measures a frame that no third header confirms.
        {"free-format-after-strays",
         Stream().Frame(0xFF, 0xFD, 0x04, 0x00, 10).Frame(0xFF, 0xFD, 0x04, 0x00, 690).Append(FreeFormatFrames(10)),
         {kMeasured, 11520, 240, 48000, 2, 10, 0, 0, SONGTIME_FLAG_FREE_FORMAT | SONGTIME_FLAG_JUNK}},
        // The first pair only measures the frame; without a third header there is no stream.
        {"free-format-two-frames", FreeFormatFrames(2), {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_JUNK}},
        // Free format after frames with a bitrate: measured to the next header, not the stream's end.
        {"free-format-inside-stream", SmallFrames(1).Append(SmallFreeFormatFrames(2, 24)),
         {kMeasured, 1728, 72, 24000, 1, 3, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        {"free-format-after-bitrate-frames", SmallFrames(3).Append(SmallFreeFormatFrames(4, 30)).Append(SmallFrames(2)),
         {kMeasured, 5184, 216, 24000, 1, 9, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        // Frames shorter than 24 bytes: 13 (header and side information) is the shortest here.
        {"free-format-21-bytes", SmallFreeFormatFrames(3, 21), {kMeasured, 1728, 72, 24000, 1, 3, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        {"free-format-13-bytes", SmallFreeFormatFrames(3, 13), {kMeasured, 1728, 72, 24000, 1, 3, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},
        // 12 bytes cannot hold the side information: no frame, as for a decoder.
        {"free-format-12-bytes", SmallFreeFormatFrames(6, 12), {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_JUNK}},
        // Layer II frames of 4 bytes: the next header is looked for from the
        // fifth byte, so each measures 8 bytes, as a decoder finds them.
        {"free-format-layer2-4-bytes", Stream().Append([] {
             Stream s;
             for (int i = 0; i < 10; ++i) s.Bytes({0xFF, 0xFD, 0x04, 0x00});
             return s;
         }()),
         {kMeasured, 5760, 120, 48000, 2, 5, 0, 0, SONGTIME_FLAG_FREE_FORMAT}},

        // --- Cut last frame ---
        {"cut-last-frame", Stream().Frames(f, 10).PartialFrame(f, 300),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_CUT_FRAME}},
        {"cut-last-frame-before-id3v1", Stream().Frames(f, 10).PartialFrame(f, 100).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_CUT_FRAME | SONGTIME_FLAG_ID3V1}},
        // The tag overwrote the frame's end, but the file goes on past it: it counts.
        {"frame-runs-into-id3v1", Stream().Frames(f, 9).PartialFrame(f, 300).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V1}},

        // --- Leading and mid-stream ID3v2 ---
        {"two-leading-id3v2", Stream().Id3v2(100).Id3v2(50).Frames(f, 10),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V2}},
        // Without the footer's 10 bytes the walk would start on "3DI" and resync.
        {"id3v24-footer", Stream().Id3v2Of(Stream().Zeros(100), true).Frames(f, 10),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V2}},
        {"fake-frames-inside-picture", Stream().Id3v2Of(Stream().Bytes("APIC").Zeros(20).Frames(kL2Frame, 3)).Frames(f, 10),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V2}},
        {"id3v2-where-next-frame-starts", Stream().Frames(f, 5).Id3v2Of(Stream().Frames(kL2Frame, 3)).Frames(f, 5),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V2}},
        {"id3v2-only", Stream().Id3v2(300), {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_ID3V2}},
        // Any major version is a tag, skipped by its size: the first frame lies inside this one.
        {"id3v2-version-5", Stream().Bytes({'I', 'D', '3', 0x05, 0x00, 0x00, 0, 0, 0, 24}).Append(SmallFrames(3)),
         {kMeasured, 1152, 48, 24000, 1, 2, 0, 0, SONGTIME_FLAG_ID3V2}},
        {"id3v2-version-0-where-next-frame-starts",
         Stream().Append(SmallFrames(2)).Bytes({'I', 'D', '3', 0x00, 0x00, 0x00, 0, 0, 0, 24}).Append(SmallFrames(3)),
         {kMeasured, 2304, 96, 24000, 1, 4, 0, 0, SONGTIME_FLAG_ID3V2}},
        // A version byte of 0xFF is no tag: the frames inside it count.
        {"id3-version-ff-is-no-tag", Stream().Bytes({'I', 'D', '3', 0xFF, 0x00, 0x00, 0, 0, 0, 24}).Append(SmallFrames(3)),
         {kMeasured, 1728, 72, 24000, 1, 3, 0, 0, SONGTIME_FLAG_JUNK}},
        {"id3v2-larger-than-file", Stream().Id3v2Header(0x7F, 0x7F, 0x7F, 0x7F).Frames(f, 10),
         {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_ID3V2}},

        // --- Trailing tags: frames inside them are not looked for ---
        {"id3v1-with-frames-inside", Stream().Frames(f, 10).Bytes("TAG").Append(FakeFrames()).Zeros(125 - 108),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V1}},
        {"tag-plus-and-id3v1", Stream().Frames(f, 10).Bytes("TAG+").Append(FakeFrames()).Zeros(223 - 108).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V1}},
        // A footer-only tag whose items begin with bytes like an APE header.
        {"apev1-footer-only-header-like",
         Stream().Frames(f, 10).ApeTag(Stream().Bytes("APETAGEX").LittleEndian32(2000).Zeros(20).Append(FakeFrames()), 1000, false),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_APE}},
        {"apev2-footer-only", Stream().Frames(f, 10).ApeTag(FakeFrames(), 2000, false),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_APE}},
        // Without the header's 32 bytes they would be junk after the frames.
        {"apev2-header-and-footer", Stream().Frames(f, 10).ApeTag(FakeFrames(), 2000, true),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_APE}},
        {"lyrics3v2-and-id3v1", Stream().Frames(f, 10).Lyrics3v2(Stream().Bytes("LYR00010").Append(FakeFrames())).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_LYRICS3 | SONGTIME_FLAG_ID3V1}},
        {"appended-id3v2", Stream().Frames(f, 10).Id3v2Of(FakeFrames(), true),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V2_TRAILING}},
        {"appended-id3v2-version-7",
         Stream().Frames(f, 10).Bytes({'I', 'D', '3', 7, 0, 0x10, 0, 0, 0, 108}).Append(FakeFrames())
             .Bytes({'3', 'D', 'I', 7, 0, 0x10, 0, 0, 0, 108}),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_ID3V2_TRAILING}},
        {"every-trailing-tag",
         Stream().Frames(f, 10).Id3v2Of(FakeFrames(), true).ApeTag(FakeFrames(), 2000, true).Lyrics3v2(FakeFrames()).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0,
          SONGTIME_FLAG_ID3V2_TRAILING | SONGTIME_FLAG_APE | SONGTIME_FLAG_LYRICS3 | SONGTIME_FLAG_ID3V1}},
        {"id3v1-only", Stream().Id3v1(), {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_ID3V1}},
        // Lyrics3 v1 ends in "LYRICSEND", its size unwritten: only right before
        // an ID3v1 tag, with at most 5100 bytes of lyrics.
        {"lyrics3v1-and-id3v1", Stream().Frames(f, 10).Bytes("LYRICSBEGIN").Append(FakeFrames()).Bytes("LYRICSEND").Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_LYRICS3 | SONGTIME_FLAG_ID3V1}},
        {"lyrics3v1-of-5100-bytes", Stream().Frames(f, 10).Lyrics3v1(std::string(5100, 'a')).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_LYRICS3 | SONGTIME_FLAG_ID3V1}},
        {"lyrics3v1-of-5101-bytes-is-junk", Stream().Frames(f, 10).Lyrics3v1(std::string(5101, 'a')).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_JUNK | SONGTIME_FLAG_ID3V1}},
        {"lyrics3v1-without-id3v1-is-junk", Stream().Frames(f, 10).Lyrics3v1("words"),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_JUNK}},
        {"lyrics3v1-before-ape-is-junk", Stream().Frames(f, 10).Lyrics3v1("words").ApeTag(Stream().Zeros(20), 2000, false).Id3v1(),
         {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_JUNK | SONGTIME_FLAG_APE | SONGTIME_FLAG_ID3V1}},

        // --- A RIFF/WAVE wrapper of MPEG audio: the walk keeps to the data chunk ---
        // Layer III (format 0x55), the data chunk of odd size, its pad byte, a
        // chunk after it that holds frames: none of them counted.
        {"riff-wave-layer3", Stream().RiffWaveHeader(0x55, 5 * 417).Frames(f, 5).Bytes({0}).Chunk("junk", Stream().Frames(f, 3)),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_RIFF_WAVE}},
        {"riff-wave-layer2", Stream().RiffWaveHeader(0x50, 5 * 576).Frames(kL2Frame, 5),
         {kMeasured, 5760, 120, 48000, 2, 5, 0, 0, SONGTIME_FLAG_RIFF_WAVE}},
        {"riff-wave-with-id3v1", Stream().RiffWaveHeader(0x55, 5 * 417).Frames(f, 5).Bytes({0}).Id3v1(),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_RIFF_WAVE | SONGTIME_FLAG_ID3V1}},
        // Sizes that lie: past the end of the file, 0 (left unwritten): the data runs to the end.
        {"riff-wave-data-size-past-end", Stream().RiffWaveHeader(0x55, 0xFFFFFFF0u).Frames(f, 5),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_RIFF_WAVE}},
        {"riff-wave-data-size-0", Stream().RiffWaveHeader(0x55, 0).Frames(f, 5),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_RIFF_WAVE}},
        // The data ends inside the fifth frame, the file goes on: it counts, as a frame running into a tag does.
        {"riff-wave-data-ends-inside-a-frame", Stream().RiffWaveHeader(0x55, 4 * 417 + 200).Frames(f, 5),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_RIFF_WAVE}},
        {"riff-wave-no-frames", Stream().RiffWaveHeader(0x55, 100).Zeros(100),
         {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_RIFF_WAVE | SONGTIME_FLAG_JUNK}},
        // No wrapper of MPEG audio: PCM, a chunk size that leads past the
        // data chunk, a header cut short, a data chunk beyond the first 4 KiB.
        {"riff-wave-pcm-is-junk", Stream().RiffWaveHeader(1, 5 * 417).Frames(f, 5),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_JUNK}},
        {"riff-wave-chunk-size-lies", Stream().Bytes("RIFF").LittleEndian32(0).Bytes("WAVE")
             .Chunk("fmt ", Stream().Bytes({0x55, 0, 2, 0})).Bytes("LIST").LittleEndian32(0x7FFFFFFF)
             .Bytes("data").LittleEndian32(5 * 417).Frames(f, 5),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_JUNK}},
        {"riff-wave-header-cut-short", Stream().Bytes("RIFF").LittleEndian32(100).Bytes("WAVEfmt ").LittleEndian32(16).Bytes({0x55, 0}),
         {kNoAudio, 0, 0, 0, 0, 0, 0, 0, SONGTIME_FLAG_JUNK}},
        {"riff-wave-fmt-cut-short-before-frames", Stream().Bytes("RIFF").LittleEndian32(100).Bytes("WAVEfmt ").LittleEndian32(16)
             .Bytes({0x55, 0}).Frames(f, 5),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_JUNK}},
        {"riff-wave-data-after-4-kib-is-junk", Stream().Bytes("RIFF").LittleEndian32(0).Bytes("WAVE")
             .Chunk("fmt ", Stream().Bytes({0x55, 0, 2, 0})).Chunk("LIST", Stream().Zeros(5000))
             .Bytes("data").LittleEndian32(5 * 417).Frames(f, 5),
         {kMeasured, 5760, 130, 44100, 2, 5, 0, 0, SONGTIME_FLAG_JUNK}},

        // --- The info frame and the trim ---
        {"xing-lame", Xing(lame).Frames(f, 10),
         {kMeasured, 9944, 225, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        {"xing-count-below-frames", Xing(fewer).Frames(f, 10),
         {kMeasured, 9944, 225, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        {"xing-without-count", Xing(noCount).Frames(f, 10),
         {kMeasured, 9944, 225, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        // At least 529 samples come off the end.
        {"xing-lame-small-padding", Xing(smallPadding).Frames(f, 10),
         {kMeasured, 10415, 236, 44100, 2, 10, 576, 100, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        // The file lost its end: the count says 20 frames; the padding went with them.
        {"cut-file-larger-xing-count", Xing(cut).Frames(f, 10),
         {kMeasured, 10415, 236, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        {"cut-file-larger-xing-count-and-cut-frame", Xing(cut).Frames(f, 10).PartialFrame(f, 200),
         {kMeasured, 10415, 236, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME | SONGTIME_FLAG_CUT_FRAME}},
        {"info-lavf", Xing(lavf).Frames(f, 10),
         {kMeasured, 9886, 224, 44100, 2, 10, 1105, 0, SONGTIME_FLAG_INFO | SONGTIME_FLAG_LAME}},
        {"info-lavc", Xing(lavc).Frames(f, 10),
         {kMeasured, 9886, 224, 44100, 2, 10, 1105, 0, SONGTIME_FLAG_INFO | SONGTIME_FLAG_LAME}},
        {"xing-without-extension", Xing(plain).Frames(f, 10), {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_XING}},
        {"xing-other-encoder", Xing(otherEncoder).Frames(f, 10), {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_XING}},
        {"xing-after-crc", Stream().XingFrame(kCrcFrame, afterCrc).Frames(kCrcFrame, 10),
         {kMeasured, 9944, 225, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        {"xing-before-crc-bytes", Stream().XingFrame(kCrcFrame, lame).Frames(kCrcFrame, 10),
         {kMeasured, 9944, 225, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        // Without a CRC the header is looked for right after the side information only.
        {"xing-misplaced-without-crc", Stream().XingFrame(f, afterCrc).Frames(f, 10),
         {kMeasured, 12672, 287, 44100, 2, 11, 0, 0, 0}},
        {"xing-mpeg2-mono", Stream().XingFrame(kMpeg2Frame24k, mono24k).Frames(kMpeg2Frame24k, 10, kMono),
         {kMeasured, 4584, 191, 24000, 1, 10, 576, 600, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        {"xing-after-leading-junk", Stream().Zeros(300).Append(Xing(lame)).Frames(f, 10),
         {kMeasured, 9944, 225, 44100, 2, 10, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME | SONGTIME_FLAG_JUNK}},
        {"delay-and-padding-exceed-stream", Xing(tooMuch).Frames(f, 2),
         {kMeasured, 0, 0, 44100, 2, 2, 2000, 2000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        // One audio frame where the count says ten: 1152 - 576 - 529 samples.
        {"info-frame-and-one-frame", Xing(lame).Frames(f, 1),
         {kMeasured, 47, 1, 44100, 2, 1, 576, 1000, SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME}},
        {"vbri", Stream().VbriFrame(f, 10).Frames(f, 10), {kMeasured, 11520, 261, 44100, 2, 10, 0, 0, SONGTIME_FLAG_VBRI}},
        // The decoder plays [576 + 529, 12672 - 1500 + 529): 10415 samples at
        // 44100 Hz and 181 of the last run's 1152 at 22050 Hz.
        {"end-trim-across-rate-change", Xing(acrossChange).Frames(f, 10).Frames(kMpeg2Frame22k, 2),
         {kMeasured, 10596, 244, 44100, 2, 12, 576, 1500,
          SONGTIME_FLAG_XING | SONGTIME_FLAG_LAME | SONGTIME_FLAG_FORMAT_CHANGE}},
        // The count says 100 frames, so the end is gone: [529, 2304): 623
        // samples at 24000 Hz, then 1152 at 12000 Hz; 26 + 96 ms.
        {"delay-trim-across-rate-change", SmallInfoFrame().Append(SmallFrames(2)).Append(SmallFrames12k(2)),
         {kMeasured, 1775, 121, 24000, 1, 4, 0, 0, SONGTIME_FLAG_INFO | SONGTIME_FLAG_LAME | SONGTIME_FLAG_FORMAT_CHANGE}},
    };
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_EXACT_CASES_H
