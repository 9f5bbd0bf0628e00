// The exact measure on streams built in code: tags, sync, free format, format changes, the info frame, the trim, the milliseconds.
#include "exact_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "info_frame.h"
#include "exact_cases.h"
#include "stream_builder.h"
#include "tag_bounds.h"

namespace songtime {
namespace {

using test::kL1Frame;
using test::kL2Frame;
using test::kL3Frame;
using test::kSlowFrame;
using test::Stream;

using test::ExactCase;
using test::Expected;
using test::FreeFormatFrames;
using test::kCrcFrame;
using test::kL3Frame160;
using test::kMeasured;
using test::kMpeg2Frame24k;
using test::kNoAudio;
using test::Xing;

Expected Got(int32_t result, const SongInfo &info) {
    return {result, info.samples, info.ms, info.sampleRate, info.channels, info.audioFrames, info.encoderDelay,
            info.encoderPadding, info.flags};
}

void ExpectSame(const Expected &got, const Expected &want) {
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.samples, want.samples);
    EXPECT_EQ(got.ms, want.ms);
    EXPECT_EQ(got.sampleRate, want.sampleRate);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.audioFrames, want.audioFrames);
    EXPECT_EQ(got.encoderDelay, want.encoderDelay);
    EXPECT_EQ(got.encoderPadding, want.encoderPadding);
    EXPECT_EQ(got.flags, want.flags) << std::hex << "got 0x" << got.flags << ", want 0x" << want.flags;
}

SongInfo Blank() {
    SongInfo info;
    std::memset(&info, 0xA5, sizeof info);  // every field must be written
    info.size = sizeof info;
    return info;
}

int32_t MeasureInMemory(const Stream &stream, SongInfo &info) {
    return MeasureExactMemory(stream.bytes().data(), stream.size(), info);
}

// Writes the stream to an anonymous temporary file and measures it there.
int32_t MeasureInFile(const Stream &stream, SongInfo &info, bool smallBlock = false) {
    std::FILE *file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return -100;
    }
    if (stream.size() != 0) std::fwrite(stream.bytes().data(), 1, stream.size(), file);
    std::fflush(file);
    std::rewind(file);
    const int32_t result = smallBlock ? MeasureExactStreamInSmallBlock(file, info) : MeasureExactStream(file, info);
    std::fclose(file);
    return result;
}

TEST(ExactWalk, RuleCases) {
    for (const ExactCase &c : test::ExactCases()) {
        SCOPED_TRACE(c.name);
        SongInfo info = Blank();
        const int32_t result = MeasureInMemory(c.stream, info);
        ExpectSame(Got(result, info), c.expected);
        EXPECT_EQ(info.size, sizeof info);
    }
}

// The file stream (through the read-ahead block, and through the small
// block) gives the same struct, field for field, as memory.
TEST(ExactWalk, FileStreamAgreesWithMemory) {
    for (const ExactCase &c : test::ExactCases()) {
        SCOPED_TRACE(c.name);
        SongInfo fromMemory = Blank();
        const int32_t result = MeasureInMemory(c.stream, fromMemory);
        for (const bool smallBlock : {false, true}) {
            SongInfo fromFile = Blank();
            EXPECT_EQ(MeasureInFile(c.stream, fromFile, smallBlock), result);
            EXPECT_EQ(std::memcmp(&fromFile, &fromMemory, sizeof fromFile), 0) << "small block: " << smallBlock;
        }
    }
}

