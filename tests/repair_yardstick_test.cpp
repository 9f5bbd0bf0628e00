// The repair against a decoder: encoder output damaged in each way that keeps frames whole or destroys
// whole frames, repaired, then decoded by libmpg123 (gapless) beside the clean original. The repaired
// file must play the clean original's samples less exactly those of the frames the damage destroyed,
// by the exact measure and by the decoder's count, and its PCM must be the original's, sample for
// sample, outside the samples a destroyed frame's neighbours decode differently.
//
// Where the neighbours differ, and why (in samples of the decoder's output before the gapless trim;
// the first frame after a gap is frame a of the repaired stream, spf samples a frame):
// - Before the gap nothing differs: a decoder is causal, frame a - 1 decodes from the same bytes and the
//   same state in both files.
// - Layers I and II keep no bytes across frames; the polyphase synthesis keeps the last 16 blocks of
//   32 subband samples (its 512-tap window), so the first 15 blocks after the gap, 480 samples, mix the
//   new neighbour's subband samples with the old one's: [a * spf, a * spf + 480).
// - Layer III: a frame's main data starts main_data_begin bytes (9 bits in MPEG-1, up to 511; 8 bits in
//   MPEG-2 and 2.5, up to 255) before its own side information ends, in the bytes of the frames before
//   it. Frame j >= a reads bytes from before the gap when its main data starts before frame a's main
//   data area; such frames decode from the wrong bytes. Let J be the last of them (a - 1 when there is
//   none). Frame J + 1's first granule is decoded right but overlap-added with the wrong half of the
//   granule before it (the IMDCT overlap: one granule, 576 samples), and the synthesis then carries the
//   wrong subband samples 15 blocks further (480 samples): [a * spf, (J + 1) * spf + 576 + 480).
// - After the span, the frames decode from the same bytes and the same state as in the original, but
//   for one thing: the synthesis keeps its 16 blocks in a ring whose place moves a block at a time, and
//   a destroyed frame moves it by its blocks (12 in Layer I, 36 in Layer II and MPEG-1 Layer III, 18 in
//   MPEG-2 and 2.5 Layer III). Unless that is a multiple of 16, the same products add up in another
//   order, and a float decoder (every libmpg123 decoder here: AVX, x86-64, generic) then rounds a
//   sample differently now and then: by 1 at most. Where the ring stands as in the original, the
//   samples must be identical.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check_cases.h"
#include "frame_header.h"
#include "info_frame.h"
#include "repair_check.h"
#include "songtime.h"
#include "stream_builder.h"
#include "temp_dir.h"
#include "wav_file.h"

