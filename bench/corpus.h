// Writes the benchmark's files: realistic sizes and frame mixes, made in code.
#ifndef SONGTIME_BENCH_CORPUS_H
#define SONGTIME_BENCH_CORPUS_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crc16.h"
#include "frame_header.h"

namespace songtime::bench {

struct CorpusFile {
    std::string name;
    std::string what;
};

namespace detail {

inline void AppendFrame(std::vector<uint8_t> &out, uint8_t b1, uint8_t b2, std::mt19937 &random) {
    FrameHeader header{};
    DecodeFrameHeader(0xFF, b1, b2, header);
    out.push_back(0xFF);
    out.push_back(b1);
    out.push_back(b2);
    out.push_back(0x44);  // joint stereo
    for (int32_t i = 4; i < header.frameLength; ++i) out.push_back(static_cast<uint8_t>(random()));
}

inline void AppendId3v2(std::vector<uint8_t> &out, uint32_t size, std::mt19937 &random) {
    const uint8_t head[10] = {'I', 'D', '3', 4, 0, 0, static_cast<uint8_t>((size >> 21) & 0x7F),
                              static_cast<uint8_t>((size >> 14) & 0x7F), static_cast<uint8_t>((size >> 7) & 0x7F),
                              static_cast<uint8_t>(size & 0x7F)};
    out.insert(out.end(), head, head + 10);
    // Picture data: random bytes, with the 0xFF bytes an unsynchronised tag would not have.
    for (uint32_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(random() & 0xFE));
}

inline void AppendId3v1(std::vector<uint8_t> &out) {
    out.insert(out.end(), {'T', 'A', 'G'});
    out.resize(out.size() + 125, ' ');
}

// Frames of one kind until `bytes` bytes; the padding bit set on `padEvery`
// frame in that many (0: never), as an encoder keeps the average bitrate.
inline void AppendFrames(std::vector<uint8_t> &out, size_t bytes, uint8_t b1, uint8_t b2, int padEvery,
                         std::mt19937 &random) {
    const size_t end = out.size() + bytes;
    for (int n = 0; out.size() < end; ++n) {
        const bool pad = padEvery > 0 && n % padEvery != 0;
        AppendFrame(out, b1, static_cast<uint8_t>(pad ? b2 | 0x02 : b2), random);
    }
}

inline bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace detail

// Makes the first frame of `b` (MPEG-1 Layer III, 417 bytes, stereo) a LAME
// info frame: Xing with frame count, byte count, table of contents and
// quality, and the extension with its music length, music CRC and tag CRC
// over the frames after it, so that a check reads and verifies every byte.
inline void SetLameInfoFrame(std::vector<uint8_t> &b) {
    constexpr size_t kInfoLength = 417;
    constexpr size_t kXing = 4 + 32;
    uint32_t frames = 0;
    for (size_t at = kInfoLength; at + 4 <= b.size();) {
        const songtime::FrameSize size = songtime::FrameSizeTable.entries[songtime::header_bits::SizeIndex(b[at + 1], b[at + 2])];
        if (size.frameLength == 0 || at + size.frameLength > b.size()) break;
        at += size.frameLength;
        ++frames;
    }
    std::fill(b.begin() + 4, b.begin() + kInfoLength, 0);
    b[3] = 0x00;
    const auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    std::memcpy(&b[kXing], "Xing", 4);
    put32(kXing + 4, 0x0F);
    put32(kXing + 8, frames);
    put32(kXing + 12, static_cast<uint32_t>(b.size()));
    for (int i = 0; i < 100; ++i) b[kXing + 16 + i] = static_cast<uint8_t>(i * 255 / 100);
    const size_t ext = kXing + 120;
    std::memcpy(&b[ext], "LAME3.100", 9);
    b[ext + 21] = 0x24;  // delay 576, padding 0
    put32(ext + 28, static_cast<uint32_t>(b.size()));
    const uint16_t music = songtime::LameCrc(songtime::kLameCrcStart, b.data() + kInfoLength, b.size() - kInfoLength);
    b[ext + 32] = static_cast<uint8_t>(music >> 8);
    b[ext + 33] = static_cast<uint8_t>(music);
    const uint16_t tag = songtime::LameCrc(songtime::kLameCrcStart, b.data(), ext + 34);
    b[ext + 34] = static_cast<uint8_t>(tag >> 8);
    b[ext + 35] = static_cast<uint8_t>(tag);
}

// Writes the files into `dir` (which must exist); `scale` 1 gives 3 to 10 MB
// files, smaller values give small files for a smoke run.
inline std::vector<CorpusFile> MakeCorpus(const std::string &dir, double scale, bool *ok) {
    using namespace detail;
    const auto mb = [scale](double n) { return static_cast<size_t>(n * scale * 1024 * 1024); };
    std::mt19937 random(12345);
    std::vector<CorpusFile> files;
    *ok = true;
    auto add = [&](const std::string &name, const std::string &what, const std::vector<uint8_t> &bytes) {
        files.push_back({name, what});
        *ok = WriteFile(dir + "/" + name, bytes) && *ok;
    };
    std::vector<uint8_t> b;

    AppendId3v2(b, 4096, random);
    AppendFrames(b, mb(5), 0xFB, 0x90, 50, random);  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
    AppendId3v1(b);
    add("cbr128.mp3", "MPEG-1 Layer III 128 kbit/s 44.1 kHz, ID3v2 + ID3v1", b);

    b.clear();
    AppendFrames(b, mb(10), 0xFB, 0xE0, 49, random);  // 320 kbit/s
    add("cbr320.mp3", "MPEG-1 Layer III 320 kbit/s 44.1 kHz", b);

    b.clear();
    AppendFrame(b, 0xFB, 0x90, random);  // an Xing-style first frame
    for (const size_t end = mb(6); b.size() < end;) {
        const int index = 1 + static_cast<int>(random() % 14);
        AppendFrame(b, 0xFB, static_cast<uint8_t>(index << 4 | (random() & 0x02)), random);
    }
    add("vbr.mp3", "MPEG-1 Layer III VBR 44.1 kHz", b);

    b.clear();
    AppendFrame(b, 0xFB, 0x90, random);  // becomes the info frame
    for (const size_t end = mb(6); b.size() < end;) {
        const int index = 1 + static_cast<int>(random() % 14);
        AppendFrame(b, 0xFB, static_cast<uint8_t>(index << 4 | (random() & 0x02)), random);
    }
    SetLameInfoFrame(b);
    add("lame-vbr.mp3", "MPEG-1 Layer III VBR, a LAME info frame with music CRC", b);

    b.clear();
    AppendFrames(b, mb(3), 0xF3, 0x84, 0, random);  // MPEG-2 Layer III, 64 kbit/s, 24 kHz
    add("mpeg2-24k.mp3", "MPEG-2 Layer III 64 kbit/s 24 kHz", b);

    b.clear();
    AppendFrames(b, mb(6), 0xFD, 0xA4, 0, random);  // MPEG-1 Layer II, 192 kbit/s, 48 kHz
    add("layer2-48k.mp2", "MPEG-1 Layer II 192 kbit/s 48 kHz", b);

    b.clear();
    AppendFrames(b, mb(3), 0xFF, 0x10, 10, random);  // MPEG-1 Layer I, 32 kbit/s, 44.1 kHz: 32-36 bytes
    add("layer1-small.mp1", "MPEG-1 Layer I 32 kbit/s 44.1 kHz (32-byte frames)", b);

    b.clear();
    AppendId3v2(b, static_cast<uint32_t>(mb(2.5)), random);
    AppendFrames(b, mb(4), 0xFB, 0x90, 50, random);
    add("big-tag.mp3", "2.5 MB ID3v2 tag, then Layer III 128 kbit/s", b);
    return files;
}

// --- Content classes: files, or parts of files, that hold no frames ----------

// A group of files of one kind of content, timed together.
struct ContentClass {
    std::string name;
    std::string what;
    std::vector<std::string> files;  // names in the corpus folder
};

namespace detail {

inline void AppendBigEndian32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void AppendLittleEndian(std::vector<uint8_t> &out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void AppendSyncsafe(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<uint8_t>((v >> shift) & 0x7F));
}

// A baseline JPEG of about `bytes` bytes as a tag holds it: SOI, JFIF, tables
// and frame headers, then entropy-coded data in which 0xFF occurs only as
// FF 00 (byte stuffing) or as a restart marker FF D0..D7, then EOI.
inline std::vector<uint8_t> JpegLike(size_t bytes, std::mt19937 &random) {
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01,
                                0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
    out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // quantisation table
    for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(1 + random() % 60));
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04, 0x38, 0x04, 0x38, 0x03, 0x01, 0x22, 0x00,
                           0x02, 0x11, 0x01, 0x03, 0x11, 0x01});  // 1080 x 1080, three components
    out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x1F, 0x00});  // a Huffman table
    for (int i = 0; i < 28; ++i) out.push_back(static_cast<uint8_t>(random() % 12));
    out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04, 0x01, 0x00});  // restart interval
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    for (int restart = 0; out.size() + 2 < bytes; ++restart) {
        for (int i = 0; i < 4000 && out.size() + 2 < bytes; ++i) {
            const uint8_t byte = static_cast<uint8_t>(random());
            out.push_back(byte);
            if (byte == 0xFF) out.push_back(0x00);
        }
        out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + restart % 8)});
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// ID3v2 frames: four-character id, size (syncsafe in version 4, plain in 3), flags.
inline void AppendId3v2Frame(std::vector<uint8_t> &out, int version, const char *id,
                             const std::vector<uint8_t> &body) {
    out.insert(out.end(), id, id + 4);
    const uint32_t size = static_cast<uint32_t>(body.size());
    if (version == 4) {
        AppendSyncsafe(out, size);
    } else {
        AppendBigEndian32(out, size);
    }
    out.insert(out.end(), {0x00, 0x00});
    out.insert(out.end(), body.begin(), body.end());
}

