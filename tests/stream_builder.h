// Builds MPEG audio streams byte by byte for the tests: frames, tags, junk.
#ifndef SONGTIME_TESTS_STREAM_BUILDER_H
#define SONGTIME_TESTS_STREAM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace songtime::test {

// One kind of frame: its first three header bytes, its length and its ticks,
// worked out by hand from the bitrate and sample-rate tables.
struct FrameSpec {
    uint8_t b0, b1, b2;
    int32_t frameLength;
    int32_t ticks;
};

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding.
constexpr FrameSpec kL3Frame{0xFF, 0xFB, 0x90, 417, 2345};
// MPEG-1 Layer II, 192 kbit/s, 48000 Hz, no padding.
constexpr FrameSpec kL2Frame{0xFF, 0xFD, 0xA4, 576, 2160};
// MPEG-1 Layer I, 32 kbit/s, 44100 Hz, no padding.
constexpr FrameSpec kL1Frame{0xFF, 0xFF, 0x10, 32, 720};
// MPEG-2.5 Layer III, 8 kbit/s, 8000 Hz: the longest-playing frame per byte.
constexpr FrameSpec kSlowFrame{0xFF, 0xE3, 0x18, 72, 6480};

class Stream {
public:
    // Raw bytes, as written.
    Stream &Bytes(std::initializer_list<uint8_t> bytes) {
        data_.insert(data_.end(), bytes);
        return *this;
    }
    // The characters of `text`, without a terminator.
    Stream &Bytes(const std::string &text) {
        data_.insert(data_.end(), text.begin(), text.end());
        return *this;
    }
    Stream &Zeros(size_t n) {
        data_.resize(data_.size() + n, 0);
        return *this;
    }
    // `count` whole frames: header bytes b0 b1 b2, then b3 (stereo, no
    // flags) and zeros up to the frame length.
    Stream &Frames(const FrameSpec &frame, int count) {
        for (int i = 0; i < count; ++i) {
            Bytes({frame.b0, frame.b1, frame.b2, 0x00});
            Zeros(static_cast<size_t>(frame.frameLength) - 4);
        }
        return *this;
    }
    // The first `bytes` bytes of one frame (a frame cut off by the end of the file).
    Stream &PartialFrame(const FrameSpec &frame, size_t bytes) {
        Stream whole;
        whole.Frames(frame, 1);
        data_.insert(data_.end(), whole.data_.begin(), whole.data_.begin() + static_cast<std::ptrdiff_t>(bytes));
        return *this;
    }
    // An ID3v2.3 tag header: "ID3", version 3.0, no flags, then the size as
    // four raw bytes (normally seven bits each). The tag's body is not written.
    Stream &Id3v2Header(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
        return Bytes({'I', 'D', '3', 0x03, 0x00, 0x00, s0, s1, s2, s3});
    }
    // A whole ID3v2 tag of `size` body bytes (zeros), size encoded seven bits a byte.
    Stream &Id3v2(uint32_t size) {
        Id3v2Header(static_cast<uint8_t>((size >> 21) & 0x7F), static_cast<uint8_t>((size >> 14) & 0x7F),
                    static_cast<uint8_t>((size >> 7) & 0x7F), static_cast<uint8_t>(size & 0x7F));
        return Zeros(size);
    }
    // A 128-byte ID3v1 tag: "TAG" and 125 bytes of title, artist, album...
    Stream &Id3v1() { return Bytes("TAG").Zeros(125); }