namespace songtime {
namespace {

using test::Repaired;

// ---- The clean sources, encoded here ----

enum class Encoder { kLame, kTwolame, kFfmpeg, kFfmpegCopyOfLame };

struct Source {
    const char *name;
    uint32_t rate;
    uint16_t channels;
    Encoder encoder;
    const char *options;    // the encoder's (for a copy: lame's)
    const char *extension;  // of the file written
};

const std::vector<Source> &Sources() {
    static const std::vector<Source> sources = {
        {"lame-cbr-128", 44100, 2, Encoder::kLame, "--resample 44.1 -b 128", ".mp3"},
        {"lame-vbr-v2", 44100, 2, Encoder::kLame, "--resample 44.1 -V 2", ".mp3"},
        {"lame-mono-32k", 32000, 1, Encoder::kLame, "--resample 32 -m m -b 56", ".mp3"},
        {"lame-crc-vbr-48k", 48000, 2, Encoder::kLame, "--resample 48 -p -V 4", ".mp3"},
        {"lame-tagged", 44100, 2, Encoder::kLame, "--resample 44.1 -b 160 --add-id3v2 --tt Title --ta Artist", ".mp3"},
        {"lame-mpeg2-22k-vbr", 22050, 2, Encoder::kLame, "--resample 22.05 -V 5", ".mp3"},
        {"lame-mpeg2-16k-mono", 16000, 1, Encoder::kLame, "--resample 16 -m m -b 32", ".mp3"},
        {"lame-mpeg25-8k-mono", 8000, 1, Encoder::kLame, "--resample 8 -m m -b 16", ".mp3"},
        {"lame-mpeg25-11k-vbr", 11025, 2, Encoder::kLame, "--resample 11.025 -V 6", ".mp3"},
        {"lame-no-info-frame", 44100, 2, Encoder::kLame, "--resample 44.1 -t -b 128", ".mp3"},
        {"twolame-48k", 48000, 2, Encoder::kTwolame, "-b 192", ".mp2"},
        {"twolame-32k-mono", 32000, 1, Encoder::kTwolame, "-m m -b 96", ".mp2"},
        {"twolame-vbr-44k", 44100, 2, Encoder::kTwolame, "-V 5", ".mp2"},
        {"twolame-mpeg2-24k", 24000, 2, Encoder::kTwolame, "-b 96", ".mp2"},
        {"ffmpeg-libmp3lame-cbr", 44100, 2, Encoder::kFfmpeg, "-c:a libmp3lame -b:a 128k", ".mp3"},
        {"ffmpeg-libmp3lame-vbr-22k-mono", 22050, 1, Encoder::kFfmpeg, "-c:a libmp3lame -q:a 4", ".mp3"},
        {"ffmpeg-mp2-48k", 48000, 2, Encoder::kFfmpeg, "-c:a mp2 -b:a 192k", ".mp2"},
        {"ffmpeg-copy-of-lame-vbr", 44100, 2, Encoder::kFfmpegCopyOfLame, "--resample 44.1 -V 3", ".mp3"},
    };
    return sources;
}

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

// Encodes the source's signal into `out`; "" on success, else why not (an encoder missing, or an
// ffmpeg without that codec: the source is skipped).
std::string Encode(const Source &source, const test::TempDir &dir, const std::string &out, uint32_t frames) {
    const std::string lame = SONGTIME_LAME, twolame = SONGTIME_TWOLAME, ffmpeg = SONGTIME_FFMPEG;
    const std::string wav = dir.Write(std::string(source.name) + ".wav", test::Wav(source.rate, source.channels, frames));
    const std::string ffmpegQuiet = " -nostdin -loglevel error -y -i ";
    std::string command;
    switch (source.encoder) {
        case Encoder::kLame:
            if (lame.empty()) return "lame is not installed";
            command = Quoted(lame) + " --quiet " + source.options + " " + Quoted(wav) + " " + Quoted(out);
            break;
        case Encoder::kTwolame:
            if (twolame.empty()) return "twolame is not installed";
            command = Quoted(twolame) + " --quiet " + source.options + " " + Quoted(wav) + " " + Quoted(out);
            break;
        case Encoder::kFfmpeg:
            if (ffmpeg.empty()) return "ffmpeg is not installed";
            command = Quoted(ffmpeg) + ffmpegQuiet + Quoted(wav) + " " + source.options + " " + Quoted(out);
            if (std::system(command.c_str()) != 0) return "ffmpeg cannot encode with " + std::string(source.options);
            return "";
        case Encoder::kFfmpegCopyOfLame: {
            if (lame.empty() || ffmpeg.empty()) return "lame or ffmpeg is not installed";
            const std::string first = out + "-lame.mp3";
            command = Quoted(lame) + " --quiet " + source.options + " " + Quoted(wav) + " " + Quoted(first) + " && " +
                      Quoted(ffmpeg) + ffmpegQuiet + Quoted(first) + " -c copy " + Quoted(out);
            break;
        }
    }
    if (std::system(command.c_str()) != 0) return "failed: " + command;
    return "";
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SongInfo Measure(const std::vector<uint8_t> &bytes) {
    SongInfo info{};
    info.size = sizeof info;
    GetSongInfoFromMemory(bytes.data(), bytes.size(), &info);
    return info;
}

// ---- Where a clean file's parts are, found by walking its headers ----

struct Frame {
    uint64_t offset;
    uint64_t length;
};

struct Layout {
    SongInfo info{};
    HeaderFields header{};          // of the first audio frame
    uint64_t lead = 0;              // where the first frame (the info frame, if any) starts: after the leading tags
    bool infoFrame = false;         // a Xing/Info frame before the audio
    Frame info_{0, 0};              // the info frame
    uint64_t xing = 0;              // the offset of its "Xing"/"Info" tag
    uint32_t xingFlags = 0;
    uint64_t extension = 0;         // of its LAME-style extension; 0 without one
    std::vector<Frame> frames;      // the audio frames, back to back
    uint64_t tail = 0;              // where the last frame ends: the trailing tags follow
    bool lame() const { return (info.flags & SONGTIME_FLAG_LAME) != 0; }
    bool countsFrames() const { return infoFrame && (xingFlags & info_format::kXingHasFrames) != 0; }
    uint64_t FieldAt(uint32_t flag) const {  // a Xing field's offset (the flag must be set)
        uint64_t at = xing + info_format::kTagBytes + info_format::kXingFlagsBytes;
        if (flag == info_format::kXingHasFrames) return at;
        if (xingFlags & info_format::kXingHasFrames) at += info_format::kXingFieldBytes;
        return at;  // the byte count
    }
};

// The leading ID3v2 tags' end: each "ID3" header's size (seven bits a byte) and a v2.4 footer.
uint64_t LeadingTagsEnd(const std::vector<uint8_t> &bytes) {
    uint64_t at = 0;
    while (at + 10 <= bytes.size() && std::memcmp(bytes.data() + at, "ID3", 3) == 0) {
        const uint8_t *p = bytes.data() + at;
        const uint64_t size = uint64_t{p[6]} << 21 | uint64_t{p[7]} << 14 | uint64_t{p[8]} << 7 | p[9];
        at += 10 + size + ((p[5] & 0x10) ? 10 : 0);
    }
    return at;
}

// "" and the layout, or what is not as a clean encode must be.
std::string FindLayout(const std::vector<uint8_t> &bytes, Layout &l) {
    l.info = Measure(bytes);
    if (l.info.audioFrames < 2) return "no audio frames";
    l.lead = LeadingTagsEnd(bytes);
    l.infoFrame = (l.info.flags & (SONGTIME_FLAG_XING | SONGTIME_FLAG_INFO)) != 0;
    if (l.infoFrame) {
        HeaderFields h;
        if (!DecodeHeaderFields(bytes.data() + l.lead, h)) return "no info frame after the leading tags";
        l.info_ = {l.lead, static_cast<uint64_t>(h.frameLength)};
        for (uint64_t at = l.lead + kHeaderBytes; at + 8 < l.lead + 64 && !l.xing; ++at)
            if (IsXingTag(bytes.data() + at)) l.xing = at;
        if (!l.xing) return "no Xing or Info tag in the info frame";
        l.xingFlags = BigEndian32(bytes.data() + l.xing + info_format::kTagBytes);
        if (l.lame()) {
            uint64_t at = l.xing + info_format::kTagBytes + info_format::kXingFlagsBytes;
            if (l.xingFlags & info_format::kXingHasFrames) at += info_format::kXingFieldBytes;
            if (l.xingFlags & info_format::kXingHasBytes) at += info_format::kXingFieldBytes;
            if (l.xingFlags & info_format::kXingHasToc) at += info_format::kXingTocBytes;
            if (l.xingFlags & info_format::kXingHasQuality) at += info_format::kXingFieldBytes;
            l.extension = at;
        }
    }
    if (l.lead + l.info_.length != l.info.firstFrameOffset) return "the first audio frame is not after the info frame";
    const auto frames = test::ChainedFrames(bytes, l.info);
    if (frames.size() != l.info.audioFrames) return "the audio frames are not back to back";
    for (const auto &[at, length] : frames) l.frames.push_back({at, static_cast<uint64_t>(length)});
    DecodeHeaderFields(bytes.data() + l.frames[0].offset, l.header);
    l.tail = l.frames.back().offset + l.frames.back().length;
    return "";
}

// ---- The damage, built at frame boundaries ----

// How the stream's end fares: kept (the last frame intact), cut (the last frame cut short, or the file
// cut inside a frame: the end is known lost), or unknown (frames missing without a trace: the info
// frame's count is higher than the frames found, and the repair takes the end as lost).
enum class End { kKept, kCut, kUnknown };

struct Damaged {
    std::vector<uint8_t> bytes;
    std::set<size_t> destroyed;  // clean audio frame numbers
    End end = End::kKept;
    bool traceless = false;      // only frames gone without a trace: no damage without the info frame's count
    bool harmless = false;       // no damage at all
};

// An edit of the clean bytes: `erase` bytes at `at` replaced by `insert`.
struct Edit {
    uint64_t at;
    uint64_t erase;
    std::vector<uint8_t> insert;
};

std::vector<uint8_t> Edited(const std::vector<uint8_t> &clean, std::vector<Edit> edits) {
    std::vector<uint8_t> out = clean;
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.at > b.at; });
    for (const Edit &e : edits) {
        const auto at = out.begin() + static_cast<std::ptrdiff_t>(e.at);
        out.erase(at, at + static_cast<std::ptrdiff_t>(e.erase));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(e.at), e.insert.begin(), e.insert.end());
    }
    return out;
}

