// Streams built byte by byte for the integrity check: every kind of damage at the start, in the middle and at the end, and what the check must report.
#ifndef SONGTIME_TESTS_CHECK_CASES_H
#define SONGTIME_TESTS_CHECK_CASES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crc16.h"
#include "frame_crc.h"
#include "songtime.h"
#include "stream_builder.h"

namespace songtime::test {

// A damage finding: its kind and where it starts; where a case gives them,
// its length, what the file records and what the bytes give (-1: any).
struct ExpectedFinding {
    uint32_t kind;
    uint64_t offset;
    int64_t bytes = -1;
    int64_t expected = -1;
    int64_t found = -1;
};

struct CheckCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<ExpectedFinding> damage;       // every damage finding, in order
    std::vector<uint32_t> information;  // kinds of information that must be among the notes
    bool atStart = false;               // the bytes must begin the file (a container's header)
};

// MPEG-1 Layer III, 128 kbit/s, 48000 Hz: another sample rate.
constexpr FrameSpec kL3FrameAt48k{0xFF, 0xFB, 0x94, 384, 0};
// MPEG-1 Layer III, 160 kbit/s, 44100 Hz: another bitrate (VBR).
constexpr FrameSpec kL3FrameAt160k{0xFF, 0xFB, 0xA0, 522, 0};
// Info frames shorter than 190 bytes: MPEG-1 Layer III at 56 kbit/s, 44100 Hz
// (182 bytes; mono VBR streams begin with it), MPEG-2 at 40 kbit/s, 16000 Hz (180).
constexpr FrameSpec kL3FrameAt56k{0xFF, 0xFB, 0x40, 182, 0};
constexpr FrameSpec kMpeg2FrameAt16k{0xFF, 0xF3, 0x58, 180, 0};
// MPEG-2 Layer III, 64 kbit/s, 22050 Hz.
constexpr FrameSpec kMpeg2FrameAt22k{0xFF, 0xF3, 0x80, 208, 0};
constexpr uint8_t kMonoMode = 0xC0;

// A payload byte that is no part of a header or a tag marker.
inline uint8_t PayloadByte(size_t i) { return static_cast<uint8_t>(0x11 + i * 7 % 0xC0); }

// `count` Layer III frames of `frame` with payload after the side information
// (so that a changed byte changes the music CRC), fourth byte `b3`; with
// `crc`, the protection bit cleared and the CRC filled in.
inline Stream &AudioFrames(Stream &s, const FrameSpec &frame, int count, uint8_t b3 = 0x00, bool crc = false) {
    for (int i = 0; i < count; ++i) {
        const size_t at = s.size();
        s.Bytes({frame.b0, static_cast<uint8_t>(crc ? frame.b1 & 0xFE : frame.b1), frame.b2, b3});
        s.Zeros(static_cast<size_t>(frame.frameLength) - 4);
        auto &b = s.bytes();
        for (size_t k = at + 40; k < s.size(); ++k) b[k] = PayloadByte(k + static_cast<size_t>(i));
        if (crc) {
            const FrameCrc c = CheckFrameCrc(b.data() + at, frame.frameLength);
            b[at + 4] = static_cast<uint8_t>(c.computed >> 8);
            b[at + 5] = static_cast<uint8_t>(c.computed);
        }
    }
    return s;
}

// The two definitions of the LAME extension's tag CRC: LAME's, over the info
// frame up to the CRC field; ffmpeg's muxer's (also in its -c copy remux of a
// LAME file), over the frame's first 190 bytes with the field taken as zeros,
// and zeros past the end of a shorter frame.
enum class TagCrcBy { kLame, kMuxer };

inline uint16_t TagCrcOf(const std::vector<uint8_t> &frame, size_t crcAt, TagCrcBy by) {
    if (by == TagCrcBy::kLame) return LameCrcBytewise(kLameCrcStart, frame.data(), crcAt);
    std::vector<uint8_t> first(190, 0);
    for (size_t i = 0; i < first.size() && i < frame.size(); ++i) first[i] = frame[i];
    first[crcAt] = first[crcAt + 1] = 0;
    return LameCrcBytewise(kLameCrcStart, first.data(), first.size());
}

