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

    size_t size() const { return data_.size(); }
    const std::vector<uint8_t> &bytes() const { return data_; }
    std::vector<uint8_t> &bytes() { return data_; }

private:
    std::vector<uint8_t> data_;
};

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_STREAM_BUILDER_H