std::vector<uint8_t> Run(size_t n, uint8_t byte) { return std::vector<uint8_t>(n, byte); }

// Bytes of a pseudo-random generator: junk with every byte value.
std::vector<uint8_t> RandomJunk(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (uint8_t &b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

std::vector<uint8_t> TextJunk(size_t n) { return test::Junk(n).bytes(); }

// A second file's ID3v2 tag (a title frame and padding), ID3v1 tag and APE tag.
std::vector<uint8_t> SplicedId3v2() {
    const std::string title = "Second file";
    test::Stream body;
    body.Bytes("TIT2").BigEndian32(static_cast<uint32_t>(title.size() + 1)).Bytes({0, 0, 0}).Bytes(title).Zeros(200);
    return test::Stream().Id3v2Of(body).bytes();
}
std::vector<uint8_t> SplicedId3v1() {
    std::vector<uint8_t> tag = test::Stream().Bytes("TAG").Bytes("Second file").bytes();
    tag.resize(128, 0);
    return tag;
}

std::vector<uint8_t> BigEndian32Bytes(uint32_t v) { return test::Stream().BigEndian32(v).bytes(); }

// Frame k's first half only: the next frame's header follows (a frame cut short, lost sync).
Edit CutShort(const Layout &l, size_t k) {
    const Frame &f = l.frames[k];
    return {f.offset + f.length / 2, f.length - f.length / 2, {}};
}
Edit Delete(const Layout &l, size_t k) { return {l.frames[k].offset, l.frames[k].length, {}}; }
Edit InsertAfter(const Layout &l, size_t k, std::vector<uint8_t> bytes) { return {l.frames[k].offset + l.frames[k].length, 0, std::move(bytes)}; }

// A Xing field rewritten to f(old).
Edit EditField(const std::vector<uint8_t> &clean, uint64_t at, const std::function<uint32_t(uint32_t)> &f) {
    return {at, 4, BigEndian32Bytes(f(BigEndian32(clean.data() + at)))};
}

struct Damage {
    const char *name;
    // The damaged file, or nothing where the damage does not apply to this file.
    std::function<std::optional<Damaged>(const std::vector<uint8_t> &clean, const Layout &l)> make;
};

std::optional<Damaged> With(const std::vector<uint8_t> &clean, std::vector<Edit> edits, std::set<size_t> destroyed = {},
                            End end = End::kKept, bool traceless = false) {
    return Damaged{Edited(clean, std::move(edits)), std::move(destroyed), end, traceless};
}

const std::vector<Damage> &Damages() {
    using Clean = const std::vector<uint8_t> &;
    static const std::vector<Damage> damages = {
        // Runs of junk, zeros and 0xFF bytes before, between and after the frames: no frame lost.
        {"junk-before", [](Clean c, const Layout &l) { return With(c, {{l.lead, 0, RandomJunk(500, 1)}}); }},
        // (After a leading ID3v2 tag, zeros are a tagger's padding: no damage, nothing to repair.)
        {"zeros-before",
         [](Clean c, const Layout &l) {
             std::optional<Damaged> d = With(c, {{l.lead, 0, Run(700, 0x00)}});
             d->harmless = l.lead > 0;
             return d;
         }},
        {"ff-before", [](Clean c, const Layout &l) { return With(c, {{l.lead, 0, Run(64, 0xFF)}}); }},
        {"junk-after-info-frame",
         [](Clean c, const Layout &l) -> std::optional<Damaged> {
             if (!l.infoFrame) return std::nullopt;
             return With(c, {{l.info_.offset + l.info_.length, 0, TextJunk(300)}});
         }},
        {"junk-between", [](Clean c, const Layout &l) { return With(c, {InsertAfter(l, 10, RandomJunk(417, 2))}); }},
        {"text-between", [](Clean c, const Layout &l) { return With(c, {InsertAfter(l, 12, TextJunk(250))}); }},
        {"zeros-between", [](Clean c, const Layout &l) { return With(c, {InsertAfter(l, 20, Run(1000, 0x00))}); }},
        {"ff-between", [](Clean c, const Layout &l) { return With(c, {InsertAfter(l, 15, Run(300, 0xFF))}); }},
        // (Two runs with one frame between them: see DISABLED_AnIntactFrameBetweenTwoJunkRunsIsKept.)
        {"runs-between-many",
         [](Clean c, const Layout &l) {
             return With(c, {InsertAfter(l, 5, Run(3, 0x00)), InsertAfter(l, 8, TextJunk(1)), InsertAfter(l, 17, RandomJunk(2000, 3)),
                             InsertAfter(l, 30, Run(129, 0xFF))});
         }},
        {"junk-after", [](Clean c, const Layout &l) { return With(c, {{l.tail, 0, RandomJunk(333, 4)}}); }},
        {"zeros-after", [](Clean c, const Layout &l) { return With(c, {{l.tail, 0, Run(2000, 0x00)}}); }},
        {"ff-after", [](Clean c, const Layout &l) { return With(c, {{l.tail, 0, Run(100, 0xFF)}}); }},
        // Tags of another file spliced in between frames, and a second info frame.
        {"id3v2-in-stream", [](Clean c, const Layout &l) { return With(c, {InsertAfter(l, 10, SplicedId3v2())}); }},
        {"id3v1-in-stream", [](Clean c, const Layout &l) { return With(c, {InsertAfter(l, 12, SplicedId3v1())}); }},
        {"ape-in-stream", [](Clean c, const Layout &l) { return With(c, {InsertAfter(l, 14, test::ApeTagWithHeader().bytes())}); }},
        // The file's own info frame repeated inside the stream, byte for byte: removed, and the encode
        // goes on (no second encode joined on): its count, music CRC and end padding stand.
        {"info-frame-repeated",
         [](Clean c, const Layout &l) -> std::optional<Damaged> {
             if (!l.infoFrame) return std::nullopt;
             const auto info = c.begin() + static_cast<std::ptrdiff_t>(l.info_.offset);
             return With(c, {InsertAfter(l, 10, std::vector<uint8_t>(info, info + static_cast<std::ptrdiff_t>(l.info_.length)))});
         }},
        // The info frame's counts and the LAME music length edited: no frame lost. A frame count
        // raised looks like frames gone without a trace: the end is taken as lost.
        {"frame-count-raised",
         [](Clean c, const Layout &l) -> std::optional<Damaged> {
             if (!l.countsFrames()) return std::nullopt;
             return With(c, {EditField(c, l.FieldAt(info_format::kXingHasFrames), [](uint32_t v) { return v + 7; })}, {}, End::kUnknown);
         }},
        {"frame-count-lowered",
         [](Clean c, const Layout &l) -> std::optional<Damaged> {
             if (!l.countsFrames()) return std::nullopt;
             return With(c, {EditField(c, l.FieldAt(info_format::kXingHasFrames), [](uint32_t v) { return v - 7; })});
         }},
        {"byte-count-edited",
         [](Clean c, const Layout &l) -> std::optional<Damaged> {
             if (!l.infoFrame || !(l.xingFlags & info_format::kXingHasBytes)) return std::nullopt;
             return With(c, {EditField(c, l.FieldAt(info_format::kXingHasBytes), [](uint32_t v) { return v + 1234; })});
         }},
        {"music-length-raised",
         [](Clean c, const Layout &l) -> std::optional<Damaged> {
             if (!l.extension || BigEndian32(c.data() + l.extension + info_format::kMusicLengthOffset) == 0) return std::nullopt;
             return With(c, {EditField(c, l.extension + info_format::kMusicLengthOffset, [](uint32_t v) { return v + 5000; })});
         }},
        {"music-length-lowered",
         [](Clean c, const Layout &l) -> std::optional<Damaged> {
             if (!l.extension || BigEndian32(c.data() + l.extension + info_format::kMusicLengthOffset) == 0) return std::nullopt;
             return With(c, {EditField(c, l.extension + info_format::kMusicLengthOffset, [](uint32_t v) { return v - 5000; })});
         }},
        // Frames cut short by the next frame's header (lost sync): each such frame is destroyed.
        {"frame-cut-short-early", [](Clean c, const Layout &l) { return With(c, {CutShort(l, 3)}, {3}); }},
        {"frame-cut-short-middle", [](Clean c, const Layout &l) { return With(c, {CutShort(l, l.frames.size() / 2)}, {l.frames.size() / 2}); }},
        {"frame-cut-short-near-the-end",
         [](Clean c, const Layout &l) { return With(c, {CutShort(l, l.frames.size() - 4)}, {l.frames.size() - 4}); }},
        // The frame before the last: cut to half, a long frame can reach past the end of the audio over
        // a short last frame, which is kept (see AnIntactLastFrameInsideAFrameCutShortIsKept).
        {"frame-cut-short-before-the-last",
         [](Clean c, const Layout &l) { return With(c, {CutShort(l, l.frames.size() - 2)}, {l.frames.size() - 2}); }},
        // The end cut: inside the last frame (the trailing tags kept), inside a frame near the end (the
        // rest of the file gone), and at a frame boundary (the rest gone, without a trace).
        {"last-frame-cut",
         [](Clean c, const Layout &l) {
             const size_t last = l.frames.size() - 1;
             return With(c, {{l.frames[last].offset + l.frames[last].length / 2, l.frames[last].length - l.frames[last].length / 2, {}}}, {last},
                         End::kCut);
         }},
        {"file-cut-in-a-frame",
         [](Clean c, const Layout &l) {
             const size_t n = l.frames.size();
             const uint64_t at = l.frames[n - 5].offset + l.frames[n - 5].length / 3;
             return With(c, {{at, c.size() - at, {}}}, {n - 5, n - 4, n - 3, n - 2, n - 1}, End::kCut);
         }},
        {"file-cut-at-a-frame-boundary",
         [](Clean c, const Layout &l) {
             const size_t n = l.frames.size();
             const uint64_t at = l.frames[n - 3].offset;
             return With(c, {{at, c.size() - at, {}}}, {n - 3, n - 2, n - 1}, End::kUnknown, true);
         }},
        // Whole frames deleted: missing without a trace.
        {"frame-deleted", [](Clean c, const Layout &l) { return With(c, {Delete(l, 20)}, {20}, End::kUnknown, true); }},
        {"frames-deleted-apart",
         [](Clean c, const Layout &l) { return With(c, {Delete(l, 8), Delete(l, 9), Delete(l, 30)}, {8, 9, 30}, End::kUnknown, true); }},
        // All at once: zeros before, a frame cut short, a tag spliced in, a frame deleted, junk after.
        {"everything-at-once",
         [](Clean c, const Layout &l) {
             return With(c, {{l.lead, 0, Run(500, 0x00)}, CutShort(l, 7), InsertAfter(l, 15, SplicedId3v2()), Delete(l, 22),
                             {l.tail, 0, TextJunk(90)}},
                         {7, 22}, End::kUnknown);
         }},
    };
    return damages;
}

// ---- libmpg123, the yardstick ----

struct Pcm {
    bool ok = false;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    uint64_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Decodes a whole file to 16-bit PCM at its own rate, with or without the gapless trim.
Pcm Decode(const std::string &path, long rate, bool gapless) {
    Pcm pcm;
    int error = 0;
    mpg123_handle *h = mpg123_new(nullptr, &error);
    if (h == nullptr) return pcm;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(h, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, path.c_str()) == MPG123_OK) {
        long r = 0;
        int encoding = 0;
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(h, buffer.data(), buffer.size(), &done);
            const auto *p = reinterpret_cast<const int16_t *>(buffer.data());
            pcm.samples.insert(pcm.samples.end(), p, p + done / sizeof(int16_t));
            if (result == MPG123_NEW_FORMAT) {
                mpg123_getformat(h, &r, &pcm.channels, &encoding);
                continue;
            }
            if (result == MPG123_DONE) {
                pcm.ok = pcm.channels > 0;
                break;
            }
            if (result != MPG123_OK) break;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return pcm;
}

// The span of the decoder's output, in samples before the trim, that the gap before the repaired
// stream's frame `a` may change (see the top of the file).
struct Span {
    uint64_t begin, end;
};

Span AffectedSpan(const std::vector<uint8_t> &bytes, const std::vector<Frame> &frames, size_t a, const HeaderFields &format) {
    const uint64_t spf = static_cast<uint64_t>(format.samplesPerFrame);
    const uint64_t synthesis = 15 * 32;
    if (format.layerCode != kLayer3) return {a * spf, a * spf + synthesis};
    // Each frame's main data area (after header, CRC and side information), counted from the
    // first audio frame, and where its main data starts.
    std::vector<int64_t> area(frames.size() + 1, 0);
    std::vector<int64_t> begins(frames.size(), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        HeaderFields h{};
        DecodeHeaderFields(bytes.data() + frames[i].offset, h);
        const uint8_t *side = bytes.data() + frames[i].offset + kHeaderBytes + (h.crc ? kCrcBytes : 0);
        const int64_t mainDataBegin = h.versionCode == kMpeg1 ? (side[0] << 1 | side[1] >> 7) : side[0];
        area[i + 1] = area[i] + static_cast<int64_t>(frames[i].length) - kHeaderBytes - (h.crc ? kCrcBytes : 0) - SideInfoBytes(h);
        begins[i] = area[i] - mainDataBegin;
    }
    size_t last = a;  // one past the last frame that reads bytes from before the gap
    for (size_t j = a; j < frames.size() && area[j] - 511 < area[a]; ++j)
        if (begins[j] < area[a]) last = j + 1;
    const uint64_t granule = 576;
    return {a * spf, last * spf + granule + synthesis};
}

// ---- The cases ----

struct Outcome {
    std::string fault;               // "" when the case holds
    uint64_t compared = 0;           // samples (per channel) found equal to the original's
    uint64_t rounded = 0;            // of those, how many by 1 only (the synthesis rounding)
    uint64_t excluded = 0;           // in affected spans
    uint64_t differing = 0;          // of those, how many differ
    uint64_t reach = 0;              // the farthest differing sample from its span's start
    uint64_t spanLength = 0;         // the longest span
};

std::string Text(uint64_t v) { return std::to_string(v); }

Outcome RunCase(const test::TempDir &dir, const Source &source, const std::vector<uint8_t> &clean, const Layout &l,
                const Pcm &raw, const Damaged &d, const std::string &caseName) {
    Outcome o;
    const uint64_t spf = static_cast<uint64_t>(l.header.samplesPerFrame);
    const size_t n = l.frames.size();

    // The repair: every intact frame kept byte for byte, the output as the report says.
    const Repaired r = test::RepairBytes(d.bytes);
    if (const std::string fault = test::RepairFault(d.bytes, r); !fault.empty()) return o.fault = "repair: " + fault, o;
    const bool visible = !d.harmless && (!d.traceless || l.countsFrames());
    const uint32_t outcome = visible ? SONGTIME_REPAIR_REPAIRED : SONGTIME_REPAIR_NOTHING_TO_REPAIR;
    if (r.report.outcome != outcome)
        return o.fault = "outcome " + Text(r.report.outcome) + ", expected " + Text(outcome) + " (damage kinds 0x" + Text(r.report.damageKinds) + ")", o;
    const std::vector<uint8_t> &repaired = outcome == SONGTIME_REPAIR_REPAIRED ? r.bytes : d.bytes;
    const bool endLost = d.end != End::kKept && l.countsFrames();
    if (l.lame() && outcome == SONGTIME_REPAIR_REPAIRED) {
        const uint32_t padding = endLost ? 0 : l.info.encoderPadding;
        if (r.report.newPadding != padding) return o.fault = "end padding " + Text(r.report.newPadding) + ", expected " + Text(padding), o;
        const bool unknown = d.end == End::kUnknown && l.countsFrames();
        if (((r.report.flags & SONGTIME_REPAIRED_END_UNKNOWN) != 0) != unknown) return o.fault = "SONGTIME_REPAIRED_END_UNKNOWN is not as expected", o;
    }

    // Its frames: the clean ones less those destroyed, in order, byte for byte.
    std::vector<size_t> kept;
    for (size_t k = 0; k < n; ++k)
        if (!d.destroyed.count(k)) kept.push_back(k);
    const SongInfo info = Measure(repaired);
    std::vector<Frame> frames;
    for (const auto &[at, length] : test::ChainedFrames(repaired, info)) frames.push_back({at, static_cast<uint64_t>(length)});
    if (frames.size() != kept.size()) return o.fault = Text(frames.size()) + " frames in the repaired file, expected " + Text(kept.size()), o;
    for (size_t i = 0; i < kept.size(); ++i) {
        const Frame &f = frames[i], &c = l.frames[kept[i]];
        if (f.length != c.length || std::memcmp(repaired.data() + f.offset, clean.data() + c.offset, f.length) != 0)
            return o.fault = "repaired frame " + Text(i) + " is not clean frame " + Text(kept[i]), o;
    }

    // (a) The exact measure: the clean original's samples less the destroyed frames'; the delay
    // stays, the padding goes with a lost end.
    const uint64_t decoded = kept.size() * spf;
    const uint64_t lead = l.lame() ? l.info.encoderDelay + 529u : 0;
    const uint64_t padding = endLost ? 0 : l.info.encoderPadding;
    const uint64_t end = l.lame() ? std::max<uint64_t>(padding, 529) : 0;
    const uint64_t expected = l.lame() ? (decoded > lead - 529 + end ? decoded - (lead - 529) - end : 0) : decoded;
    if (info.samples != expected) return o.fault = "exact measure " + Text(info.samples) + " samples, expected " + Text(expected), o;

    // (b) libmpg123's gapless decode: as many samples, each the clean decode's outside the spans
    // the gaps affect.
    const std::string path = dir.Write(caseName + source.extension, repaired);
    const Pcm pcm = Decode(path, static_cast<long>(l.info.sampleRate), true);
    if (!pcm.ok || pcm.channels != raw.channels) return o.fault = "libmpg123 cannot decode the repaired file", o;
    if (pcm.frames() != expected) return o.fault = "libmpg123 decodes " + Text(pcm.frames()) + " samples, expected " + Text(expected), o;
    std::vector<Span> spans;
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] != (i == 0 ? 0 : kept[i - 1] + 1)) spans.push_back(AffectedSpan(repaired, frames, i, l.header));
    for (const Span &s : spans) o.spanLength = std::max(o.spanLength, s.end - s.begin);
    const size_t ch = static_cast<size_t>(pcm.channels);
    for (uint64_t x = 0; x < pcm.frames(); ++x) {
        const uint64_t y = x + lead;  // in the decoder's output before the trim
        const uint64_t z = kept[y / spf] * spf + y % spf;
        int difference = 0;
        for (size_t c = 0; c < ch; ++c) difference = std::max(difference, std::abs(pcm.samples[x * ch + c] - raw.samples[z * ch + c]));
        const bool same = difference == 0;
        const auto span = std::find_if(spans.begin(), spans.end(), [y](const Span &s) { return y >= s.begin && y < s.end; });
        if (span == spans.end()) {
            // The synthesis window's place in its ring of 16 blocks moves with every block; frames
            // destroyed before this one move it by their blocks, and the same products then add up
            // in another order: a float decoder may round differently, by 1 at most.
            const bool shifted = (kept[y / spf] - y / spf) * (spf / 32) % 16 != 0;
            if (difference > (shifted ? 1 : 0)) {
                if (o.fault.empty()) o.fault = "sample " + Text(x) + " (decoded " + Text(y) + ") differs from the clean decode's " + Text(z) + " by " + Text(difference);
                continue;
            }
            if (!same) ++o.rounded;
            ++o.compared;
        } else {
            ++o.excluded;
            if (!same) {
                ++o.differing;
                o.reach = std::max(o.reach, y - span->begin + 1);
            }
        }
    }
    return o;
}

void PrintTo(const Source &source, std::ostream *out) { *out << source.name; }

class RepairYardstick : public ::testing::TestWithParam<Source> {
protected:
    static void SetUpTestSuite() {
#if MPG123_API_VERSION < 46
        mpg123_init();
#endif
    }
};

TEST_P(RepairYardstick, RepairedDecodesAsTheCleanOriginalLessTheFramesDestroyed) {
    const Source &source = GetParam();
    test::TempDir dir;
    const std::string cleanPath = dir.Path(std::string(source.name) + source.extension);
    if (const std::string why = Encode(source, dir, cleanPath, 3 * source.rate + 777); !why.empty()) {
        if (why.rfind("failed: ", 0) == 0) FAIL() << why;
        GTEST_SKIP() << why;
    }
    const std::vector<uint8_t> clean = ReadFile(cleanPath);
    Layout l;
    ASSERT_EQ(FindLayout(clean, l), "");
    ASSERT_GE(l.frames.size(), 40u);  // room for the damage at frames 3 to 30 and at the end
    // The clean encode itself: nothing to repair; libmpg123 decodes every frame, and its gapless
    // output is that decode less the delay and padding the exact measure takes off.
    ASSERT_EQ(test::RepairBytes(clean).report.outcome, SONGTIME_REPAIR_NOTHING_TO_REPAIR);
    const Pcm raw = Decode(cleanPath, static_cast<long>(l.info.sampleRate), false);
    const Pcm gapless = Decode(cleanPath, static_cast<long>(l.info.sampleRate), true);
    ASSERT_TRUE(raw.ok && gapless.ok);
    ASSERT_EQ(raw.frames(), uint64_t{l.info.audioFrames} * static_cast<uint64_t>(l.header.samplesPerFrame));
    ASSERT_EQ(gapless.frames(), l.info.samples);
    const uint64_t lead = l.lame() ? l.info.encoderDelay + 529u : 0;
    ASSERT_TRUE(std::equal(gapless.samples.begin(), gapless.samples.end(),
                           raw.samples.begin() + static_cast<std::ptrdiff_t>(lead * static_cast<uint64_t>(raw.channels))));

    int cases = 0, passed = 0;
    uint64_t reach = 0, spanLength = 0;
    for (const Damage &damage : Damages()) {
        const std::optional<Damaged> d = damage.make(clean, l);
        if (!d) continue;
        SCOPED_TRACE(damage.name);
        ++cases;
        const Outcome o = RunCase(dir, source, clean, l, raw, *d, damage.name);
        EXPECT_EQ(o.fault, "");
        if (o.fault.empty()) ++passed;
        reach = std::max(reach, o.reach);
        spanLength = std::max(spanLength, o.spanLength);
        std::printf("  %-30s %2zu destroyed: %7llu samples equal (%5llu within 1), %6llu in affected spans (%6llu differ)%s%s\n",
                    damage.name, d->destroyed.size(), static_cast<unsigned long long>(o.compared),
                    static_cast<unsigned long long>(o.rounded), static_cast<unsigned long long>(o.excluded),
                    static_cast<unsigned long long>(o.differing), o.fault.empty() ? "" : "  FAILED: ", o.fault.c_str());
    }
    std::printf("repair yardstick: %s: %d of %d cases decode as the clean original less the frames destroyed "
                "(differences reach %llu samples into spans of up to %llu)\n",
                source.name, passed, cases, static_cast<unsigned long long>(reach), static_cast<unsigned long long>(spanLength));
}

// Two encodes joined (a second file appended to the first, each with its info frame): the second
// info frame goes, the stream plays both encodes' frames from the first's delay to the second's
// padding, and the PCM is the two clean decodes one after the other but for the span after the join
// (the second's first frames decode with the first's state; see the top of the file).
class RepairYardstickJoin : public RepairYardstick {};

TEST_P(RepairYardstickJoin, AJoinOfTwoEncodesDecodesAsTheirConcatenation) {
    const Source &source = GetParam();
    test::TempDir dir;
    const std::string paths[2] = {dir.Path(std::string("first") + source.extension), dir.Path(std::string("second") + source.extension)};
    for (int i = 0; i < 2; ++i) {
        if (const std::string why = Encode(source, dir, paths[i], (i == 0 ? 2 : 1) * source.rate + 333u * (i + 1)); !why.empty()) {
            if (why.rfind("failed: ", 0) == 0) FAIL() << why;
            GTEST_SKIP() << why;
        }
    }
    const std::vector<uint8_t> first = ReadFile(paths[0]), second = ReadFile(paths[1]);
    Layout a, b;
    ASSERT_EQ(FindLayout(first, a), "");
    ASSERT_EQ(FindLayout(second, b), "");
    // (lame writes none where a frame is too short to hold it: 16 kbit/s at 8000 Hz, 32 at 16000)
    if (!a.lame() || !b.lame()) GTEST_SKIP() << "the encoder wrote no info frame with a LAME-style extension";
    // The second file's leading tags would be a tag inside the stream; join its frames from its info frame on.
    std::vector<uint8_t> joined(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(a.tail));
    joined.insert(joined.end(), second.begin() + static_cast<std::ptrdiff_t>(b.lead), second.begin() + static_cast<std::ptrdiff_t>(b.tail));
    joined.insert(joined.end(), first.begin() + static_cast<std::ptrdiff_t>(a.tail), first.end());

    const Repaired r = test::RepairBytes(joined);
    ASSERT_EQ(test::RepairFault(joined, r), "");
    ASSERT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
    ASSERT_EQ(r.removals.size(), 1u);
    EXPECT_EQ(r.removals[0].kind, SONGTIME_FINDING_INFO_FRAME_IN_STREAM);
    EXPECT_EQ(r.removals[0].offset, a.tail);
    EXPECT_EQ(r.report.newPadding, b.info.encoderPadding);
    EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_END_UNKNOWN, 0u);
    std::vector<uint8_t> expected(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(a.tail));
    expected.insert(expected.end(), second.begin() + static_cast<std::ptrdiff_t>(b.info.firstFrameOffset),
                    second.begin() + static_cast<std::ptrdiff_t>(b.tail));
    expected.insert(expected.end(), first.begin() + static_cast<std::ptrdiff_t>(a.tail), first.end());
    ASSERT_EQ(r.bytes.size(), expected.size());
    const uint64_t infoEnd = a.info_.offset + a.info_.length;
    EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<std::ptrdiff_t>(infoEnd), r.bytes.end(),
                           expected.begin() + static_cast<std::ptrdiff_t>(infoEnd)))
        << "the repaired file is not the two encodes' frames, byte for byte";

    const uint64_t spf = static_cast<uint64_t>(a.header.samplesPerFrame);
    const uint64_t decoded = (a.frames.size() + b.frames.size()) * spf;
    const uint64_t lead = a.info.encoderDelay + 529u;
    const uint64_t samples = decoded - a.info.encoderDelay - std::max<uint64_t>(b.info.encoderPadding, 529);
    EXPECT_EQ(Measure(r.bytes).samples, samples);
    const long rate = static_cast<long>(a.info.sampleRate);
    const Pcm pcm = Decode(dir.Write(std::string("joined") + source.extension, r.bytes), rate, true);
    Pcm raw = Decode(paths[0], rate, false);
    const Pcm rawSecond = Decode(paths[1], rate, false);
    ASSERT_TRUE(pcm.ok && raw.ok && rawSecond.ok);
    raw.samples.insert(raw.samples.end(), rawSecond.samples.begin(), rawSecond.samples.end());
    ASSERT_EQ(raw.frames(), decoded);
    ASSERT_EQ(pcm.frames(), samples);

    std::vector<Frame> frames;
    const SongInfo info = Measure(r.bytes);
    for (const auto &[at, length] : test::ChainedFrames(r.bytes, info)) frames.push_back({at, static_cast<uint64_t>(length)});
    ASSERT_EQ(frames.size(), a.frames.size() + b.frames.size());
    const Span span = AffectedSpan(r.bytes, frames, a.frames.size(), a.header);
    const bool shifted = a.frames.size() * (spf / 32) % 16 != 0;  // the second decode's ring starts elsewhere
    const size_t ch = static_cast<size_t>(pcm.channels);
    uint64_t compared = 0, rounded = 0, excluded = 0;
    for (uint64_t x = 0; x < pcm.frames(); ++x) {
        const uint64_t y = x + lead;
        int difference = 0;
        for (size_t c = 0; c < ch; ++c) difference = std::max(difference, std::abs(pcm.samples[x * ch + c] - raw.samples[y * ch + c]));
        if (y >= span.begin && y < span.end) {
            ++excluded;
            continue;
        }
        ASSERT_LE(difference, y >= span.end && shifted ? 1 : 0) << "sample " << x << " (decoded " << y << ")";
        ++compared;
        if (difference != 0) ++rounded;
    }
    std::printf("repair yardstick: %s: two encodes joined: %llu samples equal (%llu within 1), %llu after the join excluded\n",
                source.name, static_cast<unsigned long long>(compared), static_cast<unsigned long long>(rounded),
                static_cast<unsigned long long>(excluded));
}

