// Writes the benchmark's files: realistic sizes and frame mixes, made in code.
#ifndef SONGTIME_BENCH_CORPUS_H
#define SONGTIME_BENCH_CORPUS_H

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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

}  // namespace songtime::bench

#endif  // SONGTIME_BENCH_CORPUS_H
