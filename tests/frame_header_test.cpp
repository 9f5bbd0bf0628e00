// DecodeFrameHeader: a table of headers worked out by hand, and every three-byte input.
#include "frame_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace songtime {
namespace {

// Checks DecodeFrameHeader against hand-worked rows, one header's full set of fields, and the
// whole range of three-byte inputs. The table rows become parameterized tests that compare kind,
// length and duration. The exhaustive test rebuilds each frame's length from the decoded fields
// through LengthFromFields, so the decoder's answer is held against separate arithmetic. Ticks
// follow from length and bitrate as length * 720 / bitrate, rounded down, which makes 90 ticks a
// millisecond.
struct HeaderCase {
    const char *name;
    uint8_t b0, b1, b2;
    HeaderKind kind;
    int32_t frameLength;
    int32_t ticks;
};

// ctest's listing and a failure name the case and its bytes, not the struct's memory.
void PrintTo(const HeaderCase &c, std::ostream *os) {
    // Three hex pairs, two spaces and the terminating NUL take 9 of the 16 bytes.
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", c.b0, c.b1, c.b2);
    *os << c.name << " (" << bytes << ")";
}

const std::vector<HeaderCase> kHeaderCases = {
    {"mpeg1-l3-128k-44k", 0xFF, 0xFB, 0x90, HeaderKind::kFrame, 417, 2345},
    {"mpeg1-l3-128k-44k-padded", 0xFF, 0xFB, 0x92, HeaderKind::kFrame, 418, 2351},
    {"mpeg1-l3-protected", 0xFF, 0xFA, 0x90, HeaderKind::kFrame, 417, 2345},
    {"mpeg1-l3-private-bit", 0xFF, 0xFB, 0x91, HeaderKind::kFrame, 417, 2345},
    {"mpeg1-l3-320k-32k", 0xFF, 0xFB, 0xE8, HeaderKind::kFrame, 1440, 3240},
    {"mpeg1-l2-192k-48k", 0xFF, 0xFD, 0xA4, HeaderKind::kFrame, 576, 2160},
    {"mpeg1-l1-448k-48k", 0xFF, 0xFF, 0xE4, HeaderKind::kFrame, 448, 720},
    {"mpeg1-l1-32k-44k", 0xFF, 0xFF, 0x10, HeaderKind::kFrame, 32, 720},
    {"mpeg1-l1-32k-44k-padded", 0xFF, 0xFF, 0x12, HeaderKind::kFrame, 36, 810},
    {"mpeg2-l1-32k-24k", 0xFF, 0xF7, 0x14, HeaderKind::kFrame, 64, 1440},
    {"mpeg2-l2-64k-24k", 0xFF, 0xF5, 0x84, HeaderKind::kFrame, 384, 4320},
    {"mpeg2-l3-64k-24k", 0xFF, 0xF3, 0x84, HeaderKind::kFrame, 192, 2160},
    {"mpeg2-l3-8k-24k-shortest", 0xFF, 0xF3, 0x14, HeaderKind::kFrame, 24, 2160},
    {"mpeg2-l3-64k-22k", 0xFF, 0xF3, 0x80, HeaderKind::kFrame, 208, 2340},
    {"mpeg25-l3-64k-8k", 0xFF, 0xE3, 0x88, HeaderKind::kFrame, 576, 6480},
    {"mpeg25-l3-8k-8k", 0xFF, 0xE3, 0x18, HeaderKind::kFrame, 72, 6480},
    {"mpeg25-l2-160k-8k-padded-longest", 0xFF, 0xE5, 0xEA, HeaderKind::kFrame, 2881, 12964},
    {"mpeg25-l1-256k-11k", 0xFF, 0xE7, 0xE0, HeaderKind::kFrame, 1112, 3127},
    {"free-format", 0xFF, 0xFB, 0x00, HeaderKind::kNotFrame, 0, 0},
    {"bitrate-index-15", 0xFF, 0xFB, 0xF0, HeaderKind::kNotFrame, 0, 0},
    {"sample-rate-index-3", 0xFF, 0xFB, 0x9C, HeaderKind::kNotFrame, 0, 0},
    {"reserved-version", 0xFF, 0xEB, 0x90, HeaderKind::kNotFrame, 0, 0},
    {"reserved-layer", 0xFF, 0xF9, 0x90, HeaderKind::kNotFrame, 0, 0},
    {"b1-lacks-top-sync-bit", 0xFF, 0x7B, 0x90, HeaderKind::kNoSync, 0, 0},
    {"b1-lacks-third-sync-bit", 0xFF, 0xDB, 0x90, HeaderKind::kNoSync, 0, 0},
    {"b0-not-ff", 0xFE, 0xFB, 0x90, HeaderKind::kNoSync, 0, 0},
    {"zeros", 0x00, 0x00, 0x00, HeaderKind::kNoSync, 0, 0},
};

class DecodeFrameHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(DecodeFrameHeaderTest, GivesKindLengthAndTicks) {
    const HeaderCase &c = GetParam();
    // Starting from -1, which no frame length can be, shows whether a refused header was written
    // to.
    FrameHeader header{-1, -1, -1, -1, -1, -1, -1};
    ASSERT_EQ(DecodeFrameHeader(c.b0, c.b1, c.b2, header), c.kind);
    if (c.kind == HeaderKind::kFrame) {
        EXPECT_EQ(header.frameLength, c.frameLength);
        EXPECT_EQ(header.ticks, c.ticks);
    } else {
        EXPECT_EQ(header.frameLength, -1) << "header written for a non-frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, DecodeFrameHeaderTest, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase> &param) {
                             std::string name = param.param.name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "free-format" is listed as free_format. Names
                             // must stay unique after this change.
                             for (char &ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

TEST(DecodeFrameHeader, FieldsOfOneHeader) {
    FrameHeader h{};
    // The codes count from zero and are not the header's raw bits: version 1 is MPEG-2 and layer 1
    // is Layer II. The length is 144000 * 64 / 24000 + 1 = 385, and 385 * 720 / 64 rounds down to
    // 4331 ticks.
    ASSERT_EQ(DecodeFrameHeader(0xFF, 0xF5, 0x86, h), HeaderKind::kFrame);  // MPEG-2 Layer II, padded
    EXPECT_EQ(h.versionCode, 1);
    EXPECT_EQ(h.layerCode, 1);
    EXPECT_EQ(h.bitrate, 64);
    EXPECT_EQ(h.sampleRate, 24000);
    EXPECT_EQ(h.padding, 1);
    EXPECT_EQ(h.frameLength, 385);
    EXPECT_EQ(h.ticks, 4331);
}

// The length a header's own fields give, written out plainly, to check the
// precomputed sizes against: slots of 4 bytes in Layer I, half the
// coefficient for Layer III below MPEG-1.
int32_t LengthFromFields(const FrameHeader &h) {
    // The order of the integer divisions matters: 32 kbit/s at 44.1 kHz gives 34 bytes, and / 4 *
    // 4 cuts that to 32 whole-slot bytes before padding adds a slot of 4.
    if (h.layerCode == 0) return 48000 * h.bitrate / h.sampleRate / 4 * 4 + 4 * h.padding;
    const int32_t coefficient = (h.layerCode == 2 && h.versionCode != 0) ? 72000 : 144000;
    return coefficient * h.bitrate / h.sampleRate + h.padding;
}

// Every three-byte input: sync is exactly the eleven bits, 3024 inputs are
// frames (9 version/layer pairs x 2 protection x 14 bitrates x 3 rates x 4
// padding/private), and every frame has a sane length and duration that
// agree with its fields.
TEST(DecodeFrameHeader, EveryInput) {
    int frames = 0;
    // The counters are int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int b1 = 0; b1 < 256; ++b1) {
            const bool sync = b0 == 0xFF && (b1 & 0xE0) == 0xE0;
            for (int b2 = 0; b2 < 256; ++b2) {
                FrameHeader h{};
                const HeaderKind kind =
                    DecodeFrameHeader(static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(b2), h);
                if (!sync) {
                    // FAIL returns from the test, so a broken decoder reports its first bad input
                    // and not millions of them.
                    if (kind != HeaderKind::kNoSync) FAIL() << "sync reported for " << b0 << " " << b1;
                    continue;
                }
                if (kind == HeaderKind::kNoSync) FAIL() << "sync missed for " << b1 << " " << b2;
                if (kind != HeaderKind::kFrame) continue;
                ++frames;
                // The padding flag is bit 1 of the third byte: 0x92 has it set, 0x90 does not.
                if (h.frameLength < kMinFrameLength || h.frameLength > kMaxFrameLength || h.ticks <= 0 ||
                    h.padding != ((b2 >> 1) & 1) || (h.layerCode == 0 && h.frameLength % 4 != 0) ||
                    h.frameLength != LengthFromFields(h) || h.ticks != h.frameLength * 720 / h.bitrate) {
                    FAIL() << "bad frame for " << b1 << " " << b2 << ": length " << h.frameLength << ", ticks "
                           << h.ticks;
                }
            }
        }
    }
    // The loop passes over refused headers without complaint, so this total is what catches a
    // valid header being turned down.
    EXPECT_EQ(frames, 3024);
}

}  // namespace
}  // namespace songtime