// ---- Frames the repair loses (streams built in code; see the report of each) ----

// Two junk runs with one intact frame between them: 3 zero bytes after frame 9, then frame 10,
// then one stray byte. libmpg123 plays all 21 frames of the damaged stream; the walk takes frame
// 10, found after junk with no header right after it, for a lone stray header and passes over it
// as junk (its sync rule), so the exact measure counts 20. The repair keeps it where its CRC-16
// confirms it (the frames protected): two removals, of 3 bytes and 1. Without a CRC nothing tells
// it from junk that looks like a header, and it is removed with the runs (one removal of 580 bytes).
TEST(RepairYardstickFrames, AnIntactFrameBetweenTwoJunkRunsIsKept) {
    for (const bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "frames with a CRC" : "frames without");
        test::Stream s;
        test::AudioFrames(s, test::kL2Frame, 10, 0x00, crc);
        s.Zeros(3);
        test::AudioFrames(s, test::kL2Frame, 1, 0x00, crc);
        s.Bytes("!");
        test::AudioFrames(s, test::kL2Frame, 10, 0x00, crc);
        test::TempDir dir;
        const Pcm pcm = Decode(dir.Write("runs.mp2", s.bytes()), 48000, true);
        ASSERT_TRUE(pcm.ok);
        EXPECT_EQ(pcm.frames(), 21u * 1152u);  // libmpg123 plays every frame
        const Repaired r = test::RepairBytes(s.bytes());
        EXPECT_EQ(test::RepairFault(s.bytes(), r), "");
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
        if (crc) {
            EXPECT_EQ(r.report.framesKept, 21u);
            ASSERT_EQ(r.removals.size(), 2u);
            EXPECT_EQ(r.removals[0].offset, 10u * 576u);
            EXPECT_EQ(r.removals[0].bytes, 3u);
            EXPECT_EQ(r.removals[1].offset, 11u * 576u + 3u);
            EXPECT_EQ(r.removals[1].bytes, 1u);
            EXPECT_EQ(Measure(r.bytes).samples, 21u * 1152u);
            const Pcm repaired = Decode(dir.Write("repaired.mp2", r.bytes), 48000, true);
            ASSERT_TRUE(repaired.ok);
            EXPECT_EQ(repaired.frames(), 21u * 1152u);
        } else {
            EXPECT_EQ(r.report.framesKept, 20u);
            ASSERT_EQ(r.removals.size(), 1u);
            EXPECT_EQ(r.removals[0].bytes, 580u);
        }
    }
}