inline std::vector<uint8_t> TextFrameBody(const std::string &text) {
    std::vector<uint8_t> body;
    body.push_back(0x00);  // ISO-8859-1
    for (const char c : text) body.push_back(static_cast<uint8_t>(c));
    return body;
}

// APIC: encoding, MIME type, picture type (3, front cover), description, data.
inline std::vector<uint8_t> PictureFrameBody(const std::vector<uint8_t> &jpeg) {
    std::vector<uint8_t> body = {0x00, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0x00, 0x03, 0x00};
    body.insert(body.end(), jpeg.begin(), jpeg.end());
    return body;
}

// A whole ID3v2 tag of the given version from its frames; version 4 with a
// footer ("3DI"), as a tag appended after the audio must have.
inline void AppendId3v2Tag(std::vector<uint8_t> &out, int version, const std::vector<uint8_t> &frames,
                           bool footer) {
    const uint8_t flags = footer ? 0x10 : 0x00;
    out.insert(out.end(), {'I', 'D', '3', static_cast<uint8_t>(version), 0x00, flags});
    AppendSyncsafe(out, static_cast<uint32_t>(frames.size()));
    out.insert(out.end(), frames.begin(), frames.end());
    if (footer) {
        out.insert(out.end(), {'3', 'D', 'I', static_cast<uint8_t>(version), 0x00, flags});
        AppendSyncsafe(out, static_cast<uint32_t>(frames.size()));
    }
}