    // The same bytes as another stream (a tag's body, say).
    Stream &Append(const Stream &other) {
        data_.insert(data_.end(), other.data_.begin(), other.data_.end());
        return *this;
    }
    // `count` frames whose fourth header byte is `b3` (0xC0: mono).
    Stream &Frames(const FrameSpec &frame, int count, uint8_t b3) {
        for (int i = 0; i < count; ++i) Bytes({frame.b0, frame.b1, frame.b2, b3}).Zeros(static_cast<size_t>(frame.frameLength) - 4);
        return *this;
    }
    // One frame of `length` bytes with the four header bytes given, zeros after
    // them (a free-format frame, whose length no table gives).
    Stream &Frame(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, size_t length) {
        return Bytes({b0, b1, b2, b3}).Zeros(length - 4);
    }
    // A 32-bit number, most significant byte first, and least significant first.
    Stream &BigEndian32(uint32_t v) {
        return Bytes({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    Stream &LittleEndian32(uint32_t v) {
        return Bytes({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // An ID3v2 tag of `body` (its size written seven bits a byte): version
    // 2.3, or 2.4 with the footer flag and a "3DI" footer after the body.
    Stream &Id3v2Of(const Stream &body, bool footer = false) {
        const uint32_t size = static_cast<uint32_t>(body.size());
        const uint8_t s0 = (size >> 21) & 0x7F, s1 = (size >> 14) & 0x7F, s2 = (size >> 7) & 0x7F, s3 = size & 0x7F;
        Bytes({'I', 'D', '3', uint8_t(footer ? 4 : 3), 0x00, uint8_t(footer ? 0x10 : 0x00), s0, s1, s2, s3});
        Append(body);
        if (footer) Bytes({'3', 'D', 'I', 0x04, 0x00, 0x10, s0, s1, s2, s3});
        return *this;
    }
    // An APE tag of `items`: header (APEv2 only, when asked), the items, and
    // the footer whose size counts the items and the footer.
    Stream &ApeTag(const Stream &items, uint32_t version, bool header) {
        const uint32_t size = static_cast<uint32_t>(items.size()) + 32;
        const uint32_t hasHeader = header ? 1u << 31 : 0;
        if (header) Bytes("APETAGEX").LittleEndian32(version).LittleEndian32(size).LittleEndian32(1).LittleEndian32(hasHeader | 1u << 29).Zeros(8);
        Append(items);
        return Bytes("APETAGEX").LittleEndian32(version).LittleEndian32(size).LittleEndian32(1).LittleEndian32(hasHeader).Zeros(8);
    }
    // A Lyrics3v2 tag: "LYRICSBEGIN", `fields`, the size in six digits, "LYRICS200".
    Stream &Lyrics3v2(const Stream &fields) {
        const size_t size = 11 + fields.size();
        std::string digits = std::to_string(size);
        digits.insert(0, 6 - digits.size(), '0');
        return Bytes("LYRICSBEGIN").Append(fields).Bytes(digits).Bytes("LYRICS200");
    }

    // A Lyrics3 v1 block: "LYRICSBEGIN", the lyrics, "LYRICSEND" (an ID3v1 tag must follow).
    Stream &Lyrics3v1(const std::string &lyrics) { return Bytes("LYRICSBEGIN").Bytes(lyrics).Bytes("LYRICSEND"); }

    // A RIFF chunk: its four-character tag, its size (little-endian), the
    // body, and the pad byte after a body of odd length.
    Stream &Chunk(const std::string &tag, const Stream &body) {
        Bytes(tag).LittleEndian32(static_cast<uint32_t>(body.size())).Append(body);
        return body.size() % 2 != 0 ? Bytes({0}) : *this;
    }
    // A RIFF/WAVE header up to the data chunk's payload, as a muxer writes it
    // around MPEG audio: "fmt " of `format` (0x55 MPEG Layer III, 0x50 MPEG
    // Layer I or II, 1 PCM), "fact", a "LIST" chunk of odd size and its pad
    // byte, then the "data" chunk's header with `dataSize`. 82 bytes.
    Stream &RiffWaveHeader(uint16_t format, uint32_t dataSize) {
        Stream fmt;
        fmt.Bytes({uint8_t(format), uint8_t(format >> 8), 2, 0}).LittleEndian32(44100).LittleEndian32(16000).Bytes({1, 0, 0, 0});
        Bytes("RIFF").LittleEndian32(dataSize + 70).Bytes("WAVE").Chunk("fmt ", fmt).Chunk("fact", Stream().LittleEndian32(5760));
        Chunk("LIST", Stream().Bytes("INFOISFT").LittleEndian32(5).Bytes("songt"));
        return Bytes("data").LittleEndian32(dataSize);
    }

    // The first frame of a stream as an encoder writes it: a frame of `frame`'s
    // kind (fourth header byte `b3`) that holds a Xing or Info header (`tag`)
    // at `offset` from the frame's start, with the frame count when asked and
    // the quality field, then, unless `encoder` is empty, a LAME-style
    // extension: the 9-byte encoder version and, 21 bytes in, delay and padding.
    struct Xing {
        std::string tag = "Xing";
        int32_t offset = 36;  // MPEG-1 stereo: the header and 32 bytes of side information
        bool hasFrameCount = true;
        uint32_t frameCount = 0;
        std::string encoder = "LAME3.100";
        uint32_t delay = 576;
        uint32_t padding = 0;
        uint8_t b3 = 0x00;
    };
    Stream &XingFrame(const FrameSpec &frame, const Xing &xing) {
        Stream body;
        body.Bytes(xing.tag).BigEndian32((xing.hasFrameCount ? 1u : 0u) | 8u);
        if (xing.hasFrameCount) body.BigEndian32(xing.frameCount);
        body.BigEndian32(0);  // quality
        if (!xing.encoder.empty()) {
            body.Bytes(xing.encoder).Zeros(21 - xing.encoder.size());
            body.Bytes({uint8_t(xing.delay >> 4), uint8_t((xing.delay & 0xF) << 4 | xing.padding >> 8), uint8_t(xing.padding)});
        }
        Bytes({frame.b0, frame.b1, frame.b2, xing.b3}).Zeros(static_cast<size_t>(xing.offset) - 4).Append(body);
        return Zeros(static_cast<size_t>(frame.frameLength) - static_cast<size_t>(xing.offset) - body.size());
    }
    // A first frame that holds a VBRI header 32 bytes after the frame header:
    // version 1, delay, quality, byte count, frame count.
    Stream &VbriFrame(const FrameSpec &frame, uint32_t frameCount) {
        Bytes({frame.b0, frame.b1, frame.b2, 0x00}).Zeros(32).Bytes("VBRI").Bytes({0, 1, 0x04, 0x5A, 0, 75});
        BigEndian32(0).BigEndian32(frameCount);
        return Zeros(static_cast<size_t>(frame.frameLength) - 36 - 18);
    }

    size_t size() const { return data_.size(); }
    const std::vector<uint8_t> &bytes() const { return data_; }
    std::vector<uint8_t> &bytes() { return data_; }

private:
    std::vector<uint8_t> data_;
};

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_STREAM_BUILDER_H
