// The integrity check on streams built in code: every finding where it starts, the same through every form of the walk, and the CRCs.
#include "integrity_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "check_cases.h"
#include "crc16.h"
#include "exact_walk.h"
#include "frame_crc.h"
#include "random_stream.h"
#include "temp_dir.h"
#include "window.h"

namespace songtime::test {
// A case prints as its row's name (in test names and failure messages), not as its bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }
}  // namespace songtime::test

namespace songtime {
namespace {

using test::CheckCase;
using test::ExpectedFinding;

void SONGTIME_CALL Collect(void *findings, const SongFinding *finding) {
    static_cast<std::vector<SongFinding> *>(findings)->push_back(*finding);
}

struct Checked {
    int32_t result;
    SongInfo info;
    std::vector<SongFinding> findings;
    uint32_t damage;
};

// How the bytes reach the walk: in memory, through read-ahead blocks of a
// few sizes (the smallest the walk takes, and the file's), and from a file.
enum class Form { kMemory, kSmallBlock, kMidBlock, kFileBlock, kFile };
constexpr Form kForms[] = {Form::kMemory, Form::kSmallBlock, Form::kMidBlock, Form::kFileBlock, Form::kFile};

Checked Check(const std::vector<uint8_t> &bytes, Form form, uint32_t options = 0) {
    Checked out{};
    IntegrityCheck check(options, Collect, &out.findings);
    switch (form) {
        case Form::kMemory: out.result = CheckExactMemory(bytes.data(), bytes.size(), out.info, check); break;
        case Form::kSmallBlock:
        case Form::kMidBlock:
        case Form::kFileBlock: {
            const int32_t capacity = form == Form::kSmallBlock ? 4096 : form == Form::kMidBlock ? 9000 : kReadAheadBytes;
            std::vector<uint8_t> block(static_cast<size_t>(capacity));
            out.result = CheckExactMemoryThroughBlock(bytes.data(), bytes.size(), block.data(), capacity, out.info, check);
            break;
        }
        case Form::kFile: {
            test::TempDir dir;
            const std::string path = dir.Write("case.mp3", bytes);
            std::FILE *file = std::fopen(path.c_str(), "rb");
            out.result = CheckExactStream(file, out.info, check);
            std::fclose(file);
            break;
        }
    }
    check.Finish(out.result);
    out.damage = check.damage();
    return out;
}

std::string Describe(const std::vector<SongFinding> &findings) {
    std::string out;
    for (const SongFinding &f : findings)
        out += " [kind " + std::to_string(f.kind) + " at " + std::to_string(f.offset) + " +" + std::to_string(f.bytes) + "]";
    return out;
}

class CheckCaseTest : public testing::TestWithParam<CheckCase> {};

// Each case: exactly the damage it holds, where it starts, and the notes it must have.
TEST_P(CheckCaseTest, ReportsTheDamageWhereItStarts) {
    const CheckCase &c = GetParam();
    const Checked got = Check(c.bytes, Form::kMemory);
    std::vector<SongFinding> damage;
    std::vector<uint32_t> notes;
    for (const SongFinding &f : got.findings) {
        if (f.damage)
            damage.push_back(f);
        else
            notes.push_back(f.kind);
        EXPECT_EQ(f.damage != 0, f.kind <= SONGTIME_FINDING_LAST_DAMAGE);
        EXPECT_LE(f.offset + f.bytes, c.bytes.size()) << "inside the data";
        EXPECT_EQ(f.size, sizeof(SongFinding));
    }
    ASSERT_EQ(damage.size(), c.damage.size()) << Describe(got.findings);
    for (size_t i = 0; i < damage.size(); ++i) {
        EXPECT_EQ(damage[i].kind, c.damage[i].kind) << i << Describe(got.findings);
        EXPECT_EQ(damage[i].offset, c.damage[i].offset) << i << Describe(got.findings);
        const ExpectedFinding &want = c.damage[i];
        if (want.bytes >= 0) {
            EXPECT_EQ(damage[i].bytes, static_cast<uint64_t>(want.bytes)) << i << Describe(got.findings);
        }
        if (want.expected >= 0) {
            EXPECT_EQ(damage[i].expected, static_cast<uint32_t>(want.expected)) << i;
        }
        if (want.found >= 0) {
            EXPECT_EQ(damage[i].found, static_cast<uint32_t>(want.found)) << i;
        }
    }
    EXPECT_EQ(got.damage, c.damage.size());
    for (const uint32_t kind : c.information)
        EXPECT_NE(std::find(notes.begin(), notes.end(), kind), notes.end()) << "note " << kind << Describe(got.findings);
}

// Every form of the walk gives the same findings and the same SongInfo as
// the measure without the check; the same stream placed after ID3v2 tags
// of several sizes moves each finding by the tag's length, whatever read
// or window edge a finding then straddles.
TEST_P(CheckCaseTest, EveryFormAndPlaceGivesTheSameFindings) {
    const CheckCase &c = GetParam();
    const Checked reference = Check(c.bytes, Form::kMemory);
    for (const size_t tag : {size_t{0}, size_t{4096 - 300}, size_t{kReadAheadBytes - 10 - 2000}, size_t{kReadAheadBytes - 212}}) {
        std::vector<uint8_t> bytes = c.bytes;
        if (tag != 0 && c.atStart) continue;
        if (tag != 0) {
            test::Stream lead;
            lead.Id3v2(static_cast<uint32_t>(tag));
            bytes.insert(bytes.begin(), lead.bytes().begin(), lead.bytes().end());
        }
        const uint64_t shift = tag == 0 ? 0 : tag + 10;
        for (const Form form : kForms) {
            SCOPED_TRACE("tag " + std::to_string(tag) + ", form " + std::to_string(static_cast<int>(form)));
            const Checked got = Check(bytes, form);
            SongInfo plain{};
            MeasureExactMemory(bytes.data(), bytes.size(), plain);
            EXPECT_EQ(std::memcmp(&plain, &got.info, sizeof plain), 0) << "the check's walk measures as the plain one";
            std::vector<SongFinding> damage;
            for (const SongFinding &f : got.findings)
                if (f.damage) damage.push_back(f);
            std::vector<SongFinding> want;
            bool padding = false;
            for (const SongFinding &f : reference.findings) {
                // Zeros at the very start lie right after the tag put before them: its padding.
                if (tag != 0 && f.kind == SONGTIME_FINDING_ZEROS_BEFORE_AUDIO && f.offset == 0 &&
                    got.result == SONGTIME_MEASURED) {
                    padding = true;
                    continue;
                }
                if (f.damage) want.push_back(f);
            }
            if (padding) {
                const bool noted = std::any_of(got.findings.begin(), got.findings.end(), [&](const SongFinding &f) {
                    return f.kind == SONGTIME_FINDING_TAG_PADDING && f.offset == shift;
                });
                EXPECT_TRUE(noted) << Describe(got.findings);
            }
            ASSERT_EQ(damage.size(), want.size()) << Describe(got.findings);
            for (size_t i = 0; i < damage.size(); ++i) {
                EXPECT_EQ(damage[i].kind, want[i].kind);
                EXPECT_EQ(damage[i].offset, want[i].offset + shift);
                EXPECT_EQ(damage[i].frame, want[i].frame);
                EXPECT_EQ(damage[i].bytes, want[i].bytes);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CheckCaseTest, testing::ValuesIn(test::CheckCases()),
                         [](const testing::TestParamInfo<CheckCase> &param) {
                             std::string name = param.param.name;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// A tag CRC that matches neither definition is shown by the definition of
// the encoder that wrote the extension: ffmpeg's for "Lavf" and "Lavc", LAME's
// otherwise (a remux by ffmpeg keeps the "LAME" version).
TEST(IntegrityCheck, TagCrcMismatchShowsTheWritingEncodersDefinition) {
    for (const char *encoder : {"Lavf59.27", "Lavc59.37", "LAME3.100"}) {
        SCOPED_TRACE(encoder);
        test::Stream audio;
        test::AudioFrames(audio, test::kL3Frame, 5, test::kMonoMode);
        test::Stream s;
        test::EncoderInfoFrame(s, test::kL3Frame, test::kMonoMode, audio.bytes(), 5, encoder, test::TagCrcBy::kMuxer, true);
        const size_t crcAt = test::TagCrcOffset(test::kL3Frame, test::kMonoMode);
        std::vector<uint8_t> bytes = test::Flipped(s.bytes(), crcAt - 50, 0x01);  // a byte of the table of contents
        const bool muxer = encoder[0] == 'L' && encoder[1] == 'a';
        const uint16_t want = test::TagCrcOf(bytes, crcAt, muxer ? test::TagCrcBy::kMuxer : test::TagCrcBy::kLame);
        bytes.insert(bytes.end(), audio.bytes().begin(), audio.bytes().end());
        const Checked got = Check(bytes, Form::kMemory);
        const auto crc = std::find_if(got.findings.begin(), got.findings.end(),
                                      [](const SongFinding &f) { return f.kind == SONGTIME_FINDING_TAG_CRC; });
        ASSERT_NE(crc, got.findings.end()) << Describe(got.findings);
        EXPECT_EQ(crc->expected, uint32_t{bytes[crcAt]} << 8 | bytes[crcAt + 1]);
        EXPECT_EQ(crc->found, want);
        EXPECT_EQ(got.damage, 1u);
    }
}

// The note of a Lyrics3 tag gives its version in `found`.
TEST(IntegrityCheck, Lyrics3TagGivesItsVersion) {
    test::Stream v1;
    test::AudioFrames(v1, test::kL3Frame, 5).Lyrics3v1("words").Id3v1();
    test::Stream v2;
    test::AudioFrames(v2, test::kL3Frame, 5).Lyrics3v2(test::Stream().Bytes("LYR00005words")).Id3v1();
    for (const auto &[stream, version] : {std::pair<const test::Stream &, uint32_t>{v1, 1}, {v2, 2}}) {
        const Checked got = Check(stream.bytes(), Form::kFile);
        const auto note = std::find_if(got.findings.begin(), got.findings.end(),
                                       [](const SongFinding &f) { return f.kind == SONGTIME_FINDING_LYRICS3_TAG; });
        ASSERT_NE(note, got.findings.end()) << Describe(got.findings);
        EXPECT_EQ(note->found, version);
        EXPECT_EQ(note->offset, test::L3(5));
        EXPECT_EQ(note->offset + note->bytes, stream.size() - 128);
        EXPECT_EQ(got.damage, 0u);
    }
}

// Without the music CRC, nothing else changes.
TEST(IntegrityCheck, MusicCrcCanBeLeftOut) {
    for (const CheckCase &c : test::CheckCases()) {
        const Checked with = Check(c.bytes, Form::kMemory);
        const Checked without = Check(c.bytes, Form::kMemory, SONGTIME_CHECK_NO_MUSIC_CRC);
        std::vector<uint32_t> a, b;
        for (const SongFinding &f : with.findings)
            if (f.kind != SONGTIME_FINDING_MUSIC_CRC) a.push_back(f.kind);
        for (const SongFinding &f : without.findings) {
            EXPECT_NE(f.kind, SONGTIME_FINDING_MUSIC_CRC) << c.name;
            b.push_back(f.kind);
        }
        EXPECT_EQ(a, b) << c.name;
    }
}

// Random streams (frames, junk, tags): the forms agree and every finding lies inside the data.
TEST(IntegrityCheck, RandomStreamsAgreeAcrossForms) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const std::vector<uint8_t> bytes = test::RandomStream(seed, 150000).bytes();
        const Checked memory = Check(bytes, Form::kMemory);
        const Checked small = Check(bytes, Form::kSmallBlock);
        const Checked file = Check(bytes, Form::kFileBlock);
        ASSERT_EQ(memory.findings.size(), file.findings.size()) << seed;
        for (size_t i = 0; i < memory.findings.size(); ++i) {
            EXPECT_EQ(std::memcmp(&memory.findings[i], &file.findings[i], sizeof(SongFinding)), 0) << seed << " " << i;
            EXPECT_LE(memory.findings[i].offset + memory.findings[i].bytes, bytes.size());
        }
        EXPECT_EQ(memory.damage, small.damage) << seed;
    }
}

// The CRCs: the catalogue's check values, and every implementation of the
// LAME CRC against the byte-at-a-time one, at every length and alignment
// around the folding's block sizes, taken whole and in two pieces.
TEST(Crc16, CheckValues) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(FrameCrcBytes(kFrameCrcStart, digits, sizeof digits), 0xAEE7);  // CRC-16/CMS
    EXPECT_EQ(LameCrcBytewise(kLameCrcStart, digits, sizeof digits), 0xBB3D);  // CRC-16/ARC
    EXPECT_EQ(LameCrc(kLameCrcStart, digits, sizeof digits), 0xBB3D);
    uint16_t bitwise = kFrameCrcStart;
    for (const uint8_t d : digits) bitwise = FrameCrcBits(bitwise, d, 8);
    EXPECT_EQ(bitwise, 0xAEE7);
}

TEST(Crc16, EveryLameCrcAgrees) {
    std::vector<uint8_t> data(5000);
    uint32_t x = 99;
    for (uint8_t &b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    if (!HasFoldedLameCrc()) std::printf("this processor has no carry-less multiply: the folded CRC is the sliced one\n");
    if (!HasWideFoldedLameCrc()) std::printf("this processor has no VPCLMULQDQ with AVX-512: the wide CRC is the narrow one\n");
    for (size_t start = 0; start < 17; ++start) {
        for (size_t size = 0; start + size <= data.size(); size += size < 300 ? 1 : 37) {
            const uint16_t want = LameCrcBytewise(0x1D0F, data.data() + start, size);
            ASSERT_EQ(LameCrcSliced(0x1D0F, data.data() + start, size), want) << start << " " << size;
            ASSERT_EQ(LameCrcFolded(0x1D0F, data.data() + start, size), want) << start << " " << size;
            ASSERT_EQ(LameCrcWideFolded(0x1D0F, data.data() + start, size), want) << start << " " << size;
            const size_t half = size / 3;
            ASSERT_EQ(LameCrc(LameCrc(0x1D0F, data.data() + start, half), data.data() + start + half, size - half), want);
        }
    }
}

// Layer II and Layer I frames built by hand: the CRC covers the bit
// allocation (and Layer II's scfsi bits) as far as the table and the bound say.
TEST(FrameCrc, CoversTheAllocationOfLayersOneAndTwo) {
    struct Row {
        const char *name;
        uint8_t b1, b2, b3;
        int32_t length;
    };
    const Row rows[] = {
        {"layer2-192k-48k-stereo-table-a", 0xFC, 0xA4, 0x00, 576},
        {"layer2-384k-44k-stereo-table-b", 0xFC, 0xE0, 0x00, 1253},
        {"layer2-64k-48k-mono-table-a", 0xFC, 0x54, 0xC0, 192},
        {"layer2-32k-48k-mono-table-c", 0xFC, 0x14, 0xC0, 96},
        {"layer2-32k-32k-mono-table-d", 0xFC, 0x18, 0xC0, 144},
        {"layer2-128k-48k-joint-bound-8", 0xFC, 0x84, 0x50, 384},
        {"layer2-mpeg2-64k-24k", 0xF4, 0x84, 0x00, 384},
        {"layer1-64k-44k-stereo", 0xFE, 0x20, 0x00, 68},
        {"layer1-64k-44k-joint", 0xFE, 0x20, 0x60, 68},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> frame(static_cast<size_t>(row.length), 0);
        frame[0] = 0xFF;
        frame[1] = row.b1;
        frame[2] = row.b2;
        frame[3] = row.b3;
        for (size_t i = 6; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
        const FrameCrc first = CheckFrameCrc(frame.data(), row.length);
        ASSERT_NE(first.result, FrameCrcResult::kNone);
        frame[4] = static_cast<uint8_t>(first.computed >> 8);
        frame[5] = static_cast<uint8_t>(first.computed);
        EXPECT_EQ(CheckFrameCrc(frame.data(), row.length).result, FrameCrcResult::kMatches);
        frame[6] ^= 0x80;  // the first allocation bit is always covered
        EXPECT_EQ(CheckFrameCrc(frame.data(), row.length).result, FrameCrcResult::kMismatch);
        frame[6] ^= 0x80;
        frame[static_cast<size_t>(row.length) - 1] ^= 0x01;  // samples are never covered
        EXPECT_EQ(CheckFrameCrc(frame.data(), row.length).result, FrameCrcResult::kMatches);
    }
}

}  // namespace
}  // namespace songtime