TEST(ExactWalk, StreamFacts) {
    SongInfo info = Blank();
    ASSERT_EQ(MeasureInMemory(Stream().Id3v2(100).Append(Xing(Stream::Xing{})).Frames(kL3Frame, 10), info), kMeasured);
    EXPECT_EQ(info.firstFrameOffset, 110u + 417u);  // after the tag and the info frame
    EXPECT_EQ(info.audioBytes, 10u * 417u);
    EXPECT_EQ(info.mpegVersion, 10u);
    EXPECT_EQ(info.layer, 3u);
    // 417 bytes each 1152/44100 s: 127706 bit/s, not the nominal 128000.
    EXPECT_EQ(info.bitrate, 127706u);
    EXPECT_EQ(info.bitrateMode, SONGTIME_CBR);

    ASSERT_EQ(MeasureInMemory(Stream().Frames(kL3Frame, 5).Frames(kL3Frame160, 5), info), kMeasured);
    EXPECT_EQ(info.bitrateMode, SONGTIME_VBR);
    EXPECT_EQ(info.audioBytes, 5u * 417u + 5u * 522u);

    ASSERT_EQ(MeasureInMemory(Stream().Frames(kSlowFrame, 4), info), kMeasured);
    EXPECT_EQ(info.mpegVersion, 25u);
    EXPECT_EQ(info.bitrate, 8000u);
    ASSERT_EQ(MeasureInMemory(Stream().Frames(kMpeg2Frame24k, 4), info), kMeasured);
    EXPECT_EQ(info.mpegVersion, 20u);
    ASSERT_EQ(MeasureInMemory(Stream().Frames(kL1Frame, 4), info), kMeasured);
    EXPECT_EQ(info.layer, 1u);

    ASSERT_EQ(MeasureInMemory(Stream(), info), kNoAudio);
    EXPECT_EQ(info.bitrateMode, 0u);
    EXPECT_EQ(info.firstFrameOffset, 0u);
    EXPECT_EQ(MeasureExactMemory(nullptr, 0, info), kNoAudio);
}

// Streams placed at every offset around the read-ahead block's end (and the
// search view's): frames straddling it, junk up to it, a sync pair split by it.
TEST(ExactWalk, BlockBoundariesInFileStream) {
    const Stream body = Stream().Frames(kL3Frame, 3).Zeros(333).Frames(kL2Frame, 4).Append(FreeFormatFrames(5)).Frames(kL3Frame, 3);
    for (const size_t junk : {size_t{0}, size_t{1}, size_t{16 * 1024}, size_t{60 * 1024 - 1000}}) {
        for (size_t shift = 0; shift < 1200; shift += 7) {
            SCOPED_TRACE(junk + shift);
            const Stream stream = Stream().Zeros(junk + shift).Append(body).Zeros(70 * 1024).Append(body);
            SongInfo fromMemory = Blank();
            const int32_t result = MeasureInMemory(stream, fromMemory);
            ASSERT_EQ(result, kMeasured);
            EXPECT_EQ(fromMemory.audioFrames, 30u);
            SongInfo fromFile = Blank();
            EXPECT_EQ(MeasureInFile(stream, fromFile), result);
            EXPECT_EQ(std::memcmp(&fromFile, &fromMemory, sizeof fromFile), 0);
        }
    }
}

#if defined(__GLIBC__)
// A stream whose reads fail with EIO from byte `failAt` of `bytes` on (and
// seek freely), as a file on a failing disk does.
class FailingFile {
public:
    FailingFile(const std::vector<uint8_t> &bytes, size_t failAt) : bytes_(bytes), failAt_(failAt) {
        cookie_io_functions_t io{};
        io.read = [](void *self, char *buf, size_t n) -> ssize_t { return static_cast<FailingFile *>(self)->Read(buf, n); };
        io.seek = [](void *self, off64_t *offset, int whence) -> int {
            return static_cast<FailingFile *>(self)->Seek(offset, whence);
        };
        file_ = fopencookie(this, "rb", io);
    }
    ~FailingFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    std::FILE *file() const { return file_; }

private:
    ssize_t Read(char *buf, size_t n) {
        if (position_ >= failAt_) {
            errno = EIO;
            return -1;
        }
        const size_t end = std::min({failAt_, bytes_.size(), position_ + n});
        if (end <= position_) return 0;
        std::memcpy(buf, bytes_.data() + position_, end - position_);
        const size_t got = end - position_;
        position_ = end;
        return static_cast<ssize_t>(got);
    }
    int Seek(off64_t *offset, int whence) {
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(position_)
                                                                         : static_cast<off64_t>(bytes_.size());
        if (base + *offset < 0) return -1;
        position_ = static_cast<size_t>(base + *offset);
        *offset = static_cast<off64_t>(position_);
        return 0;
    }

    const std::vector<uint8_t> &bytes_;
    size_t failAt_;
    size_t position_ = 0;
    std::FILE *file_ = nullptr;
};