// Where the tag CRC stands in an info frame that EncoderInfoFrame wrote.
inline size_t TagCrcOffset(const FrameSpec &frame, uint8_t b3) {
    const bool mpeg1 = (frame.b1 >> 3 & 3) == 3;
    const bool mono = b3 >> 6 == 3;
    const size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return 4 + side + 120 + 34;
}

// The info frame an encoder writes before `frames` Layer III frames of
// `frame` (fourth header byte `b3`): Xing with frame count, byte count, table
// of contents and quality right after the side information, then the
// extension of `encoder` with delay, padding, music length, music CRC and the
// tag CRC by `by`. `audio` holds the frames, for the music CRC and length.
// With `filler`, the bytes after the extension are not zero (so that the
// muxer's CRC covers bytes of the frame there).
inline Stream &EncoderInfoFrame(Stream &s, const FrameSpec &frame, uint8_t b3, const std::vector<uint8_t> &audio,
                                uint32_t frames, const std::string &encoder, TagCrcBy by, bool filler) {
    Stream f;
    f.Bytes({frame.b0, frame.b1, frame.b2, b3}).Zeros(TagCrcOffset(frame, b3) - 34 - 120 - 4);
    f.Bytes("Xing").BigEndian32(0x0F).BigEndian32(frames);
    const uint32_t bytes = static_cast<uint32_t>(frame.frameLength + audio.size());
    f.BigEndian32(bytes);
    for (int i = 0; i < 100; ++i) f.Bytes({static_cast<uint8_t>(i * 255 / 100)});
    f.BigEndian32(57);
    f.Bytes(encoder).Zeros(21 - encoder.size()).Bytes({0x24, 0x00, 0x00}).Zeros(4);  // delay 576, padding 0
    f.BigEndian32(bytes);
    const uint16_t music = LameCrc(kLameCrcStart, audio.data(), audio.size());
    f.Bytes({static_cast<uint8_t>(music >> 8), static_cast<uint8_t>(music)});
    const size_t crcAt = f.size();
    f.Zeros(static_cast<size_t>(frame.frameLength) - f.size());
    if (filler)
        for (size_t i = crcAt + 2; i < f.size(); ++i) f.bytes()[i] = PayloadByte(i);
    const uint16_t tag = TagCrcOf(f.bytes(), crcAt, by);
    f.bytes()[crcAt] = static_cast<uint8_t>(tag >> 8);
    f.bytes()[crcAt + 1] = static_cast<uint8_t>(tag);
    return s.Append(f);
}

// The info frame LAME writes before `frames` frames of `frame` (MPEG-1 stereo Layer III).
inline Stream &LameInfoFrame(Stream &s, const FrameSpec &frame, const std::vector<uint8_t> &audio, uint32_t frames) {
    return EncoderInfoFrame(s, frame, 0x00, audio, frames, "LAME3.100", TagCrcBy::kLame, false);
}

inline std::vector<uint8_t> Audio(const FrameSpec &frame, int count, bool crc = false) {
    Stream s;
    AudioFrames(s, frame, count, 0x00, crc);
    return s.bytes();
}

// A LAME-encoded stream: the info frame and `count` frames, as encoders write it.
inline Stream LameStream(int count) {
    const std::vector<uint8_t> audio = Audio(kL3Frame, count);
    Stream s;
    LameInfoFrame(s, kL3Frame, audio, static_cast<uint32_t>(count));
    s.bytes().insert(s.bytes().end(), audio.begin(), audio.end());
    return s;
}

inline Stream Junk(size_t n) {
    Stream s;
    for (size_t i = 0; i < n; ++i) s.Bytes({static_cast<uint8_t>(0x21 + i % 90)});
    return s;
}

inline Stream ApeTagWithHeader() {
    Stream items;
    items.LittleEndian32(5).LittleEndian32(0).Bytes("Title").Bytes({0}).Bytes("hello");
    Stream s;
    return s.ApeTag(items, 2000, true);
}

inline uint64_t L3(int frames) { return static_cast<uint64_t>(frames) * static_cast<uint64_t>(kL3Frame.frameLength); }

// Flips `mask` in byte `at`.
inline std::vector<uint8_t> Flipped(std::vector<uint8_t> bytes, size_t at, uint8_t mask) {
    bytes[at] ^= mask;
    return bytes;
}