// A long frame cut short right before a short last frame, so that its length reaches past the end
// of the file: the walk takes it for a last frame cut off by the end (SONGTIME_FINDING_CUT_FRAME,
// 604 bytes). The repair keeps the intact last frame whose header lies inside it and ends where the
// file ends, and removes the 500 bytes before it as a frame cut short, as inside the stream (a
// later frame to follow) it does after a lost sync. Lame's VBR files meet it with the frame before
// the last cut to half ("frame-cut-short-before-the-last").
TEST(RepairYardstickFrames, AnIntactLastFrameInsideAFrameCutShortIsKept) {
    constexpr test::FrameSpec at320k{0xFF, 0xFB, 0xE0, 1044, 0};  // MPEG-1 Layer III, 44100 Hz
    constexpr test::FrameSpec at32k{0xFF, 0xFB, 0x10, 104, 0};
    test::Stream s;
    s.Frames(test::kL3Frame, 10).PartialFrame(at320k, 500).Frames(at32k, 1);
    const Repaired r = test::RepairBytes(s.bytes());
    EXPECT_EQ(test::RepairFault(s.bytes(), r), "");
    EXPECT_EQ(r.report.framesKept, 11u);
    ASSERT_EQ(r.removals.size(), 1u);
    EXPECT_EQ(r.removals[0].kind, SONGTIME_FINDING_LOST_SYNC);
    EXPECT_EQ(r.removals[0].offset, 10u * 417u);
    EXPECT_EQ(r.removals[0].bytes, 500u);
}

INSTANTIATE_TEST_SUITE_P(Encodes, RepairYardstick, ::testing::ValuesIn(Sources()),
                         [](const ::testing::TestParamInfo<Source> &param) {
                             std::string name = param.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The sources whose files begin with an info frame with a LAME-style extension: lame's, libmp3lame's in
// ffmpeg, and ffmpeg's copy of lame's.
std::vector<Source> SourcesWithLameInfoFrames() {
    std::vector<Source> sources;
    for (const Source &s : Sources())
        if (std::string(s.extension) == ".mp3" && std::string(s.options).find(" -t ") == std::string::npos) sources.push_back(s);
    return sources;
}

INSTANTIATE_TEST_SUITE_P(Encodes, RepairYardstickJoin, ::testing::ValuesIn(SourcesWithLameInfoFrames()),
                         [](const ::testing::TestParamInfo<Source> &param) {
                             std::string name = param.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace songtime