inline std::vector<uint8_t> SongTextFrames(int version) {
    std::vector<uint8_t> frames;
    AppendId3v2Frame(frames, version, "TIT2", TextFrameBody("Seventeen Tapes Of Autumn"));
    AppendId3v2Frame(frames, version, "TPE1", TextFrameBody("The Benchmark Ensemble"));
    AppendId3v2Frame(frames, version, "TALB", TextFrameBody("Bytes That Hold No Frame"));
    AppendId3v2Frame(frames, version, "TRCK", TextFrameBody("7/12"));
    return frames;
}

// An APEv2 tag with a header and a footer: title and artist items, then a
// binary "Cover Art (Front)" item: file name, NUL, picture.
inline void AppendApeTagWithCover(std::vector<uint8_t> &out, const std::vector<uint8_t> &jpeg) {
    std::vector<uint8_t> items;
    auto item = [&items](const std::string &key, const std::vector<uint8_t> &value, uint32_t flags) {
        AppendLittleEndian(items, static_cast<uint32_t>(value.size()), 4);
        AppendLittleEndian(items, flags, 4);
        items.insert(items.end(), key.begin(), key.end());
        items.push_back(0x00);
        items.insert(items.end(), value.begin(), value.end());
    };
    const std::string title = "Seventeen Tapes Of Autumn", artist = "The Benchmark Ensemble";
    item("Title", std::vector<uint8_t>(title.begin(), title.end()), 0);
    item("Artist", std::vector<uint8_t>(artist.begin(), artist.end()), 0);
    std::vector<uint8_t> cover = {'c', 'o', 'v', 'e', 'r', '.', 'j', 'p', 'g', 0x00};
    cover.insert(cover.end(), jpeg.begin(), jpeg.end());
    item("Cover Art (Front)", cover, 1u << 1);  // binary item
    const uint32_t tagSize = static_cast<uint32_t>(items.size()) + 32;  // items and footer
    auto headerOrFooter = [&](bool isHeader) {
        out.insert(out.end(), {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'});
        AppendLittleEndian(out, 2000, 4);  // version
        AppendLittleEndian(out, tagSize, 4);
        AppendLittleEndian(out, 3, 4);  // items
        AppendLittleEndian(out, (1u << 31) | (isHeader ? 1u << 29 : 0u), 4);  // has a header; this is it
        out.resize(out.size() + 8, 0);
    };
    headerOrFooter(true);
    out.insert(out.end(), items.begin(), items.end());
    headerOrFooter(false);
}

inline void AppendVbrFrames(std::vector<uint8_t> &out, size_t bytes, std::mt19937 &random) {
    AppendFrame(out, 0xFB, 0x90, random);  // an Xing-style first frame
    for (const size_t end = out.size() + bytes; out.size() < end;) {
        const int index = 1 + static_cast<int>(random() % 14);
        AppendFrame(out, 0xFB, static_cast<uint8_t>(index << 4 | (random() & 0x02)), random);
    }
}

// 16-bit stereo PCM at 44.1 kHz in a RIFF/WAVE file: a few tones whose
// loudness swells and fades, and a little noise, about as busy as music.
inline std::vector<uint8_t> Wave(size_t bytes, std::mt19937 &random) {
    const uint32_t dataBytes = static_cast<uint32_t>(bytes / 4 * 4);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    AppendLittleEndian(out, dataBytes + 36, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    AppendLittleEndian(out, 16, 4);
    AppendLittleEndian(out, 1, 2);  // PCM
    AppendLittleEndian(out, 2, 2);  // channels
    AppendLittleEndian(out, 44100, 4);
    AppendLittleEndian(out, 44100 * 4, 4);
    AppendLittleEndian(out, 4, 2);
    AppendLittleEndian(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    AppendLittleEndian(out, dataBytes, 4);
    constexpr double kTwoPi = 6.283185307179586;
    const double tones[3] = {220.0, 331.0, 497.0};
    for (uint32_t n = 0; n < dataBytes / 4; ++n) {
        const double t = n / 44100.0;
        const double loudness = 0.5 + 0.45 * std::sin(kTwoPi * 0.05 * t);
        double v = 0;
        for (double tone : tones) v += std::sin(kTwoPi * tone * t) / 3;
        for (int channel = 0; channel < 2; ++channel) {
            const double noise = (static_cast<double>(random() % 2001) - 1000.0) / 1000.0 * 0.02;
            const int32_t sample = static_cast<int32_t>((v * loudness + noise) * 26000.0);
            AppendLittleEndian(out, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(sample))), 2);
        }
    }
    return out;
}

// Lines of words, capitalised at the start of a sentence, some in capitals.
inline std::vector<uint8_t> Text(size_t bytes, std::mt19937 &random) {
    static const char *const kWords[] = {
        "the", "walker", "reads", "a", "window", "of", "bytes", "and", "steps", "over", "frames", "tag",
        "album", "track", "title", "artist", "at", "every", "position", "MPEG", "audio", "Tags", "APE",
        "Layer", "III", "header", "sync", "is", "not", "here", "this", "file", "holds", "only", "text"};
    std::vector<uint8_t> out;
    bool sentenceStart = true;
    for (size_t column = 0; out.size() < bytes;) {
        std::string word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
        if (sentenceStart) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        sentenceStart = random() % 12 == 0;
        if (sentenceStart) word += '.';
        out.insert(out.end(), word.begin(), word.end());
        column += word.size() + 1;
        if (column > 72) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

}  // namespace detail

// Writes the content-class files into `dir`: at `scale` 1 each class holds 16
// to 32 MB, in one big file or in several songs of a few MB.
inline std::vector<ContentClass> MakeContentCorpus(const std::string &dir, double scale, bool *ok) {
    using namespace detail;
    const auto mb = [scale](double n) { return static_cast<size_t>(n * scale * 1024 * 1024); };
    std::mt19937 random(67890);
    std::vector<ContentClass> classes;
    *ok = true;
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        classes.back().files.push_back(name);
        *ok = WriteFile(dir + "/" + name, bytes) && *ok;
    };
    const int songs = 8;  // per class of songs with covers
    std::vector<uint8_t> b;

    classes.push_back({"zeros", "32 MB of zero bytes", {}});
    write("zeros.mp3", std::vector<uint8_t>(mb(32), 0));

    classes.push_back({"pcm16", "32 MB WAV, 16-bit stereo PCM, named .mp3", {}});
    write("pcm16.mp3", Wave(mb(32), random));

    classes.push_back({"ape-cover", "8 songs: 1.1 MB VBR, 1 MB JPEG cover in a trailing APEv2 tag, ID3v1", {}});
    for (int i = 0; i < songs; ++i) {
        b.clear();
        AppendVbrFrames(b, mb(1.1), random);
        AppendApeTagWithCover(b, JpegLike(mb(1), random));
        AppendId3v1(b);
        write("ape-cover-" + std::to_string(i) + ".mp3", b);
    }

    classes.push_back({"stacked-id3v2", "8 songs: ID3v2.3 text tag, then a second ID3v2.3 tag with the 1 MB cover, 1.1 MB VBR", {}});
    for (int i = 0; i < songs; ++i) {
        b.clear();
        AppendId3v2Tag(b, 3, SongTextFrames(3), false);
        std::vector<uint8_t> pictureTag;
        AppendId3v2Frame(pictureTag, 3, "APIC", PictureFrameBody(JpegLike(mb(1), random)));
        AppendId3v2Tag(b, 3, pictureTag, false);
        AppendVbrFrames(b, mb(1.1), random);
        write("stacked-id3v2-" + std::to_string(i) + ".mp3", b);
    }

    classes.push_back({"appended-id3v2.4", "8 songs: 1.1 MB VBR, then an ID3v2.4 tag with footer (text, 1 MB cover)", {}});
    for (int i = 0; i < songs; ++i) {
        b.clear();
        AppendVbrFrames(b, mb(1.1), random);
        std::vector<uint8_t> frames = SongTextFrames(4);
        AppendId3v2Frame(frames, 4, "APIC", PictureFrameBody(JpegLike(mb(1), random)));
        AppendId3v2Tag(b, 4, frames, true);
        write("appended-id3v24-" + std::to_string(i) + ".mp3", b);
    }

    classes.push_back({"random", "32 MB of random bytes (false headers every few KB)", {}});
    b.resize(mb(32));
    for (uint8_t &byte : b) byte = static_cast<uint8_t>(random());
    write("random.mp3", b);

    classes.push_back({"text", "16 MB of English-like text", {}});
    write("text.mp3", Text(mb(16), random));
    return classes;
}

// A short spoken clip of 20 to 60 kB, as a podcast chapter or an audiobook's
// sample holds: an ID3v2 tag of text, MPEG-2 Layer III at 32 kbit/s and
// 24 kHz (96-byte frames), an ID3v1 tag. The same `seed` gives the same clip.
inline std::vector<uint8_t> SpeechClip(uint32_t seed) {
    using namespace detail;
    constexpr size_t kShortest = 20000;
    constexpr size_t kSpread = 40000;
    std::mt19937 random(seed);
    std::vector<uint8_t> out;
    AppendId3v2Tag(out, 3, SongTextFrames(3), false);
    const size_t bytes = kShortest + static_cast<size_t>(random()) % kSpread;
    AppendFrames(out, bytes - out.size() - 128, 0xF3, 0x44, 0, random);
    AppendId3v1(out);
    return out;
}

}  // namespace songtime::bench

#endif  // SONGTIME_BENCH_CORPUS_H