inline std::vector<CheckCase> CheckCases() {
    std::vector<CheckCase> cases;
    const auto add = [&cases](std::string name, const Stream &s, std::vector<ExpectedFinding> damage,
                              std::vector<uint32_t> information = {}) {
        cases.push_back({std::move(name), s.bytes(), std::move(damage), std::move(information)});
    };
    const int n = 20;
    const uint64_t L = static_cast<uint64_t>(kL3Frame.frameLength);
    {
        Stream s;
        add("clean", AudioFrames(s, kL3Frame, n), {});
    }
    {
        Stream s;
        AudioFrames(s.Id3v2(300), kL3Frame, 5);
        AudioFrames(s, kL3FrameAt160k, 3);
        AudioFrames(s, kL3Frame, 5).Id3v1();
        add("tags-and-vbr-are-no-damage", s, {},
            {SONGTIME_FINDING_ID3V2_TAG, SONGTIME_FINDING_VARIABLE_BITRATE, SONGTIME_FINDING_ID3V1_TAG});
    }
    {
        Stream s = LameStream(n);
        add("lame-info-frame-is-no-damage", s, {}, {SONGTIME_FINDING_INFO_FRAME});
    }
    {
        Stream s;
        s.Append(Junk(100));
        add("junk-before", AudioFrames(s, kL3Frame, n), {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 0}});
    }
    {
        Stream s;
        s.Zeros(100);
        add("zeros-before", AudioFrames(s, kL3Frame, n), {{SONGTIME_FINDING_ZEROS_BEFORE_AUDIO, 0}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, 10).Append(Junk(100));
        add("junk-between", AudioFrames(s, kL3Frame, 10), {{SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, L3(10)}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, 10).Zeros(100);
        add("zeros-between", AudioFrames(s, kL3Frame, 10), {{SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES, L3(10)}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, n).Append(Junk(100));
        add("junk-after", s, {{SONGTIME_FINDING_JUNK_AFTER_AUDIO, L3(n)}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, n).Zeros(100).Id3v1();
        add("zeros-after-before-id3v1", s, {{SONGTIME_FINDING_ZEROS_AFTER_AUDIO, L3(n)}}, {SONGTIME_FINDING_ID3V1_TAG});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, n).Bytes({0x00, 0x07});
        add("two-junk-bytes-at-the-end", s, {{SONGTIME_FINDING_JUNK_AFTER_AUDIO, L3(n)}});
    }
    // Lost sync: a frame cut to 200 bytes, the next one whole.
    for (const int at : {1, 10, n - 2}) {
        Stream s;
        AudioFrames(s, kL3Frame, at);
        s.PartialFrame(kL3Frame, 200);
        AudioFrames(s, kL3Frame, n - at - 1);
        add("lost-sync-in-frame-" + std::to_string(at), s, {{SONGTIME_FINDING_LOST_SYNC, L3(at)}});
    }
    {
        Stream s;
        s.PartialFrame(kL3Frame, 200);
        AudioFrames(s, kL3Frame, n);
        add("first-frame-cut-short-is-junk", s, {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 0}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, n);
        s.PartialFrame(kL3Frame, 200);
        add("cut-frame", s, {{SONGTIME_FINDING_CUT_FRAME, L3(n)}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, n).Bytes({0xFF, 0xFB});
        add("cut-header", s, {{SONGTIME_FINDING_CUT_FRAME, L3(n)}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, n);
        s.bytes().resize(s.size() - 10);
        s.Id3v1();
        add("last-frame-runs-into-id3v1", s, {{SONGTIME_FINDING_CUT_FRAME, L3(n - 1)}}, {SONGTIME_FINDING_ID3V1_TAG});
    }
    // A last frame cut off by a tag at the end: its bytes are those before the tag.
    {
        Stream lyrics;
        lyrics.Lyrics3v2(Stream().Bytes("LYR00005hello")).Id3v1();
        const std::pair<const char *, Stream> tags[] = {
            {"id3v1", Stream().Id3v1()}, {"ape", ApeTagWithHeader()}, {"lyrics3", lyrics}};
        for (const auto &[tag, bytes] : tags) {
            Stream s;
            AudioFrames(s, kL3Frame, n);
            s.PartialFrame(kL3Frame, 200).Append(bytes);
            add(std::string("frame-cut-off-by-") + tag, s, {{SONGTIME_FINDING_CUT_FRAME, L3(n), 200, static_cast<int64_t>(L), 200}});
        }
    }
    // A frame that lost bytes before the last one: the last frame's bytes
    // after the walk's view of the short one are no junk. The last frame
    // whole before the tags, or itself cut off by them (past the end of the
    // data, or into the tag).
    {
        Stream s;
        AudioFrames(s, kL3Frame, n - 2);
        s.PartialFrame(kL3Frame, 200);
        AudioFrames(s, kL3Frame, 1).Id3v1();
        add("lost-sync-before-the-last-frame", s, {{SONGTIME_FINDING_LOST_SYNC, L3(n - 2), 200, static_cast<int64_t>(L), 200}},
            {SONGTIME_FINDING_ID3V1_TAG});
        const std::pair<const char *, Stream> tags[] = {{"ape", ApeTagWithHeader()}, {"id3v1", Stream().Id3v1()}};
        for (const auto &[tag, bytes] : tags) {
            Stream cut;
            AudioFrames(cut, kL3Frame, n - 2);
            cut.PartialFrame(kL3Frame, 200).PartialFrame(kL3Frame, 300).Append(bytes);
            add(std::string("lost-sync-then-frame-cut-off-by-") + tag, cut,
                {{SONGTIME_FINDING_LOST_SYNC, L3(n - 2), 200, static_cast<int64_t>(L), 200},
                 {SONGTIME_FINDING_CUT_FRAME, L3(n - 2) + 200, 300, static_cast<int64_t>(L), 300}});
        }
    }
    {
        // Two stray bytes, then a frame two bytes short: the walk takes the
        // stream up again at the next frame, two bytes into the short one.
        Stream s;
        AudioFrames(s, kL3Frame, 10).Bytes({0x5A, 0x33});
        Stream cut;
        AudioFrames(cut, kL3Frame, 1);
        cut.bytes().resize(static_cast<size_t>(L) - 2);
        s.Append(cut);
        add("stray-bytes-then-a-frame-cut-short", AudioFrames(s, kL3Frame, 9),
            {{SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, L3(10), 2},
             {SONGTIME_FINDING_LOST_SYNC, L3(10) + 2, static_cast<int64_t>(L) - 2, static_cast<int64_t>(L), static_cast<int64_t>(L) - 2}});
    }
    // Stray bytes before an ID3v2 tag: the bytes are junk, the tag a tag.
    {
        Stream s;
        s.Append(Junk(20)).Id3v2(300);
        add("junk-then-id3v2-before-audio", AudioFrames(s, kL3Frame, n), {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 0, 20}},
            {SONGTIME_FINDING_ID3V2_TAG});
        Stream between;
        AudioFrames(between, kL3Frame, 10).Append(Junk(5)).Id3v2(200);
        add("junk-then-id3v2-in-stream", AudioFrames(between, kL3Frame, 10),
            {{SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, L3(10), 5}, {SONGTIME_FINDING_ID3V2_IN_STREAM, L3(10) + 5, 210}});
    }
    // One frame and nothing else is no stream: a note, no junk.
    {
        Stream s;
        add("lone-frame", AudioFrames(s, kL3Frame, 1), {}, {SONGTIME_FINDING_LONE_FRAME});
        Stream tagged;
        AudioFrames(tagged.Id3v2(100), kL3Frame, 1).Id3v1();
        add("lone-frame-between-tags", tagged, {}, {SONGTIME_FINDING_ID3V2_TAG, SONGTIME_FINDING_LONE_FRAME, SONGTIME_FINDING_ID3V1_TAG});
        Stream info;
        add("lone-info-frame", LameInfoFrame(info, kL3Frame, {}, 0), {}, {SONGTIME_FINDING_INFO_FRAME});
    }
    // Frame CRCs: one bad at the start, in the middle, at the end.
    for (const int at : {0, 10, n - 1}) {
        Stream s;
        AudioFrames(s, kL3Frame, n, 0x00, true);
        add("frame-crc-" + std::to_string(at), s, {{SONGTIME_FINDING_FRAME_CRC, L3(at)}});
        cases.back().bytes = Flipped(s.bytes(), static_cast<size_t>(L3(at)) + 10, 0x01);
    }
    {
        // Two findings in one frame: cut short, and its CRC no longer matches.
        Stream s;
        AudioFrames(s, kL3Frame, 10, 0x00, true);
        Stream cut;
        AudioFrames(cut, kL3Frame, 1, 0x00, true);
        cut.bytes()[12] ^= 0x40;
        cut.bytes().resize(200);
        s.Append(cut);
        AudioFrames(s, kL3Frame, 9, 0x00, true);
        add("lost-sync-and-crc-in-one-frame", s,
            {{SONGTIME_FINDING_FRAME_CRC, L3(10)}, {SONGTIME_FINDING_LOST_SYNC, L3(10)}});
    }
    // The info frame's CRCs and counts.
    {
        Stream s = LameStream(n);
        const size_t audio = static_cast<size_t>(L);
        add("music-crc-start", Stream(), {{SONGTIME_FINDING_MUSIC_CRC, 0}});
        cases.back().bytes = Flipped(s.bytes(), audio + 50, 0x08);
        add("music-crc-middle", Stream(), {{SONGTIME_FINDING_MUSIC_CRC, 0}});
        cases.back().bytes = Flipped(s.bytes(), audio + static_cast<size_t>(L3(10)) + 100, 0x08);
        add("music-crc-end", Stream(), {{SONGTIME_FINDING_MUSIC_CRC, 0}});
        cases.back().bytes = Flipped(s.bytes(), s.size() - 1, 0x08);
        add("tag-crc", Stream(), {{SONGTIME_FINDING_TAG_CRC, 0}});
        cases.back().bytes = Flipped(s.bytes(), 4 + 32 + 16 + 50, 0x01);  // a TOC byte
        add("frame-count-edited", Stream(),
            {{SONGTIME_FINDING_TAG_CRC, 0}, {SONGTIME_FINDING_FRAME_COUNT, 0}});
        cases.back().bytes = Flipped(s.bytes(), 4 + 32 + 8 + 3, 0x01);
        // A frame deleted in the middle: the counts and the music CRC.
        std::vector<uint8_t> deleted = s.bytes();
        deleted.erase(deleted.begin() + static_cast<std::ptrdiff_t>(audio + L3(10)),
                      deleted.begin() + static_cast<std::ptrdiff_t>(audio + L3(11)));
        add("frame-deleted", Stream(),
            {{SONGTIME_FINDING_FRAME_COUNT, 0}, {SONGTIME_FINDING_BYTE_COUNT, 0}, {SONGTIME_FINDING_MUSIC_CRC, 0}});
        cases.back().bytes = deleted;
        std::vector<uint8_t> shortened = s.bytes();
        shortened.resize(shortened.size() - static_cast<size_t>(L3(3)));
        add("cut-at-a-frame-boundary", Stream(),
            {{SONGTIME_FINDING_FRAME_COUNT, 0}, {SONGTIME_FINDING_BYTE_COUNT, 0}, {SONGTIME_FINDING_MUSIC_CRC, 0}});
        cases.back().bytes = shortened;
        Stream second = LameStream(n);
        second.Append(LameStream(5));
        add("second-info-frame", second,
            {{SONGTIME_FINDING_INFO_FRAME_IN_STREAM, L * (n + 1)}, {SONGTIME_FINDING_FRAME_COUNT, 0},
             {SONGTIME_FINDING_BYTE_COUNT, 0}, {SONGTIME_FINDING_MUSIC_CRC, 0}});
        std::vector<uint8_t> b = s.bytes();
        const std::vector<uint8_t> junk = Junk(100).bytes();
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(audio), junk.begin(), junk.end());
        add("junk-after-the-info-frame", Stream(), {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, L}}, {SONGTIME_FINDING_INFO_FRAME});
        cases.back().bytes = b;
    }
    // The tag CRC by both definitions, where they differ: mono, MPEG-2, info
    // frames shorter than the muxer's 190 bytes (zeros after them, not the
    // next frame's header).
    {
        const struct {
            const char *name;
            FrameSpec frame;
            uint8_t b3;
            const char *encoder;
            TagCrcBy by;
        } rows[] = {
            {"tag-crc-lame-mono", kL3Frame, kMonoMode, "LAME3.100", TagCrcBy::kLame},
            {"tag-crc-lame-mpeg2-mono-180-bytes", kMpeg2FrameAt16k, kMonoMode, "LAME3.100", TagCrcBy::kLame},
            {"tag-crc-ffmpeg-mono", kL3Frame, kMonoMode, "Lavf59.27", TagCrcBy::kMuxer},
            {"tag-crc-ffmpeg-remux-of-lame-mpeg2", kMpeg2FrameAt22k, 0x00, "LAME3.100", TagCrcBy::kMuxer},
            {"tag-crc-ffmpeg-mpeg2-mono-180-bytes", kMpeg2FrameAt16k, kMonoMode, "Lavc59.37", TagCrcBy::kMuxer},
            {"tag-crc-ffmpeg-mpeg1-mono-182-bytes", kL3FrameAt56k, kMonoMode, "Lavc59.37", TagCrcBy::kMuxer},
        };
        for (const auto &row : rows) {
            Stream audio;
            AudioFrames(audio, row.frame, n, row.b3);
            Stream s;
            EncoderInfoFrame(s, row.frame, row.b3, audio.bytes(), static_cast<uint32_t>(n), row.encoder, row.by, true).Append(audio);
            add(row.name, s, {}, {SONGTIME_FINDING_INFO_FRAME});
            if (row.by == TagCrcBy::kMuxer && row.frame.frameLength > 190) {
                add(std::string(row.name) + "-edited", Stream(), {{SONGTIME_FINDING_TAG_CRC, 0}});
                cases.back().bytes = Flipped(s.bytes(), TagCrcOffset(row.frame, row.b3) - 50, 0x01);  // a TOC byte
            }
        }
    }
    // Zeros after the leading tags are padding a tagger left outside the
    // tag's size; zeros with junk, or with no frame after them, are not.
    {
        Stream s;
        s.Id3v2(300).Zeros(500);
        add("tag-padding-is-no-damage", AudioFrames(s, kL3Frame, n), {}, {SONGTIME_FINDING_ID3V2_TAG, SONGTIME_FINDING_TAG_PADDING});
        Stream lame;
        lame.Id3v2(300).Id3v2(100).Zeros(417).Append(LameStream(n));
        add("tag-padding-before-the-info-frame", lame, {}, {SONGTIME_FINDING_TAG_PADDING, SONGTIME_FINDING_INFO_FRAME});
        Stream junk;
        junk.Id3v2(300).Zeros(50).Append(Junk(50));
        add("zeros-and-junk-after-the-tag", AudioFrames(junk, kL3Frame, n), {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 310}});
        add("zeros-after-the-tag-and-no-frame", Stream().Id3v2(300).Zeros(500), {{SONGTIME_FINDING_ZEROS_BEFORE_AUDIO, 310}});
    }
    // Lyrics3 v1, "LYRICSBEGIN" to "LYRICSEND", is a tag right before an ID3v1 tag only.
    {
        Stream s;
        AudioFrames(s, kL3Frame, n).Lyrics3v1("words").Id3v1();
        add("lyrics3v1-is-no-damage", s, {}, {SONGTIME_FINDING_LYRICS3_TAG, SONGTIME_FINDING_ID3V1_TAG});
        Stream bare;
        AudioFrames(bare, kL3Frame, n).Lyrics3v1("words");
        add("lyrics3v1-without-id3v1-is-junk", bare, {{SONGTIME_FINDING_JUNK_AFTER_AUDIO, L3(n)}});
    }
    // A RIFF/WAVE wrapper (82 bytes of header here): a note, the walk kept
    // to the data chunk, its pad byte and the chunks after it no junk.
    {
        const uint32_t data = static_cast<uint32_t>(L3(5));  // odd: a pad byte follows
        Stream s;
        s.RiffWaveHeader(0x55, data);
        AudioFrames(s, kL3Frame, 5).Bytes({0}).Chunk("LIST", Stream().Bytes("INFOICMT").LittleEndian32(3).Bytes("abc"));
        add("riff-wave-is-no-damage", s, {}, {SONGTIME_FINDING_RIFF_WAVE});
        cases.back().atStart = true;
        Stream past;
        past.RiffWaveHeader(0x55, 0xFFFFFFF0u);
        add("riff-wave-data-size-past-end", AudioFrames(past, kL3Frame, 5), {}, {SONGTIME_FINDING_RIFF_WAVE});
        cases.back().atStart = true;
        Stream cut;
        cut.RiffWaveHeader(0x55, data - 200);
        add("riff-wave-data-ends-inside-a-frame", AudioFrames(cut, kL3Frame, 5), {{SONGTIME_FINDING_CUT_FRAME, 82 + L3(4)}},
            {SONGTIME_FINDING_RIFF_WAVE});
        cases.back().atStart = true;
        Stream pcm;
        pcm.RiffWaveHeader(1, data);
        add("riff-wave-of-pcm-is-junk", AudioFrames(pcm, kL3Frame, 5), {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 0}});
    }
    // Tags in the stream and before it.
    {
        Stream s;
        AudioFrames(s, kL3Frame, 10).Id3v2(200);
        add("id3v2-in-stream", AudioFrames(s, kL3Frame, 10), {{SONGTIME_FINDING_ID3V2_IN_STREAM, L3(10)}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, n).Id3v2(300).Id3v1();
        add("id3v2-appended-without-footer-is-no-damage", s, {}, {SONGTIME_FINDING_ID3V2_TAG_AT_END, SONGTIME_FINDING_ID3V1_TAG});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, 10).Id3v1();
        add("id3v1-in-stream", AudioFrames(s, kL3Frame, 10), {{SONGTIME_FINDING_ID3V1_IN_STREAM, L3(10)}});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, 10).Append(ApeTagWithHeader());
        add("ape-in-stream", AudioFrames(s, kL3Frame, 10), {{SONGTIME_FINDING_APE_IN_STREAM, L3(10)}});
    }
    {
        Stream items;
        items.LittleEndian32(5).LittleEndian32(0).Bytes("Title").Bytes({0}).Bytes("hello");
        Stream s;
        AudioFrames(s, kL3Frame, 10).ApeTag(items, 2000, false);
        add("ape-footer-only-in-stream", AudioFrames(s, kL3Frame, 10), {{SONGTIME_FINDING_APE_IN_STREAM, L3(10)}});
    }
    {
        Stream s;
        s.Append(ApeTagWithHeader());
        add("ape-before-audio", AudioFrames(s, kL3Frame, n), {{SONGTIME_FINDING_APE_BEFORE_AUDIO, 0}});
    }
    {
        Stream s;
        s.Id3v2Header(0x00, 0x7F, 0x7F, 0x7F);
        add("id3v2-past-end", AudioFrames(s, kL3Frame, n), {{SONGTIME_FINDING_ID3V2_PAST_END, 0}});
    }
    // Splices: a change of sample rate, version or layer is damage (the
    // version and the layer changed here with the sample rate's index kept).
    {
        const struct {
            const char *name;
            FrameSpec first, then;
        } rows[] = {
            {"sample-rate-change", kL3Frame, kL3FrameAt48k},
            {"version-change", kL3Frame, kMpeg2FrameAt22k},
            {"layer-change", kL3FrameAt48k, kL2Frame},
        };
        for (const auto &row : rows) {
            Stream s;
            AudioFrames(s, row.first, 10);
            add(row.name, AudioFrames(s, row.then, 10), {{SONGTIME_FINDING_FORMAT_CHANGE, uint64_t{10} * row.first.frameLength}});
        }
    }
    // A change of channel mode is a note: mono, dual channel, stereo, joint
    // stereo and back to mono, as in a conformance stream of every mode.
    {
        Stream s;
        AudioFrames(s, kL3Frame, 10);
        add("mono-after-stereo-is-no-damage", AudioFrames(s, kL3Frame, 10, kMonoMode), {}, {SONGTIME_FINDING_CHANNEL_MODE_CHANGE});
        Stream every;
        for (const uint8_t mode : {kMonoMode, uint8_t{0x80}, uint8_t{0x00}, uint8_t{0x40}, kMonoMode}) AudioFrames(every, kL3Frame, 10, mode);
        add("every-channel-mode-in-turn-is-no-damage", every, {}, {SONGTIME_FINDING_CHANNEL_MODE_CHANGE});
    }
    {
        Stream s;
        AudioFrames(s, kL3Frame, 10, 0x40);
        add("joint-stereo-and-stereo-is-no-splice", AudioFrames(s, kL3Frame, 10, 0x00), {});
    }
    return cases;
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_CHECK_CASES_H