// A read that fails part-way: the frames read whole before it are reported,
// marked as a read error; the frame the error cut is no cut frame.
TEST(ExactWalk, ReadErrorPartWay) {
    const Stream stream = Stream().Frames(kL3Frame, 300).Id3v1();
    const struct {
        size_t failAt;
        uint32_t frames;
        int32_t result;
    } cases[] = {
        {0, 0, SONGTIME_READ_ERROR},
        {417 * 50 + 100, 50, SONGTIME_READ_ERROR},
        {417 * 200, 200, SONGTIME_READ_ERROR},
        {stream.size() - 10, 300, SONGTIME_READ_ERROR},  // the end read for the tags fails
        {stream.size() + 1, 300, kMeasured},
    };
    for (const auto &c : cases) {
        for (const bool smallBlock : {false, true}) {
            SCOPED_TRACE(std::to_string(c.failAt) + (smallBlock ? ", small block" : ""));
            FailingFile failing(stream.bytes(), c.failAt);
            ASSERT_NE(failing.file(), nullptr);
            SongInfo info = Blank();
            const int32_t result =
                smallBlock ? MeasureExactStreamInSmallBlock(failing.file(), info) : MeasureExactStream(failing.file(), info);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(info.audioFrames, c.frames);
            EXPECT_EQ(info.samples, uint64_t{c.frames} * 1152);
            EXPECT_EQ((info.flags & SONGTIME_FLAG_READ_ERROR) != 0, c.result == SONGTIME_READ_ERROR);
            EXPECT_EQ(info.flags & SONGTIME_FLAG_CUT_FRAME, 0u);
        }
    }
}
#endif

TEST(TagBounds, Id3v2TagBytes) {
    const uint8_t v23[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x0F, 0x46};
    EXPECT_EQ(Id3v2TagBytes(v23, 10), 2000u);
    EXPECT_EQ(Id3v2TagBytes(v23, 9), 0u);  // too few bytes to tell
    const uint8_t v24Footer[10] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 100};
    EXPECT_EQ(Id3v2TagBytes(v24Footer, 10), 120u);
    // The footer flag means nothing before version 2.4.
    const uint8_t v23Flag[10] = {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 100};
    EXPECT_EQ(Id3v2TagBytes(v23Flag, 10), 110u);
    const uint8_t badSize[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0};
    EXPECT_EQ(Id3v2TagBytes(badSize, 10), 0u);
    const uint8_t badVersion[10] = {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Id3v2TagBytes(badVersion, 10), 0u);
}

TEST(TagBounds, TrailingTagsThatDoNotFit) {
    // An APE footer claiming more bytes than the file has, a Lyrics3v2 size
    // that is not six digits, and one with no "LYRICSBEGIN" where it points:
    // none is a tag, and the audio ends at the end of the file.
    const Stream frames = Stream().Frames(kL3Frame, 3);
    const std::vector<Stream> streams = {
        Stream().Append(frames).Bytes("APETAGEX").LittleEndian32(2000).LittleEndian32(1 << 20).Zeros(16),
        Stream().Append(frames).Bytes("LYRICSBEGIN").Bytes("00x011LYRICS200"),
        Stream().Append(frames).Bytes("LYRICSXEGIN").Bytes("000011LYRICS200"),
        Stream().Append(frames).Bytes({'3', 'D', 'I', 4, 0, 0, 0, 0, 0, 20}),
    };
    for (const Stream &s : streams) {
        const TrailingTags tags = FindTrailingTags(s.bytes().data(), s.size());
        EXPECT_EQ(tags.audioEnd, s.size());
        EXPECT_EQ(tags.found, 0u);
    }
    const Stream ape = Stream().Append(frames).ApeTag(Stream().Zeros(40), 2000, true);
    EXPECT_EQ(FindTrailingTags(ape.bytes().data(), ape.size()).audioEnd, frames.size());
    // A footer that announces a header that is not there: the tag is the footer's size.
    Stream noHeader = Stream().Append(frames).ApeTag(Stream().Zeros(40), 2000, true);
    noHeader.bytes()[frames.size()] = 'X';
    const TrailingTags tags = FindTrailingTags(noHeader.bytes().data(), noHeader.size());
    EXPECT_EQ(tags.audioEnd, frames.size() + 32);
    EXPECT_EQ(tags.found, kFoundApe);
}

// Lyrics3 v1 is found by searching back from "LYRICSEND" for "LYRICSBEGIN":
// in the file form through reads before the last KiB, which the marker may
// straddle; the same answer as in memory for every place of it.
TEST(TagBounds, Lyrics3v1FoundInFileAsInMemory) {
    for (size_t lyrics = 900; lyrics < 1600; ++lyrics) {
        SCOPED_TRACE(lyrics);
        const Stream s = Stream().Frames(kL3Frame, 2).Lyrics3v1(std::string(lyrics, 'x')).Id3v1();
        const TrailingTags memory = FindTrailingTags(s.bytes().data(), s.size());
        EXPECT_EQ(memory.audioEnd, 2u * 417u);
        EXPECT_EQ(memory.found, kFoundLyrics3v1 | kFoundId3v1);
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(s.bytes().data(), 1, s.size(), file);
        std::fflush(file);
        const TrailingTags fromFile = FindTrailingTags(file, s.size());
        std::fclose(file);
        EXPECT_EQ(fromFile.audioEnd, memory.audioEnd);
        EXPECT_EQ(fromFile.found, memory.found);
        EXPECT_FALSE(fromFile.readError);
    }
    // The first "LYRICSBEGIN" within reach: a second one inside the lyrics is text.
    const Stream twice = Stream().Frames(kL3Frame, 2).Lyrics3v1("LYRICSBEGIN inside").Id3v1();
    EXPECT_EQ(FindTrailingTags(twice.bytes().data(), twice.size()).audioEnd, 2u * 417u);
}

// A RIFF/WAVE header cut at every length and with every byte of it changed:
// the file and memory forms agree, and a wrapper found is always walked inside the data.
TEST(ExactWalk, RiffWaveHeaderCutOrChangedAnywhere) {
    const Stream whole = Stream().RiffWaveHeader(0x55, 5 * 417).Frames(kL3Frame, 5).Bytes({0}).Chunk("LIST", Stream().Zeros(9));
    std::vector<Stream> variants;
    for (size_t cut = 0; cut <= 90; ++cut) {
        variants.push_back(Stream().Append(whole));
        variants.back().bytes().resize(cut);
    }
    for (size_t at = 0; at < 82; ++at) {
        for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Stream changed = Stream().Append(whole);
            changed.bytes()[at] = value;
            variants.push_back(changed);
        }
    }
    for (const Stream &s : variants) {
        SongInfo fromMemory = Blank();
        const int32_t result = MeasureInMemory(s, fromMemory);
        if (fromMemory.flags & SONGTIME_FLAG_RIFF_WAVE) {
            EXPECT_LE(fromMemory.audioFrames, 5u);
        }
        for (const bool smallBlock : {false, true}) {
            SongInfo fromFile = Blank();
            EXPECT_EQ(MeasureInFile(s, fromFile, smallBlock), result);
            EXPECT_EQ(std::memcmp(&fromFile, &fromMemory, sizeof fromFile), 0) << s.size();
        }
    }
}

TEST(InfoFrame, OnlyLayer3FramesCarryOne) {
    Stream s = Stream().XingFrame(kL3Frame, Stream::Xing{});
    HeaderFields header;
    ASSERT_TRUE(DecodeHeaderFields(s.bytes().data(), header));
    EXPECT_EQ(ReadInfoFrame(s.bytes().data(), 417, header).kind, InfoKind::kXing);
    // The same bytes read as a Layer II frame hold no info header.
    header.layerCode = 1;
    EXPECT_EQ(ReadInfoFrame(s.bytes().data(), 417, header).kind, InfoKind::kNone);
    // An extension cut off by the frame's end is not read.
    header.layerCode = 2;
    const InfoFrame shortFrame = ReadInfoFrame(s.bytes().data(), 60, header);
    EXPECT_EQ(shortFrame.kind, InfoKind::kXing);
    EXPECT_FALSE(shortFrame.hasExtension);
}

}  // namespace
}  // namespace songtime
