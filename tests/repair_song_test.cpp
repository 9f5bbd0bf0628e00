// RepairSong, RepairSongFromMemory: every damage the check knows, repaired into a file that checks clean, holds the intact frames and repairs to nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes.h"
#include "check_cases.h"
#include "crc16.h"
#include "frame_header.h"
#include "junk_in_frame.h"
#include "repair_check.h"
#include "songtime.h"
#include "stack_probe.h"
#include "temp_dir.h"
#include "wav_file.h"

namespace songtime {
namespace {

using test::Repaired;
using test::RepairBytes;

TEST(RepairSong, EveryCheckCaseRepairsIntoAFileThatChecksAsReported) {
    for (const test::CheckCase &c : test::CheckCases()) {
        SCOPED_TRACE(c.name);
        const Repaired r = RepairBytes(c.bytes);
        EXPECT_EQ(test::RepairFault(c.bytes, r), "");
        if (c.damage.empty()) {
            EXPECT_NE(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
            EXPECT_TRUE(r.removals.empty());
        }
    }
}

// The plan of each damage case: every removal, in order, with its reason;
// the output is the input without them (an APE tag before the audio moved
// after it), and the outcome.
struct Removal {
    uint32_t kind;
    uint64_t offset;
    uint64_t bytes;
};
struct PlanCase {
    const char *name;  // a case of CheckCases()
    uint32_t outcome;
    std::vector<Removal> removals;
};

const uint64_t L = static_cast<uint64_t>(test::kL3Frame.frameLength);
const uint64_t n = 20;

const std::vector<PlanCase> &PlanCases() {
    static const std::vector<PlanCase> cases = {
        {"junk-before", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 0, 100}}},
        {"zeros-before", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_ZEROS_BEFORE_AUDIO, 0, 100}}},
        {"junk-between", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, 10 * L, 100}}},
        {"zeros-between", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES, 10 * L, 100}}},
        {"junk-after", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_AFTER_AUDIO, n * L, 100}}},
        {"zeros-after-before-id3v1", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_ZEROS_AFTER_AUDIO, n * L, 100}}},
        {"two-junk-bytes-at-the-end", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_AFTER_AUDIO, n * L, 2}}},
        // The frame cut to 200 bytes goes; the next one, whose header lay inside it, stays whole.
        {"lost-sync-in-frame-1", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_LOST_SYNC, 1 * L, 200}}},
        {"lost-sync-in-frame-10", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_LOST_SYNC, 10 * L, 200}}},
        {"lost-sync-in-frame-18", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_LOST_SYNC, 18 * L, 200}}},
        {"first-frame-cut-short-is-junk", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 0, 200}}},
        {"cut-frame", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_CUT_FRAME, n * L, 200}}},
        {"cut-header", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_CUT_FRAME, n * L, 2}}},
        {"last-frame-runs-into-id3v1", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_CUT_FRAME, (n - 1) * L, L - 10}}},
        {"frame-cut-off-by-id3v1", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_CUT_FRAME, n * L, 200}}},
        {"frame-cut-off-by-ape", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_CUT_FRAME, n * L, 200}}},
        {"frame-cut-off-by-lyrics3", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_CUT_FRAME, n * L, 200}}},
        {"lost-sync-before-the-last-frame", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_LOST_SYNC, (n - 2) * L, 200}}},
        {"lost-sync-then-frame-cut-off-by-ape",
         SONGTIME_REPAIR_REPAIRED,
         {{SONGTIME_FINDING_LOST_SYNC, (n - 2) * L, 200}, {SONGTIME_FINDING_CUT_FRAME, (n - 2) * L + 200, 300}}},
        {"lost-sync-then-frame-cut-off-by-id3v1",
         SONGTIME_REPAIR_REPAIRED,
         {{SONGTIME_FINDING_LOST_SYNC, (n - 2) * L, 200}, {SONGTIME_FINDING_CUT_FRAME, (n - 2) * L + 200, 300}}},
        {"stray-bytes-then-a-frame-cut-short",
         SONGTIME_REPAIR_REPAIRED,
         {{SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, 10 * L, 2}, {SONGTIME_FINDING_LOST_SYNC, 10 * L + 2, L - 2}}},
        {"junk-then-id3v2-before-audio", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 0, 20}}},
        {"junk-then-id3v2-in-stream",
         SONGTIME_REPAIR_REPAIRED,
         {{SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, 10 * L, 5}, {SONGTIME_FINDING_ID3V2_IN_STREAM, 10 * L + 5, 210}}},
        {"lost-sync-and-crc-in-one-frame", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_LOST_SYNC, 10 * L, 200}}},
        {"second-info-frame", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_INFO_FRAME_IN_STREAM, (n + 1) * L, L}}},
        {"junk-after-the-info-frame", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, L, 100}}},
        {"zeros-and-junk-after-the-tag", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_BEFORE_AUDIO, 310, 100}}},
        {"lyrics3v1-without-id3v1-is-junk", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_JUNK_AFTER_AUDIO, n * L, 25}}},
        {"id3v2-in-stream", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_ID3V2_IN_STREAM, 10 * L, 210}}},
        {"id3v1-in-stream", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_ID3V1_IN_STREAM, 10 * L, 128}}},
        {"ape-in-stream", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_APE_IN_STREAM, 10 * L, test::ApeTagWithHeader().size()}}},
        {"ape-footer-only-in-stream", SONGTIME_REPAIR_REPAIRED, {{SONGTIME_FINDING_APE_IN_STREAM, 10 * L, test::ApeTagWithHeader().size() - 32}}},
        {"ape-before-audio", SONGTIME_REPAIR_REPAIRED, {}},
        {"tag-crc", SONGTIME_REPAIR_REPAIRED, {}},
        {"frame-count-edited", SONGTIME_REPAIR_REPAIRED, {}},
        {"frame-deleted", SONGTIME_REPAIR_REPAIRED, {}},
        {"cut-at-a-frame-boundary", SONGTIME_REPAIR_REPAIRED, {}},
        // The tag's size cut to end where the audio starts, right after its header.
        {"id3v2-past-end", SONGTIME_REPAIR_REPAIRED, {}},
        // Not repairable without loss: kept as they are, nothing written.
        {"frame-crc-10", SONGTIME_REPAIR_PARTIAL, {}},
        {"music-crc-middle", SONGTIME_REPAIR_PARTIAL, {}},
        {"sample-rate-change", SONGTIME_REPAIR_PARTIAL, {}},
        {"layer-change", SONGTIME_REPAIR_PARTIAL, {}},
        // No audio: nothing to write.
        {"lone-frame", SONGTIME_REPAIR_FAILED, {}},
    };
    return cases;
}

const test::CheckCase &CaseNamed(const std::string &name) {
    static const std::vector<test::CheckCase> cases = test::CheckCases();
    for (const test::CheckCase &c : cases)
        if (c.name == name) return c;
    throw std::runtime_error("no case " + name);
}

// The input without the removals (the info frame compared apart), an APE tag
// before the audio moved after the audio.
std::vector<uint8_t> Without(const std::vector<uint8_t> &input, const std::vector<Removal> &removals) {
    std::vector<uint8_t> out;
    uint64_t at = 0;
    for (const Removal &r : removals) {
        out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(r.offset));
        at = r.offset + r.bytes;
    }
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
    return out;
}

TEST(RepairSong, PlansRemoveWhatTheCheckFoundAndKeepEveryIntactFrame) {
    for (const PlanCase &c : PlanCases()) {
        SCOPED_TRACE(c.name);
        const test::CheckCase &input = CaseNamed(c.name);
        const Repaired r = RepairBytes(input.bytes);
        EXPECT_EQ(r.report.outcome, c.outcome);
        ASSERT_EQ(r.removals.size(), c.removals.size());
        for (size_t i = 0; i < c.removals.size(); ++i) {
            EXPECT_EQ(r.removals[i].kind, c.removals[i].kind) << i;
            EXPECT_EQ(r.removals[i].offset, c.removals[i].offset) << i;
            EXPECT_EQ(r.removals[i].bytes, c.removals[i].bytes) << i;
        }
        if (c.outcome != SONGTIME_REPAIR_REPAIRED) {
            EXPECT_EQ(r.writes, 0);
            continue;
        }
        std::vector<uint8_t> expected = Without(input.bytes, c.removals);
        SongInfo in{};
        in.size = sizeof in;
        GetSongInfoFromMemory(input.bytes.data(), input.bytes.size(), &in);
        if (c.name == std::string("id3v2-past-end")) std::fill(expected.begin() + 6, expected.begin() + 10, uint8_t{0});
        if (c.name == std::string("ape-before-audio")) {
            const std::vector<uint8_t> ape = test::ApeTagWithHeader().bytes();
            expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(ape.size()));
            expected.insert(expected.end(), ape.begin(), ape.end());
        }
        ASSERT_EQ(r.bytes.size(), expected.size());
        // Byte for byte, but for the info frame, which is rewritten.
        SongInfo out{};
        out.size = sizeof out;
        GetSongInfoFromMemory(r.bytes.data(), r.bytes.size(), &out);
        const uint64_t infoAt = (out.flags & (SONGTIME_FLAG_XING | SONGTIME_FLAG_INFO)) ? out.firstFrameOffset - L : r.bytes.size();
        for (size_t i = 0; i < expected.size(); ++i) {
            if (i < infoAt || i >= infoAt + L) {
                ASSERT_EQ(r.bytes[i], expected[i]) << "at " << i;
            }
        }
        // The repaired file plays the samples the damaged one was measured
        // at (where the walk took the same frames: it counts a frame that
        // runs into the tags, and a second info frame, as audio).
        if (out.audioFrames == in.audioFrames && (out.flags & SONGTIME_FLAG_LAME) == (in.flags & SONGTIME_FLAG_LAME)) {
            EXPECT_EQ(out.samples, in.samples);
        }
    }
}

// ---- A leading ID3v2 tag whose size runs past the end ----

std::vector<uint8_t> Syncsafe(uint32_t v) {
    return {static_cast<uint8_t>(v >> 21 & 0x7F), static_cast<uint8_t>(v >> 14 & 0x7F), static_cast<uint8_t>(v >> 7 & 0x7F),
            static_cast<uint8_t>(v & 0x7F)};
}
// A frame of an ID3v2 tag of version `major`: its ID, its size (24 bits in
// 2.2, 32 in 2.3, syncsafe in 2.4), flags from 2.3 on, then `payload`.
test::Stream Id3Frame(uint8_t major, const std::string &id, const std::string &payload) {
    test::Stream s;
    s.Bytes(id);
    const uint32_t length = static_cast<uint32_t>(payload.size());
    const std::vector<uint8_t> syncsafe = Syncsafe(length);
    if (major == 2) s.Bytes({uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
    if (major == 3) s.BigEndian32(length);
    if (major == 4) s.bytes().insert(s.bytes().end(), syncsafe.begin(), syncsafe.end());
    if (major != 2) s.Bytes({0, 0});
    return s.Bytes(payload);
}

// Each case is built twice: with the sizes a damaged file has (the header's
// past the end, and the footer's or an extended header's padding size as
// wrong) and with those the repaired file must have; the repair of the
// first is the second, byte for byte, or it is declined.
struct TagCase {
    const char *name;
    uint8_t major, flags;
    // The tag's body after its header, up to its footer; `broken`: as in the damaged file.
    std::function<test::Stream(bool broken)> body;
    bool repaired;
};

std::vector<uint8_t> TagCaseBytes(const TagCase &c, bool broken, const test::Stream &before, const test::Stream &audio) {
    const test::Stream body = c.body(broken);
    const std::vector<uint8_t> size = Syncsafe(broken ? 0x0FFFFFF0u : static_cast<uint32_t>(body.size()));
    test::Stream s;
    s.Append(before).Bytes({'I', 'D', '3', c.major, 0x00, c.flags});
    s.bytes().insert(s.bytes().end(), size.begin(), size.end());
    s.Append(body);
    if (c.major == 4 && (c.flags & 0x10)) {
        s.Bytes({'3', 'D', 'I', 0x04, 0x00, c.flags});
        s.bytes().insert(s.bytes().end(), size.begin(), size.end());
    }
    return s.Append(audio).bytes();
}

TEST(RepairSong, TagSizePastTheEndIsCutWhereTheAudioStarts) {
    using test::Stream;
    const auto frames = [](uint8_t major) {
        Stream s;
        s.Append(Id3Frame(major, major == 2 ? "TT2" : "TIT2", std::string("\x03a title")));
        return s.Append(Id3Frame(major, major == 2 ? "TP1" : "TPE1", std::string("\x03an artist, a long one")));
    };
    const std::vector<TagCase> cases = {
        {"2.3, frames and padding", 3, 0x00, [&](bool) { return frames(3).Zeros(300); }, true},
        {"2.3, frames up to the audio", 3, 0x00, [&](bool) { return frames(3); }, true},
        {"2.2", 2, 0x00, [&](bool) { return frames(2).Zeros(50); }, true},
        {"2.4, frames and padding", 4, 0x00, [&](bool) { return frames(4).Zeros(64); }, true},
        {"2.4 with a footer", 4, 0x10, [&](bool) { return frames(4); }, true},
        // Version 2.3's extended header gives the padding's size: that too ends at the audio.
        {"2.3, extended header with the padding's size", 3, 0x40,
         [&](bool broken) {
             Stream s;
             s.BigEndian32(6).Bytes({0, 0}).BigEndian32(broken ? 4000 : 120);
             return s.Append(frames(3)).Zeros(120);
         },
         true},
        {"2.4, extended header", 4, 0x40,
         [&](bool) {
             Stream s;
             s.Bytes({0, 0, 0, 6, 1, 0});
             return s.Append(frames(4)).Zeros(10);
         },
         true},
        {"an empty tag", 3, 0x00, [](bool) { return Stream(); }, true},
        // Declined: the audio starts where the tag cannot end, or its frames cannot be read.
        {"the footer flag without a footer", 4, 0x10, [&](bool) { return frames(4).Zeros(20); }, false},
        {"2.3 unsynchronised", 3, 0x80, [&](bool) { return frames(3).Zeros(20); }, false},
        {"2.2 compressed", 2, 0x40, [&](bool) { return frames(2).Zeros(20); }, false},
        {"junk after the padding", 3, 0x00, [&](bool) { return frames(3).Zeros(20).Append(test::Junk(30)); }, false},
        {"junk after the frames", 3, 0x00, [&](bool) { return frames(3).Append(test::Junk(30)); }, false},
        {"audio inside a frame of it", 3, 0x00,
         [&](bool) {
             Stream frames5;
             test::AudioFrames(frames5, test::kL3Frame, 5);
             const std::vector<uint8_t> &b = frames5.bytes();
             Stream s = frames(3);
             return s.Append(Id3Frame(3, "GEOB", std::string(b.begin(), b.end()) + "rest of the object")).Zeros(40);
         },
         false},
    };
    const Stream lame = test::LameStream(static_cast<int>(n));
    Stream plain;
    test::AudioFrames(plain, test::kL3Frame, static_cast<int>(n));
    Stream good;
    good.Id3v2(100);
    for (const TagCase &c : cases) {
        for (const auto &[audioName, audio] : {std::pair<const char *, const Stream &>{"frames", plain}, {"a LAME stream", lame}}) {
            for (const bool stacked : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + audioName + (stacked ? ", after a good tag" : ""));
                const Stream before = stacked ? good : Stream();
                const std::vector<uint8_t> input = TagCaseBytes(c, true, before, audio);
                SongCheck check{};
                check.size = sizeof check;
                CheckSongFromMemory(input.data(), input.size(), &check, nullptr, nullptr, nullptr);
                ASSERT_NE(check.kinds & (1u << SONGTIME_FINDING_ID3V2_PAST_END), 0u);
                const Repaired r = RepairBytes(input);
                EXPECT_EQ(test::RepairFault(input, r), "");
                if (!c.repaired) {
                    EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_FAILED);
                    EXPECT_EQ(r.writes, 0);
                    continue;
                }
                EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
                EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_TAG_SIZE, SONGTIME_REPAIRED_TAG_SIZE);
                EXPECT_EQ(r.report.removals, 0u);
                EXPECT_EQ(r.report.framesKept, static_cast<uint32_t>(n));
                EXPECT_TRUE(r.bytes == TagCaseBytes(c, false, before, audio)) << "not the tag with its sizes ending at the audio";
            }
        }
    }
}

// The info frame's fields, old and new, after the damage that changes them.
TEST(RepairSong, InfoFrameTellsTheTruthAndNeverHidesChangedAudio) {
    const uint32_t frames = static_cast<uint32_t>(n);
    const uint32_t bytes = static_cast<uint32_t>((n + 1) * L);
    const struct {
        const char *name;
        uint32_t frames, byteCount;  // new values
        uint32_t flags;              // SONGTIME_REPAIRED_* that must be set
        uint32_t unset;              // and that must not
    } rows[] = {
        {"junk-between", frames, bytes, 0, 0},
        {"frame-count-edited", frames, bytes, SONGTIME_REPAIRED_INFO_FRAME, SONGTIME_REPAIRED_MUSIC_CRC_KEPT},
        {"tag-crc", frames, bytes, SONGTIME_REPAIRED_INFO_FRAME, SONGTIME_REPAIRED_SEEK_TABLE},
        {"frame-deleted", frames - 1, bytes - static_cast<uint32_t>(L), SONGTIME_REPAIRED_END_UNKNOWN | SONGTIME_REPAIRED_SEEK_TABLE, 0},
        {"cut-at-a-frame-boundary", frames - 3, bytes - 3 * static_cast<uint32_t>(L), SONGTIME_REPAIRED_END_UNKNOWN, 0},
        {"second-info-frame", frames + 5, bytes + 5 * static_cast<uint32_t>(L), SONGTIME_REPAIRED_INFO_FRAME, SONGTIME_REPAIRED_MUSIC_CRC_KEPT},
        {"music-crc-middle", frames, bytes, SONGTIME_REPAIRED_MUSIC_CRC_KEPT, SONGTIME_REPAIRED_INFO_FRAME},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const test::CheckCase &c = CaseNamed(row.name);
        std::vector<uint8_t> input = c.bytes;
        if (std::string(row.name) == "junk-between") {
            // A LAME stream with junk between its frames: the counts stay, the music CRC is recomputed over the same frames.
            const test::Stream lame = test::LameStream(static_cast<int>(n));
            input = lame.bytes();
            const std::vector<uint8_t> junk = test::Junk(100).bytes();
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(11 * L), junk.begin(), junk.end());
        }
        const Repaired r = RepairBytes(input);
        EXPECT_EQ(test::RepairFault(input, r), "");
        const SongRepair &rep = r.report;
        if (std::string(row.name) != "music-crc-middle") {
            EXPECT_EQ(rep.newFrameCount, row.frames);
            EXPECT_EQ(rep.newByteCount, row.byteCount);
            EXPECT_EQ(rep.newMusicLength, row.byteCount);
        }
        EXPECT_EQ(rep.flags & row.flags, row.flags);
        EXPECT_EQ(rep.flags & row.unset, 0u);
        // The end padding (0 in these streams) and the delay (576) stay.
        EXPECT_EQ(rep.newPadding, 0u);
        if (!r.bytes.empty()) {
            SongInfo out{};
            out.size = sizeof out;
            GetSongInfoFromMemory(r.bytes.data(), r.bytes.size(), &out);
            EXPECT_EQ(out.encoderDelay, 576u);
            EXPECT_EQ(out.audioFrames, row.frames);
        }
    }
}

// A flipped bit under the music CRC stays visible after a repair that had
// other work to do (junk after the audio), and the file is not repaired.
// A junk run between frames takes no audio byte: it does not excuse the CRC
// (inserted inside a frame it would, but nothing tells where it began).
TEST(RepairSong, MusicCrcFailingOverIntactFramesIsKept) {
    std::vector<uint8_t> input = CaseNamed("music-crc-middle").bytes;
    const std::vector<uint8_t> junk = test::Junk(50).bytes();
    input.insert(input.begin() + static_cast<std::ptrdiff_t>(5 * L), junk.begin(), junk.end());
    const Repaired r = RepairBytes(input);
    EXPECT_EQ(test::RepairFault(input, r), "");
    EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_PARTIAL);
    EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_WRITTEN, 0u);
    EXPECT_EQ(r.report.newMusicCrc, r.report.oldMusicCrc);
    EXPECT_EQ(r.report.damageKinds, 1u << SONGTIME_FINDING_MUSIC_CRC);
}

// The music CRC field edited, the audio intact: the tag CRC, which covers the
// field, fails as the frame stands and matches with the CRC of the frames in
// the field, under the definition the encoder used (LAME's, the muxer's);
// the field is written back and the file is the encoder's again. With a bit
// of the audio flipped too, nothing tells the field from the audio: kept.
// Another byte of the extension edited: the tag CRC is rewritten over it.
TEST(RepairSong, EditedMusicCrcFieldIsWitnessedByTheTagCrc) {
    const struct {
        const char *name;
        test::FrameSpec frame;
        uint8_t b3;
        const char *encoder;
        test::TagCrcBy by;
    } encodes[] = {
        {"lame", test::kL3Frame, 0x00, "LAME3.100", test::TagCrcBy::kLame},
        {"ffmpeg-mono", test::kL3Frame, test::kMonoMode, "Lavf59.27", test::TagCrcBy::kMuxer},
        {"ffmpeg-mpeg2-mono-180-bytes", test::kMpeg2FrameAt16k, test::kMonoMode, "Lavc59.37", test::TagCrcBy::kMuxer},
        {"lame-mpeg2-mono-180-bytes", test::kMpeg2FrameAt16k, test::kMonoMode, "LAME3.100", test::TagCrcBy::kLame},
    };
    for (const auto &e : encodes) {
        test::Stream audio;
        test::AudioFrames(audio, e.frame, static_cast<int>(n), e.b3);
        test::Stream s;
        test::EncoderInfoFrame(s, e.frame, e.b3, audio.bytes(), static_cast<uint32_t>(n), e.encoder, e.by, true).Append(audio);
        const std::vector<uint8_t> clean = s.bytes();
        const size_t tagCrcAt = test::TagCrcOffset(e.frame, e.b3);
        const size_t fieldAt = tagCrcAt - 2;
        const size_t frameLength = static_cast<size_t>(e.frame.frameLength);
        const struct {
            const char *name;
            std::vector<size_t> flips;
            uint32_t outcome;
            bool original;  // the output is the clean file
        } damages[] = {
            {"field", {fieldAt, fieldAt + 1}, SONGTIME_REPAIR_REPAIRED, true},
            {"field-and-audio", {fieldAt + 1, frameLength + 5 * frameLength + 60}, SONGTIME_REPAIR_PARTIAL, false},
            {"lowpass-byte", {tagCrcAt - 34 + 10}, SONGTIME_REPAIR_REPAIRED, false},
        };
        for (const auto &d : damages) {
            SCOPED_TRACE(std::string(e.name) + " " + d.name);
            std::vector<uint8_t> input = clean;
            for (const size_t at : d.flips) input[at] ^= 0x21;
            const Repaired r = RepairBytes(input);
            EXPECT_EQ(test::RepairFault(input, r), "");
            EXPECT_EQ(r.report.outcome, d.outcome);
            const uint16_t field = static_cast<uint16_t>(input[fieldAt] << 8 | input[fieldAt + 1]);
            EXPECT_EQ(r.report.oldMusicCrc, field);
            if (d.outcome == SONGTIME_REPAIR_PARTIAL) {
                EXPECT_EQ(r.report.newMusicCrc, field);
                EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_MUSIC_CRC_KEPT, 0u);
                EXPECT_EQ(r.report.damageKinds, 1u << SONGTIME_FINDING_MUSIC_CRC);
            } else {
                EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_MUSIC_CRC_KEPT, 0u);
                EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_INFO_FRAME, 0u);
                EXPECT_EQ(r.report.newMusicCrc, static_cast<uint32_t>(clean[fieldAt] << 8 | clean[fieldAt + 1]));
            }
            if (d.original) {
                EXPECT_TRUE(r.bytes == clean) << "not the encoder's file";
            }
        }
    }
}

// The end padding becomes 0 when the last frame was cut, and stays otherwise.
TEST(RepairSong, EndPaddingStaysUnlessTheEndWasLost) {
    const std::vector<uint8_t> audio = test::Audio(test::kL3Frame, static_cast<int>(n));
    test::Stream s;
    test::LameInfoFrame(s, test::kL3Frame, audio, static_cast<uint32_t>(n));
    std::vector<uint8_t> lame = s.bytes();
    // Padding 1000 samples: the extension's delay and padding bytes (delay 576 kept).
    const size_t extension = 4 + 32 + 120;
    lame[extension + 22] = static_cast<uint8_t>(0x00 | 1000 >> 8);
    lame[extension + 23] = static_cast<uint8_t>(1000 & 0xFF);
    lame.insert(lame.end(), audio.begin(), audio.end());
    std::vector<uint8_t> junked = lame;
    const std::vector<uint8_t> junk = test::Junk(60).bytes();
    junked.insert(junked.begin() + static_cast<std::ptrdiff_t>(5 * L), junk.begin(), junk.end());
    std::vector<uint8_t> cut = lame;
    cut.resize(cut.size() - 100);
    for (const auto &[name, input, padding] : {std::tuple<const char *, std::vector<uint8_t>, uint32_t>{"junk", junked, 1000},
                                               {"cut", cut, 0}}) {
        SCOPED_TRACE(name);
        const Repaired r = RepairBytes(input);
        EXPECT_EQ(test::RepairFault(input, r), "");
        EXPECT_EQ(r.report.oldPadding, 1000u);
        EXPECT_EQ(r.report.newPadding, padding);
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
    }
}

// A long frame cut short right before a short last frame reaches past the
// end of the audio: the walk takes it for a cut last frame. The last frame,
// whose header lies inside it and which ends where the audio ends (the file's
// end, or the tags after it), is kept; the bytes before it go as a frame cut
// short, and the end padding stays. A last frame that is cut itself, or a
// header whose frame ends elsewhere, is no such frame: the cut goes whole.
TEST(RepairSong, AnIntactLastFrameInsideACutLastFrameIsKept) {
    constexpr test::FrameSpec at320k{0xFF, 0xFB, 0xE0, 1044, 0};
    constexpr test::FrameSpec at32k{0xFF, 0xFB, 0x10, 104, 0};
    test::Stream clean;
    test::AudioFrames(clean, test::kL3Frame, 10, 0x00);
    test::AudioFrames(clean, at320k, 1, 0x00);
    test::AudioFrames(clean, at32k, 1, 0x00);
    const std::vector<uint8_t> audio = clean.bytes();
    test::Stream s;
    test::LameInfoFrame(s, test::kL3Frame, audio, 12);
    std::vector<uint8_t> lame = s.bytes();
    // Padding 1000 samples, the tag CRC written again over it.
    const size_t extension = 4 + 32 + 120, tagCrcAt = extension + 34;
    lame[extension + 22] = static_cast<uint8_t>(1000 >> 8);
    lame[extension + 23] = static_cast<uint8_t>(1000 & 0xFF);
    const uint16_t tagCrc = LameCrc(kLameCrcStart, lame.data(), tagCrcAt);
    lame[tagCrcAt] = static_cast<uint8_t>(tagCrc >> 8);
    lame[tagCrcAt + 1] = static_cast<uint8_t>(tagCrc);
    lame.insert(lame.end(), audio.begin(), audio.end());
    const uint64_t cutAt = L + 10 * L, lastAt = cutAt + 1044;
    test::Stream bigApe;
    {
        test::Stream items;
        items.LittleEndian32(600).LittleEndian32(0).Bytes("Comment").Bytes({0}).Zeros(600);
        bigApe.ApeTag(items, 2000, true);
    }
    const struct {
        const char *name;
        uint64_t cut;                // bytes of the 320 kbit/s frame deleted (from byte 500 on)
        uint64_t lastCut;            // bytes of the last frame cut off its end
        std::vector<uint8_t> tags;   // after the audio
        uint32_t kind;               // the removal
        uint64_t removed;
        uint32_t frames, padding;
    } rows[] = {
        {"at-the-file-end", 544, 0, {}, SONGTIME_FINDING_LOST_SYNC, 500, 11, 1000},
        {"before-id3v1", 544, 0, test::Stream().Id3v1().bytes(), SONGTIME_FINDING_LOST_SYNC, 500, 11, 1000},
        // Tags longer than the rest of the long frame: the walk holds it whole, into them.
        {"before-a-long-ape-tag", 544, 0, bigApe.bytes(), SONGTIME_FINDING_LOST_SYNC, 500, 11, 1000},
        {"cut-to-a-header", 1040, 0, {}, SONGTIME_FINDING_LOST_SYNC, 4, 11, 1000},
        {"the-last-frame-cut-too", 544, 10, {}, SONGTIME_FINDING_CUT_FRAME, 500 + 94, 10, 0},
        {"the-last-frame-cut-too-before-id3v1", 544, 10, test::Stream().Id3v1().bytes(), SONGTIME_FINDING_CUT_FRAME, 500 + 94, 10, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> input = lame;
        input.resize(input.size() - row.lastCut);
        input.erase(input.begin() + static_cast<std::ptrdiff_t>(lastAt - row.cut), input.begin() + static_cast<std::ptrdiff_t>(lastAt));
        input.insert(input.end(), row.tags.begin(), row.tags.end());
        const Repaired r = RepairBytes(input);
        EXPECT_EQ(test::RepairFault(input, r), "");
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
        ASSERT_EQ(r.removals.size(), 1u);
        EXPECT_EQ(r.removals[0].kind, row.kind);
        EXPECT_EQ(r.removals[0].offset, cutAt);
        EXPECT_EQ(r.removals[0].bytes, row.removed);
        EXPECT_EQ(r.report.framesKept, row.frames);
        EXPECT_EQ(r.report.newPadding, row.padding);
        EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_END_UNKNOWN, 0u);
        if (row.kind == SONGTIME_FINDING_LOST_SYNC) {
            // The info frame, the ten frames, the last frame, the tags: the input's bytes.
            std::vector<uint8_t> expected = input;
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(cutAt), expected.begin() + static_cast<std::ptrdiff_t>(cutAt + row.removed));
            EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<std::ptrdiff_t>(L), r.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(L),
                                   expected.end()));
        }
    }
}

// The stream's own info frame repeated inside it, byte for byte, is removed
// and the encode goes on: its frames counted on, its music CRC matching, its
// end padding kept. A copy that differs (another encode's info frame) starts
// a second encode, checked against it: its count exceeds the frames after
// it, so the end is taken as lost.
TEST(RepairSong, AnExactCopyOfTheInfoFrameInsideTheStreamIsNoSecondEncode) {
    const std::vector<uint8_t> audio = test::Audio(test::kL3Frame, static_cast<int>(n));
    test::Stream s;
    test::LameInfoFrame(s, test::kL3Frame, audio, static_cast<uint32_t>(n));
    std::vector<uint8_t> lame = s.bytes();
    const size_t extension = 4 + 32 + 120, tagCrcAt = extension + 34;
    lame[extension + 22] = static_cast<uint8_t>(1000 >> 8);
    lame[extension + 23] = static_cast<uint8_t>(1000 & 0xFF);
    const uint16_t tagCrc = LameCrc(kLameCrcStart, lame.data(), tagCrcAt);
    lame[tagCrcAt] = static_cast<uint8_t>(tagCrc >> 8);
    lame[tagCrcAt + 1] = static_cast<uint8_t>(tagCrc);
    const std::vector<uint8_t> info = lame;
    lame.insert(lame.end(), audio.begin(), audio.end());
    std::vector<uint8_t> other = info;
    other[4 + 32 + 8 + 3] ^= 0x01;  // its frame count
    const struct {
        const char *name;
        std::vector<uint8_t> copy;
        uint64_t cut;  // bytes cut off the end
        uint32_t padding;
        bool endUnknown;
    } rows[] = {
        {"exact-copy", info, 0, 1000, false},
        {"exact-copy-last-frame-cut", info, 100, 0, false},
        {"another-info-frame", other, 0, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> input = lame;
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(11 * L), row.copy.begin(), row.copy.end());
        input.resize(input.size() - row.cut);
        const Repaired r = RepairBytes(input);
        EXPECT_EQ(test::RepairFault(input, r), "");
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
        ASSERT_GE(r.removals.size(), 1u);
        EXPECT_EQ(r.removals[0].kind, SONGTIME_FINDING_INFO_FRAME_IN_STREAM);
        EXPECT_EQ(r.removals[0].offset, 11 * L);
        EXPECT_EQ(r.removals[0].bytes, L);
        EXPECT_EQ(r.report.framesKept, static_cast<uint32_t>(row.cut != 0 ? n - 1 : n));
        EXPECT_EQ(r.report.newPadding, row.padding);
        EXPECT_EQ((r.report.flags & SONGTIME_REPAIRED_END_UNKNOWN) != 0, row.endUnknown);
        EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_MUSIC_CRC_KEPT, 0u);
        if (row.cut == 0 && !row.endUnknown) {
            // The counts, the music CRC and the padding as the encoder wrote them; the frames, byte for byte.
            EXPECT_EQ(r.report.newFrameCount, r.report.oldFrameCount);
            EXPECT_EQ(r.report.newMusicCrc, r.report.oldMusicCrc);
            ASSERT_EQ(r.bytes.size(), lame.size());
            EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<std::ptrdiff_t>(L), r.bytes.end(), lame.begin() + static_cast<std::ptrdiff_t>(L)));
        }
    }
}

// A frame between two junk runs, with no header right after it, is passed
// over by the walk as a lone header. Its CRC-16 tells it from junk: kept,
// the runs before and after it removed (with an info frame, the music CRC
// then matches, the frame summed in its place). Without a CRC, or with one
// that fails, it goes with the junk.
TEST(RepairSong, AFrameBetweenTwoJunkRunsIsKeptWhereItsCrcConfirmsIt) {
    const struct {
        const char *name;
        test::FrameSpec frame;
        bool crc;
        bool flip;  // a bit of the lone frame's side information or allocation
        bool lame;  // after a LAME info frame
        bool kept;
    } rows[] = {
        {"layer-2-crc", test::kL2Frame, true, false, false, true},
        {"layer-3-crc", test::kL3Frame, true, false, false, true},
        {"layer-3-crc-after-a-lame-info-frame", test::kL3Frame, true, false, true, true},
        {"layer-3-crc-failing", test::kL3Frame, true, true, false, false},
        {"layer-3-no-crc", test::kL3Frame, false, false, false, false},
        {"layer-3-no-crc-after-a-lame-info-frame", test::kL3Frame, false, false, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const uint64_t length = static_cast<uint64_t>(row.frame.frameLength);
        test::Stream frames;
        test::AudioFrames(frames, row.frame, 21, 0x00, row.crc);
        std::vector<uint8_t> audio = frames.bytes();
        test::Stream s;
        if (row.lame) test::LameInfoFrame(s, test::kL3Frame, audio, 21);
        const uint64_t lead = s.size();
        std::vector<uint8_t> input = s.bytes();
        if (row.flip) audio[10 * length + 8] ^= 0x04;
        input.insert(input.end(), audio.begin(), audio.end());
        // Frame 10 between 3 zero bytes and a stray byte.
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(lead + 11 * length), '!');
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(lead + 10 * length), 3, 0);
        const Repaired r = RepairBytes(input);
        EXPECT_EQ(test::RepairFault(input, r), "");
        if (row.flip) {
            // The frame's CRC fails: removed (its bytes are also what the music CRC would miss).
            EXPECT_EQ(r.report.framesKept, 20u);
            continue;
        }
        // (Without it, a LAME stream's count exceeds the frames kept: the end is taken as lost.)
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
        EXPECT_EQ((r.report.flags & SONGTIME_REPAIRED_END_UNKNOWN) != 0, row.lame && !row.kept);
        if (row.kept) {
            EXPECT_EQ(r.report.framesKept, 21u);
            ASSERT_EQ(r.removals.size(), 2u);
            EXPECT_EQ(r.removals[0].offset, lead + 10 * length);
            EXPECT_EQ(r.removals[0].bytes, 3u);
            EXPECT_EQ(r.removals[1].offset, lead + 11 * length + 3);
            EXPECT_EQ(r.removals[1].bytes, 1u);
            EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_MUSIC_CRC_KEPT, 0u);
            if (row.lame) {
                EXPECT_EQ(r.report.newMusicCrc, r.report.oldMusicCrc);
            }
        } else {
            EXPECT_EQ(r.report.framesKept, 20u);
            ASSERT_EQ(r.removals.size(), 1u);
            EXPECT_EQ(r.removals[0].bytes, 3 + length + 1);
        }
    }
}

// The seek table: entry i is the byte at i % of the frames, from the info
// frame's start, in 256ths of the stream's bytes.
TEST(RepairSong, SeekTableFromTheFramesRealPlaces) {
    // Frames of two sizes, so that places and indexes are not proportional.
    test::Stream audio;
    for (int i = 0; i < 30; ++i) test::AudioFrames(audio, i % 3 == 0 ? test::kL3FrameAt160k : test::kL3Frame, 1);
    test::Stream s;
    test::LameInfoFrame(s, test::kL3Frame, audio.bytes(), 31);  // one frame too many: the table is rebuilt
    s.Append(audio);
    const Repaired r = RepairBytes(s.bytes());
    ASSERT_EQ(test::RepairFault(s.bytes(), r), "");
    ASSERT_NE(r.report.flags & SONGTIME_REPAIRED_SEEK_TABLE, 0u);
    std::vector<uint64_t> places;
    uint64_t at = L;
    for (int i = 0; i < 30; ++i) {
        places.push_back(at);
        at += static_cast<uint64_t>(i % 3 == 0 ? test::kL3FrameAt160k.frameLength : test::kL3Frame.frameLength);
    }
    const uint8_t *toc = r.bytes.data() + 4 + 32 + 16;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(toc[i], std::min<uint64_t>(255, 256 * places[static_cast<size_t>(i * 30 / 100)] / at)) << i;
}

// The VBRI seek table, as the Fraunhofer encoder writes it: entry i is the
// bytes of the stream's frames [i * group, (i + 1) * group), the VBRI frame
// being frame 0, divided by the scale, in entries of the stored size.
struct VbriTable {
    uint16_t entries, scale, size, group;
};
std::vector<uint8_t> VbriEntries(const std::vector<uint32_t> &lengths, const VbriTable &t) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < t.entries; ++i) {
        uint64_t sum = 0;
        for (size_t k = size_t{i} * t.group; k < (size_t{i} + 1) * t.group && k < lengths.size(); ++k) sum += lengths[k];
        const uint64_t most = t.size >= 4 ? UINT32_MAX : (uint64_t{1} << (8 * t.size)) - 1;
        const uint64_t value = std::min<uint64_t>(sum / t.scale, most);
        for (int b = t.size - 1; b >= 0; --b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
    }
    return out;
}
// A VBRI frame (MPEG-1 Layer III, 417 bytes) before `audio`, whose frames
// have `lengths` (the VBRI frame's first), with counts and table of those.
test::Stream VbriStream(const test::Stream &audio, const std::vector<uint32_t> &lengths, const VbriTable &t) {
    test::Stream s;
    s.Bytes({0xFF, 0xFB, 0x90, 0x00}).Zeros(32).Bytes("VBRI").Bytes({0, 1, 0x04, 0x5A, 0, 75});
    s.BigEndian32(static_cast<uint32_t>(L + audio.size())).BigEndian32(static_cast<uint32_t>(lengths.size() - 1));
    s.Bytes({uint8_t(t.entries >> 8), uint8_t(t.entries), uint8_t(t.scale >> 8), uint8_t(t.scale), uint8_t(t.size >> 8),
             uint8_t(t.size), uint8_t(t.group >> 8), uint8_t(t.group)});
    const std::vector<uint8_t> entries = VbriEntries(lengths, t);
    s.bytes().insert(s.bytes().end(), entries.begin(), entries.end());
    s.Zeros(static_cast<size_t>(L) - s.size());
    return s.Append(audio);
}

TEST(RepairSong, VbriSeekTableFromTheFramesRealPlaces) {
    const int frames = 30;
    // Entries as encoders write them (one frame each, the last frame in
    // none), of several frames, scaled into one byte, of four bytes.
    const VbriTable tables[] = {{frames, 1, 2, 1}, {15, 2, 2, 2}, {10, 8, 1, 3}, {8, 1, 4, 4}};
    int tablesRebuilt = 0;
    for (const VbriTable &t : tables) {
        SCOPED_TRACE(t.group);
        test::Stream audio;
        std::vector<uint32_t> lengths = {static_cast<uint32_t>(L)};
        for (int i = 0; i < frames; ++i) {
            const test::FrameSpec &f = i % 3 == 0 ? test::kL3FrameAt160k : test::kL3Frame;
            test::AudioFrames(audio, f, 1);
            lengths.push_back(static_cast<uint32_t>(f.frameLength));
        }
        const test::Stream clean = VbriStream(audio, lengths, t);
        const uint64_t table = 4 + 32 + 26;
        // Frame 10 deleted (the counts change: the table is rebuilt from
        // the frames kept), then junk inserted (the counts stay: so does it).
        uint64_t at = L;
        for (int i = 0; i < 10; ++i) at += lengths[static_cast<size_t>(i) + 1];
        std::vector<uint8_t> deleted = clean.bytes();
        deleted.erase(deleted.begin() + static_cast<std::ptrdiff_t>(at), deleted.begin() + static_cast<std::ptrdiff_t>(at + lengths[11]));
        std::vector<uint32_t> kept = lengths;
        kept.erase(kept.begin() + 11);
        const std::vector<uint8_t> expected = VbriEntries(kept, t);
        std::vector<uint8_t> junked = clean.bytes();
        const std::vector<uint8_t> junk = test::Junk(70).bytes();
        junked.insert(junked.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
        for (const auto &[name, input, entries, rebuilt] :
             {std::tuple<const char *, std::vector<uint8_t>, std::vector<uint8_t>, bool>{"deleted", deleted, expected, expected != VbriEntries(lengths, t)},
              {"junk", junked, VbriEntries(lengths, t), false}}) {
            SCOPED_TRACE(name);
            const Repaired r = RepairBytes(input);
            ASSERT_EQ(test::RepairFault(input, r), "");
            EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
            EXPECT_EQ((r.report.flags & SONGTIME_REPAIRED_SEEK_TABLE) != 0, rebuilt);
            EXPECT_EQ(r.report.newFrameCount, std::string(name) == "deleted" ? frames - 1u : frames + 0u);
            ASSERT_GE(r.bytes.size(), table + entries.size());
            EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + table, r.bytes.begin() + static_cast<std::ptrdiff_t>(table + entries.size())),
                      entries);
            if ((r.report.flags & SONGTIME_REPAIRED_SEEK_TABLE) != 0) ++tablesRebuilt;
            // The table's own fields stay as they were.
            EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + table - 8, r.bytes.begin() + table),
                      std::vector<uint8_t>(clean.bytes().begin() + table - 8, clean.bytes().begin() + table));
        }
    }
    EXPECT_EQ(tablesRebuilt, 3);  // not in groups of three frames: frame 10 goes, the sums stay
}

TEST(RepairSong, DroppingCrcFailedFramesIsAnOption) {
    const test::CheckCase &c = CaseNamed("frame-crc-10");
    const Repaired r = RepairBytes(c.bytes, SONGTIME_REPAIR_DROP_CRC_FAILED);
    EXPECT_EQ(test::RepairFault(c.bytes, r, SONGTIME_REPAIR_DROP_CRC_FAILED), "");
    EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
    ASSERT_EQ(r.removals.size(), 1u);
    EXPECT_EQ(r.removals[0].kind, SONGTIME_FINDING_FRAME_CRC);
    EXPECT_EQ(r.removals[0].offset, 10 * L);
    EXPECT_EQ(r.removals[0].bytes, L);
    EXPECT_EQ(r.removals[0].frame, 10u);  // the frames before it, not counting itself
    EXPECT_EQ(r.report.framesKept, n - 1);
}

TEST(RepairSong, WriteInfoAddsAXingFrameToAStreamWithout) {
    test::Stream s;
    test::AudioFrames(s, test::kL3Frame, 10);
    test::AudioFrames(s, test::kL3FrameAt160k, 10);
    const Repaired r = RepairBytes(s.bytes(), SONGTIME_REPAIR_WRITE_INFO);
    EXPECT_EQ(test::RepairFault(s.bytes(), r, SONGTIME_REPAIR_WRITE_INFO), "");
    EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
    EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_INFO_ADDED, 0u);
    SongInfo out{};
    out.size = sizeof out;
    ASSERT_EQ(GetSongInfoFromMemory(r.bytes.data(), r.bytes.size(), &out), SONGTIME_MEASURED);
    EXPECT_EQ(out.flags & SONGTIME_FLAG_XING, SONGTIME_FLAG_XING);
    EXPECT_EQ(out.audioFrames, 20u);
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.end() - static_cast<std::ptrdiff_t>(s.size()), r.bytes.end()), s.bytes());
    // Without the option, the clean stream is left alone.
    EXPECT_EQ(RepairBytes(s.bytes()).report.outcome, SONGTIME_REPAIR_NOTHING_TO_REPAIR);
}

// A Xing frame before `audio` (`frames` MPEG-1 stereo Layer III frames)
// with only the fields `flags` names (quality always), then, with
// `encoder`, LAME's extension with its music length, music CRC and tag CRC;
// with `filler`, the bytes after its last field are not zeros.
std::vector<uint8_t> XingStream(const std::vector<uint8_t> &audio, uint32_t frames, uint32_t flags, const std::string &encoder,
                                bool filler) {
    test::Stream f;
    f.Bytes({0xFF, 0xFB, 0x90, 0x00}).Zeros(32).Bytes("Xing").BigEndian32(flags | 0x08);
    const uint32_t bytes = static_cast<uint32_t>(L + audio.size());
    if (flags & 0x01) f.BigEndian32(frames);
    if (flags & 0x02) f.BigEndian32(bytes);
    for (int i = 0; (flags & 0x04) && i < 100; ++i) f.Bytes({static_cast<uint8_t>(i * 255 / 100)});
    f.BigEndian32(57);
    size_t crcAt = 0;
    if (!encoder.empty()) {
        f.Bytes(encoder).Zeros(21 - encoder.size()).Bytes({0x24, 0x00, 0x00}).Zeros(4).BigEndian32(bytes);
        const uint16_t music = LameCrc(kLameCrcStart, audio.data(), audio.size());
        f.Bytes({static_cast<uint8_t>(music >> 8), static_cast<uint8_t>(music)});
        crcAt = f.size();
    }
    const size_t last = f.size() + (encoder.empty() ? 0 : 2);
    f.Zeros(static_cast<size_t>(L) - f.size());
    if (filler)
        for (size_t i = last; i < f.size(); ++i) f.bytes()[i] = test::PayloadByte(i);
    if (crcAt != 0) {
        const uint16_t tag = test::TagCrcOf(f.bytes(), crcAt, test::TagCrcBy::kLame);
        f.bytes()[crcAt] = static_cast<uint8_t>(tag >> 8);
        f.bytes()[crcAt + 1] = static_cast<uint8_t>(tag);
    }
    std::vector<uint8_t> out = f.bytes();
    out.insert(out.end(), audio.begin(), audio.end());
    return out;
}

// SONGTIME_REPAIR_WRITE_INFO fills the counts and the seek table a Xing
// frame lacks, its LAME extension moved whole and its tag CRC made right;
// a frame without room for them is left as it was, and says so.
TEST(RepairSong, WriteInfoFillsTheFieldsAnInfoFrameLacks) {
    const int frames = 40;
    const std::vector<uint8_t> audio = test::Audio(test::kL3Frame, frames);
    const struct {
        const char *name;
        uint32_t flags;  // the fields the frame has
        const char *encoder;
        bool filler;
        bool junk;  // a junk run between frames too
    } rows[] = {
        {"no counts, no table", 0x00, "LAME3.100", false, false},
        {"frames only", 0x01, "LAME3.100", false, false},
        {"counts, no table", 0x03, "LAME3.100", false, false},
        {"frames and table", 0x05, "LAME3.100", false, false},
        {"bytes and table", 0x06, "LAME3.100", false, false},
        {"no extension", 0x00, "", false, false},
        {"no counts, and junk", 0x00, "LAME3.100", false, true},
        {"no room", 0x00, "LAME3.100", true, false},
        {"no room, and junk", 0x01, "LAME3.100", true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> input = XingStream(audio, frames, row.flags, row.encoder, row.filler);
        if (row.junk) {
            const std::vector<uint8_t> junk = test::Junk(90).bytes();
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(11 * L), junk.begin(), junk.end());
        }
        // Without the option, a clean file is left alone.
        const Repaired plain = RepairBytes(input);
        EXPECT_EQ(test::RepairFault(input, plain), "");
        EXPECT_EQ(plain.report.outcome, row.junk ? SONGTIME_REPAIR_REPAIRED : SONGTIME_REPAIR_NOTHING_TO_REPAIR);
        EXPECT_EQ(plain.report.flags & (SONGTIME_REPAIRED_INFO_FILLED | SONGTIME_REPAIRED_INFO_NO_ROOM), 0u);

        const Repaired r = RepairBytes(input, SONGTIME_REPAIR_WRITE_INFO);
        ASSERT_EQ(test::RepairFault(input, r, SONGTIME_REPAIR_WRITE_INFO), "");
        if (row.filler) {
            EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_INFO_NO_ROOM, 0u);
            EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_INFO_FILLED, 0u);
            EXPECT_EQ(r.report.outcome, row.junk ? SONGTIME_REPAIR_REPAIRED : SONGTIME_REPAIR_NOTHING_TO_REPAIR);
            EXPECT_EQ(r.bytes, plain.bytes);  // the junk removed, the info frame as without the option
            continue;
        }
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
        EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_INFO_FILLED, 0u);
        EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_INFO_FRAME, 0u);
        EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_INFO_NO_ROOM, 0u);
        EXPECT_EQ(r.report.newFrameCount, static_cast<uint32_t>(frames));
        EXPECT_EQ(r.report.newByteCount, static_cast<uint32_t>(L + audio.size()));
        // Every field there, in its place; the audio byte for byte after it.
        const uint8_t *x = r.bytes.data() + 36;
        EXPECT_EQ(BigEndian32(x + 4), 0x0Fu);
        EXPECT_EQ(BigEndian32(x + 8), static_cast<uint32_t>(frames));
        EXPECT_EQ(BigEndian32(x + 12), static_cast<uint32_t>(L + audio.size()));
        const bool hadToc = (row.flags & 0x04) != 0;
        for (int i = 0; i < 100; ++i) {
            const uint64_t place = L + static_cast<uint64_t>(i * frames / 100) * L;
            const uint64_t expected = hadToc ? static_cast<uint64_t>(i * 255 / 100) : std::min<uint64_t>(255, 256 * place / (L + audio.size()));
            ASSERT_EQ(x[16 + i], expected) << i;
        }
        EXPECT_EQ(BigEndian32(x + 116), 57u);  // the quality, moved
        if (*row.encoder != 0) {
            // The extension, moved whole but for its tag CRC.
            const size_t from = 36 + 8 + 4 * ((row.flags & 1) + (row.flags >> 1 & 1)) + (hadToc ? 100 : 0) + 4;
            EXPECT_EQ(std::vector<uint8_t>(x + 120, x + 120 + 34),
                      std::vector<uint8_t>(input.begin() + static_cast<std::ptrdiff_t>(from), input.begin() + static_cast<std::ptrdiff_t>(from + 34)));
        }
        SongInfo out{};
        out.size = sizeof out;
        ASSERT_EQ(GetSongInfoFromMemory(r.bytes.data(), r.bytes.size(), &out), SONGTIME_MEASURED);
        EXPECT_EQ(out.audioFrames, static_cast<uint32_t>(frames));
        EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + static_cast<std::ptrdiff_t>(L), r.bytes.end()), audio);
        if (*row.encoder != 0) {
            EXPECT_EQ(out.encoderDelay, 576u);
        }
    }
}

// The added info frame takes the format of the first frame kept, also when
// that one was found inside a frame cut short (the frames before it
// removed: a CRC-failed one dropped, the one cut short).
TEST(RepairSong, WriteInfoWhenTheFirstKeptFrameWasFoundInsideOneCutShort) {
    test::Stream s;
    test::AudioFrames(s, test::kL3Frame, 1, 0x00, true);
    s.bytes()[10] ^= 0x01;  // in the side information the CRC covers
    s.PartialFrame(test::kL3Frame, 200);
    test::AudioFrames(s, test::kL3Frame, 10);
    const uint32_t options = SONGTIME_REPAIR_WRITE_INFO | SONGTIME_REPAIR_DROP_CRC_FAILED;
    const Repaired r = RepairBytes(s.bytes(), options);
    EXPECT_EQ(test::RepairFault(s.bytes(), r, options), "");
    EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
    EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_INFO_ADDED, 0u);
    EXPECT_EQ(r.report.framesKept, 10u);
}

// The planned output is checked before a byte of it is written: a plan
// whose output the check would call damaged beyond what the report names
// (here an APE preamble before the audio, too short to be found as a tag
// once moved to the end) is declined, the damage named, nothing written.
TEST(RepairSong, APlanWhoseOutputWouldCheckDamagedIsDeclined) {
    test::Stream s;
    s.Bytes("APETAGEX").LittleEndian32(0x004B6036).LittleEndian32(0);
    test::AudioFrames(s, test::kL3Frame, 4);
    SongCheck check{};
    check.size = sizeof check;
    ASSERT_EQ(CheckSongFromMemory(s.bytes().data(), s.size(), &check, nullptr, nullptr, nullptr), SONGTIME_MEASURED);
    ASSERT_NE(check.kinds & (1u << SONGTIME_FINDING_APE_BEFORE_AUDIO), 0u);
    for (const uint32_t options : {0u, SONGTIME_REPAIR_DROP_CRC_FAILED | SONGTIME_REPAIR_WRITE_INFO}) {
        SCOPED_TRACE(options);
        const Repaired r = RepairBytes(s.bytes(), options);
        EXPECT_EQ(test::RepairFault(s.bytes(), r, options), "");
        EXPECT_EQ(r.result, SONGTIME_MEASURED);
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_FAILED);
        EXPECT_EQ(r.writes, 0);
        EXPECT_EQ(r.report.flags & SONGTIME_REPAIRED_WRITTEN, 0u);
        EXPECT_NE(r.report.damageKinds & ~(1u << SONGTIME_FINDING_APE_BEFORE_AUDIO), 0u);
        // A dry run says the same.
        SongRepair dry{};
        dry.size = sizeof dry;
        dry.options = options;
        EXPECT_EQ(RepairSongFromMemory(s.bytes().data(), s.size(), &dry, nullptr, nullptr, nullptr), SONGTIME_MEASURED);
        EXPECT_EQ(dry.outcome, SONGTIME_REPAIR_FAILED);
        EXPECT_EQ(dry.damageKinds, r.report.damageKinds);
    }
}

// A writer that stops, a dry run, and the bytes in many pieces.
int32_t SONGTIME_CALL StopAtOnce(void *, const void *, size_t) { return 1; }

TEST(RepairSong, WriterStopsADryRunWritesNothing) {
    const test::CheckCase &c = CaseNamed("junk-between");
    SongRepair rep{};
    rep.size = sizeof rep;
    EXPECT_EQ(RepairSongFromMemory(c.bytes.data(), c.bytes.size(), &rep, StopAtOnce, nullptr, nullptr), SONGTIME_WRITE_FAILED);
    EXPECT_EQ(rep.outcome, SONGTIME_REPAIR_FAILED);
    EXPECT_EQ(rep.flags & SONGTIME_REPAIRED_WRITTEN, 0u);
    SongRepair dry{};
    dry.size = sizeof dry;
    EXPECT_EQ(RepairSongFromMemory(c.bytes.data(), c.bytes.size(), &dry, nullptr, nullptr, nullptr), SONGTIME_MEASURED);
    EXPECT_EQ(dry.outcome, SONGTIME_REPAIR_REPAIRED);
    EXPECT_EQ(dry.outputBytes, c.bytes.size() - 100);
}

TEST(RepairSong, BadArgumentsWriteNothing) {
    const std::vector<uint8_t> bytes = CaseNamed("junk-between").bytes;
    SongRepair rep{};
    rep.size = 103;
    EXPECT_EQ(RepairSongFromMemory(bytes.data(), bytes.size(), &rep, nullptr, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(rep.outcome, 0u);
    rep.size = sizeof rep;
    EXPECT_EQ(RepairSongFromMemory(nullptr, 1, &rep, nullptr, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(RepairSongFromMemory(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(RepairSong(nullptr, &rep, nullptr, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(RepairSong("/nonexistent/songtime", &rep, nullptr, nullptr, nullptr), SONGTIME_OPEN_FAILED);
    EXPECT_EQ(rep.outcome, 0u);
    // A larger structure keeps its tail.
    std::vector<uint8_t> larger(sizeof(SongRepair) + 8, 0xA5);
    const uint32_t size = static_cast<uint32_t>(larger.size());
    std::memcpy(larger.data(), &size, sizeof size);
    std::memset(larger.data() + 4, 0, 4);
    EXPECT_EQ(RepairSongFromMemory(bytes.data(), bytes.size(), reinterpret_cast<SongRepair *>(larger.data()), nullptr, nullptr, nullptr),
              SONGTIME_MEASURED);
    for (size_t i = sizeof(SongRepair); i < larger.size(); ++i) EXPECT_EQ(larger[i], 0xA5) << i;
}

// A file gives the removals, report and bytes that its bytes in memory give.
TEST(RepairSong, FileAndMemoryGiveTheSameRepair) {
    test::TempDir dir;
    for (const PlanCase &c : PlanCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> &bytes = CaseNamed(c.name).bytes;
        const std::string path = dir.Write("case.mp3", bytes);
        Repaired file;
        file.report.size = sizeof file.report;
        file.result = RepairSong(path.c_str(), &file.report, test::AppendBytes, test::AppendRemoval, &file);
        const Repaired memory = RepairBytes(bytes);
        EXPECT_EQ(file.result, memory.result);
        EXPECT_EQ(std::memcmp(&file.report, &memory.report, sizeof file.report), 0);
        EXPECT_EQ(file.bytes, memory.bytes);
        ASSERT_EQ(file.removals.size(), memory.removals.size());
        for (size_t i = 0; i < file.removals.size(); ++i)
            EXPECT_EQ(std::memcmp(&file.removals[i], &memory.removals[i], sizeof(SongFinding)), 0);
    }
}

// Junk runs past what the block holds: the pieces are written in windows,
// each after a walk of its own; the memory stays the block's.
TEST(RepairSong, MoreJunkRunsThanTheBlockHolds) {
    test::Stream s;
    const int runs = 9000;
    for (int i = 0; i < runs; ++i) test::AudioFrames(s, test::kL1Frame, 2).Bytes({0x00, 0x01, 0x02});
    test::AudioFrames(s, test::kL1Frame, 2);
    test::TempDir dir;
    const std::string path = dir.Write("runs.mp1", s.bytes());
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        Repaired r;
        r.report.size = sizeof r.report;
        if (fromFile)
            r.result = RepairSong(path.c_str(), &r.report, test::AppendBytes, test::AppendRemoval, &r);
        else
            r = RepairBytes(s.bytes());
        EXPECT_EQ(r.report.removals, static_cast<uint32_t>(runs));
        EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
        EXPECT_EQ(r.bytes.size(), s.size() - 3u * runs);
        EXPECT_EQ(r.report.framesKept, 2u * runs + 2);
    }
}

#if !defined(SONGTIME_STACK_INSTRUMENTED)
// A repair of a file (the walk, then the copy) within a call's 8 KiB of
// stack, the writer doing nothing.
struct StackCall {
    std::string path;
    SongRepair report;
};
int32_t SONGTIME_CALL Discard(void *, const void *, size_t) { return 0; }
void *StackBody(void *arg) {
    auto *call = static_cast<StackCall *>(arg);
    call->report.size = sizeof call->report;
    call->report.options = 0;
    RepairSong(call->path.c_str(), &call->report, Discard, nullptr, nullptr);
    return nullptr;
}

TEST(RepairSong, StaysWithinEightKibOfStack) {
    test::Stream s;
    s.Append(test::ApeTagWithHeader());
    for (const char *name : {"lame-info-frame-is-no-damage", "junk-between", "lost-sync-in-frame-10", "id3v2-in-stream"}) {
        const std::vector<uint8_t> &bytes = CaseNamed(name).bytes;
        s.bytes().insert(s.bytes().end(), bytes.begin(), bytes.end());
    }
    test::TempDir dir;
    StackCall call;
    call.path = dir.Write("all.mp3", s.bytes());
    const size_t idle = test::IdleStackTouched();
    const size_t used = test::StackTouched(StackBody, &call);
    ASSERT_NE(used, SIZE_MAX);
    EXPECT_EQ(call.report.outcome, SONGTIME_REPAIR_REPAIRED);
    EXPECT_LE(used - idle, test::kCallStackBytes) << used - idle << " bytes";
}
#endif

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- Junk inside a frame ----

// `clean` with each insert's bytes put in at its offset (offsets into `clean`).
struct Insert {
    size_t at;
    std::vector<uint8_t> bytes;
};
std::vector<uint8_t> Inserted(std::vector<uint8_t> clean, const std::vector<Insert> &inserts) {
    for (auto i = inserts.rbegin(); i != inserts.rend(); ++i)
        clean.insert(clean.begin() + static_cast<std::ptrdiff_t>(i->at), i->bytes.begin(), i->bytes.end());
    return clean;
}

// A LAME stream (info frame, music CRC) of 20 frames, its frames with or without their CRC.
std::vector<uint8_t> LameBytes(bool frameCrc) {
    const std::vector<uint8_t> audio = test::Audio(test::kL3Frame, static_cast<int>(n), frameCrc);
    test::Stream s;
    test::LameInfoFrame(s, test::kL3Frame, audio, static_cast<uint32_t>(n));
    s.bytes().insert(s.bytes().end(), audio.begin(), audio.end());
    return s.bytes();
}

struct JunkInFrameCase {
    const char *name;
    std::vector<uint8_t> clean;
    std::vector<Insert> inserts;
    uint32_t outcome;
    uint32_t flags;     // SONGTIME_REPAIRED_* set
    uint32_t unset;     // and not set
    bool restored;      // the output is `clean`, byte for byte
    std::vector<Removal> removals;  // offsets in the damaged input
    std::vector<uint32_t> found;    // each removal's `found`
};

const std::vector<JunkInFrameCase> &JunkInFrameCases() {
    const std::vector<uint8_t> lame = LameBytes(false), lameCrc = LameBytes(true);
    const std::vector<uint8_t> plain = test::Audio(test::kL3Frame, static_cast<int>(n));
    const std::vector<uint8_t> plainCrc = test::Audio(test::kL3Frame, static_cast<int>(n), true);
    const std::vector<uint8_t> j37 = test::Junk(37).bytes(), j600 = test::Junk(600).bytes(), z50(50, 0);
    // Frame 10 of the audio: after the info frame in a LAME stream.
    const uint64_t f = 11 * L, g = 10 * L;
    const uint32_t located = SONGTIME_REPAIRED_JUNK_LOCATED, mayHold = SONGTIME_REPAIRED_MAY_HOLD_JUNK;
    const uint32_t crcKept = SONGTIME_REPAIRED_MUSIC_CRC_KEPT;
    const uint32_t junk = SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, zeros = SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES;
    // A frame's bytes repeated inside it: every cut that restores it gives the same bytes (the last one is reported).
    const std::vector<uint8_t> repeated(lame.begin() + static_cast<std::ptrdiff_t>(f + 150), lame.begin() + static_cast<std::ptrdiff_t>(f + 170));
    // A frame cut short after the junk (its bytes 200 on deleted): bytes the music CRC covered are gone.
    std::vector<uint8_t> lameCut = lame;
    lameCut.erase(lameCut.begin() + static_cast<std::ptrdiff_t>(16 * L + 200), lameCut.begin() + static_cast<std::ptrdiff_t>(17 * L));
    static const std::vector<JunkInFrameCase> cases = {
        // The music CRC tells where the run began.
        {"music-crc-middle", lame, {{f + 200, j37}}, SONGTIME_REPAIR_REPAIRED, located, mayHold | crcKept, true, {{junk, f + 200, 37}}, {0}},
        {"music-crc-after-the-header", lame, {{f + 4, j37}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true, {{junk, f + 4, 37}}, {0}},
        {"music-crc-last-byte", lame, {{f + L - 1, j37}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true, {{junk, f + L - 1, 37}}, {0}},
        {"music-crc-run-longer-than-the-frame", lame, {{f + 100, j600}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true, {{junk, f + 100, 600}}, {0}},
        {"music-crc-zeros", lame, {{f + 300, z50}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true, {{zeros, f + 300, 50}}, {0}},
        {"music-crc-repeated-bytes", lame, {{f + 150, repeated}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true, {{junk, f + 170, 20}}, {0}},
        // Between two intact frames: the music CRC matches the frames as they stand.
        {"music-crc-after-the-frame", lame, {{f + L, j37}}, SONGTIME_REPAIR_REPAIRED, 0, located | mayHold, true, {{junk, f + L, 37}}, {0}},
        // The frame's own CRC tells, where the run is inside the bytes it covers.
        {"frame-crc-side-information", plainCrc, {{g + 10, j37}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true, {{junk, g + 10, 37}}, {0}},
        {"frame-crc-header", plainCrc, {{g + 3, j37}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true, {{junk, g + 3, 37}}, {0}},
        {"frame-crc-two-runs", lameCrc, {{6 * L + 12, j37}, {f + 20, j37}}, SONGTIME_REPAIR_REPAIRED, located, mayHold, true,
         {{junk, 6 * L + 12, 37}, {junk, f + 37 + 20, 37}}, {0, 0}},
        // No CRC tells: the frame is kept as taken, its run's removal says it may hold the run's first bytes.
        {"frame-crc-beyond-what-it-covers", plainCrc, {{g + 200, j37}}, SONGTIME_REPAIR_REPAIRED, mayHold, located, false,
         {{junk, g + L, 37}}, {static_cast<uint32_t>(L)}},
        {"no-crc", plain, {{g + 200, j37}}, SONGTIME_REPAIR_REPAIRED, mayHold, located, false, {{junk, g + L, 37}}, {static_cast<uint32_t>(L)}},
        {"music-crc-two-runs", lame, {{6 * L + 100, j37}, {f + 250, j37}}, SONGTIME_REPAIR_PARTIAL, mayHold | crcKept, located, false,
         {{junk, 7 * L, 37}, {junk, f + 37 + L, 37}}, {static_cast<uint32_t>(L), static_cast<uint32_t>(L)}},
        {"music-crc-bytes-gone", lameCut, {{6 * L + 100, j37}}, SONGTIME_REPAIR_REPAIRED, mayHold, located | crcKept, false,
         {{junk, 7 * L, 37}, {SONGTIME_FINDING_LOST_SYNC, 16 * L + 37, 200}}, {static_cast<uint32_t>(L), 0}},
    };
    return cases;
}

TEST(RepairSong, JunkInsideAFrameIsCutWhereACrcTellsElseTheFrameIsMarked) {
    test::TempDir dir;
    for (const JunkInFrameCase &c : JunkInFrameCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> input = Inserted(c.clean, c.inserts);
        const Repaired r = RepairBytes(input);
        EXPECT_EQ(test::RepairFault(input, r), "");
        EXPECT_EQ(r.report.outcome, c.outcome);
        EXPECT_EQ(r.report.flags & c.flags, c.flags);
        EXPECT_EQ(r.report.flags & c.unset, 0u);
        ASSERT_EQ(r.removals.size(), c.removals.size());
        for (size_t i = 0; i < c.removals.size(); ++i) {
            EXPECT_EQ(r.removals[i].kind, c.removals[i].kind) << i;
            EXPECT_EQ(r.removals[i].offset, c.removals[i].offset) << i;
            EXPECT_EQ(r.removals[i].bytes, c.removals[i].bytes) << i;
            EXPECT_EQ(r.removals[i].found, c.found[i]) << i;
        }
        if (c.restored) {
            EXPECT_TRUE(r.bytes == c.clean) << "not the clean stream";
        } else if (c.outcome == SONGTIME_REPAIR_REPAIRED && !(c.flags & SONGTIME_REPAIRED_MUSIC_CRC_KEPT)) {
            ASSERT_EQ(r.bytes.size(), Without(input, c.removals).size());
        }
        // A file gives the same removals, report and bytes (its walks read the file again).
        const std::string path = dir.Write("junk.mp3", input);
        Repaired file;
        file.report.size = sizeof file.report;
        file.result = RepairSong(path.c_str(), &file.report, test::AppendBytes, test::AppendRemoval, &file);
        EXPECT_EQ(std::memcmp(&file.report, &r.report, sizeof file.report), 0);
        EXPECT_TRUE(file.bytes == r.bytes);
        ASSERT_EQ(file.removals.size(), r.removals.size());
        for (size_t i = 0; i < file.removals.size(); ++i)
            EXPECT_EQ(std::memcmp(&file.removals[i], &r.removals[i], sizeof(SongFinding)), 0);
    }
}

// The removals after a run the music CRC is to decide on wait for its
// decision: reported at the end of the walk when the block holds them all,
// else by one more walk; in file order either way, marked as decided.
TEST(RepairSong, RemovalsHeldBackForTheMusicCrcAreReportedInOrder) {
    test::TempDir dir;
    for (const int runs : {20, 300}) {
        for (const bool flipped : {false, true}) {
            SCOPED_TRACE(std::to_string(runs) + (flipped ? " runs, a flipped bit" : " runs"));
            std::vector<uint8_t> clean = test::LameStream(2 * runs + 20).bytes();
            if (flipped) clean[5 * L + 100] ^= 0x10;  // in the audio: the music CRC fails whatever is cut
            std::vector<Insert> inserts;
            const std::vector<uint8_t> j = test::Junk(11).bytes();
            for (int i = 0; i < runs; ++i) inserts.push_back({static_cast<size_t>((12 + 2 * i) * L), j});  // a stream goes on from two frames
            const std::vector<uint8_t> input = Inserted(clean, inserts);
            const Repaired r = RepairBytes(input);
            EXPECT_EQ(test::RepairFault(input, r), "");
            EXPECT_EQ(r.report.outcome, flipped ? SONGTIME_REPAIR_PARTIAL : SONGTIME_REPAIR_REPAIRED);
            EXPECT_EQ((r.report.flags & SONGTIME_REPAIRED_MAY_HOLD_JUNK) != 0, flipped);
            ASSERT_EQ(r.removals.size(), static_cast<size_t>(runs));
            for (int i = 0; i < runs; ++i) {
                EXPECT_EQ(r.removals[i].offset, (12 + 2 * i) * L + 11u * i) << i;
                EXPECT_EQ(r.removals[i].found, flipped ? L : 0u) << i;
            }
            if (!flipped) {
                EXPECT_TRUE(r.bytes == clean);
            }
            const std::string path = dir.Write("held.mp3", input);
            Repaired file;
            file.report.size = sizeof file.report;
            file.result = RepairSong(path.c_str(), &file.report, test::AppendBytes, test::AppendRemoval, &file);
            EXPECT_EQ(std::memcmp(&file.report, &r.report, sizeof file.report), 0);
            ASSERT_EQ(file.removals.size(), r.removals.size());
            for (size_t i = 0; i < file.removals.size(); ++i)
                EXPECT_EQ(std::memcmp(&file.removals[i], &r.removals[i], sizeof(SongFinding)), 0) << i;
        }
    }
}

// The CRC arithmetic the search relies on: a CRC run on over zeros in
// O(log n), and a cut's difference from the frame as taken.
TEST(RepairSong, JunkCutsWeighedByTheCrcsLinearity) {
    std::vector<uint8_t> zeros(100000, 0);
    for (const uint16_t crc : {uint16_t{0x1234}, uint16_t{0xFFFF}, uint16_t{1}})
        for (const size_t k : {size_t{0}, size_t{1}, size_t{7}, size_t{416}, size_t{99999}})
            EXPECT_EQ(ShiftLameCrc(crc, k), LameCrc(crc, zeros.data(), k)) << crc << " " << k;
    // Every cut's difference, against its bytes hashed whole.
    const int32_t length = 417;
    std::vector<uint8_t> taken(length), tail(length), cut(length);
    for (int32_t i = 0; i < length; ++i) {
        taken[i] = static_cast<uint8_t>(i * 37 + 11);
        tail[i] = static_cast<uint8_t>(i % 5 == 0 ? taken[i] : i * 91 + 3);  // some bytes alike: cuts in groups
    }
    taken[0] = 0xFF, taken[1] = 0xFB, taken[2] = 0x90, taken[3] = 0x00;
    HeaderFields h;
    ASSERT_TRUE(DecodeHeaderFields(taken.data(), h));
    JunkCuts cuts;
    FindJunkCuts(taken.data(), tail.data(), h, length, cuts);
    FindMusicCrcDiffs(taken.data(), tail.data(), cuts);
    const uint16_t whole = LameCrc(0, taken.data(), taken.size());
    for (int32_t q = 0; q <= length; ++q) {
        for (int32_t i = 0; i < length; ++i) cut[i] = i < q ? taken[i] : tail[i];
        EXPECT_EQ(cuts.diff[q], LameCrc(0, cut.data(), cut.size()) ^ whole) << q;
        EXPECT_EQ(cuts.diff[q], MusicCrcDiff(taken.data(), tail.data(), length, q)) << q;
        if (q > 0 && cuts.group[q] != kCutRuledOut && cuts.group[q - 1] != kCutRuledOut) {
            EXPECT_EQ(cuts.group[q] == cuts.group[q - 1], taken[q - 1] == tail[q - 1]) << q;
        }
    }
    // Weighed over 5000 bytes after the frame: one cut confirmed; two groups matching are ambiguous.
    const uint64_t after = 5000;
    const uint16_t mismatch = ShiftLameCrc(cuts.diff[200], after);
    const int32_t q = SoleCutByMusicCrc(cuts, mismatch, after);
    ASSERT_GE(q, 200);
    EXPECT_EQ(cuts.group[q], cuts.group[200]);
    JunkCuts twice = cuts;
    for (int32_t i = 0; i <= length; ++i)
        if (twice.group[i] == cuts.group[100] && twice.group[i] != kCutRuledOut) twice.diff[i] = cuts.diff[200];
    EXPECT_EQ(SoleCutByMusicCrc(twice, mismatch, after), kAmbiguousCut);
    EXPECT_EQ(SoleCutByMusicCrc(cuts, 0x5A5A ^ mismatch, after) < 0, true);
}

// A real encode with 37 random bytes inserted inside a frame, at its start,
// middle and end: the repaired file is the encode again.
TEST(RepairSong, LameEncodeWithRandomJunkInsideAFrameComesBackWhole) {
    const std::string lame = SONGTIME_LAME;
    if (lame.empty()) GTEST_SKIP() << "lame is not installed";
    test::TempDir dir;
    const std::string wav = dir.Write("tone.wav", test::Wav(44100, 2, 44100 * 3));
    const std::string mp3 = dir.Path("tone.mp3");
    ASSERT_EQ(std::system((lame + " --quiet -b 128 '" + wav + "' '" + mp3 + "'").c_str()), 0);
    const std::vector<uint8_t> clean = ReadFile(mp3);
    SongInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(GetSongInfoFromMemory(clean.data(), clean.size(), &info), SONGTIME_MEASURED);
    uint64_t at = info.firstFrameOffset;
    HeaderFields h;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(DecodeHeaderFields(clean.data() + at, h));
        at += static_cast<uint64_t>(h.frameLength);
    }
    ASSERT_TRUE(DecodeHeaderFields(clean.data() + at, h));
    uint32_t state = 2027;
    int located = 0;
    for (const int32_t p : {40, h.frameLength / 2, h.frameLength - 5}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::to_string(p) + " round " + std::to_string(round));
            std::vector<uint8_t> junk(37);
            for (uint8_t &b : junk) {
                state = state * 1103515245u + 12345u;
                b = static_cast<uint8_t>(state >> 16);
            }
            const std::vector<uint8_t> damaged = Inserted(clean, {{static_cast<size_t>(at) + static_cast<size_t>(p), junk}});
            const Repaired r = RepairBytes(damaged);
            EXPECT_EQ(test::RepairFault(damaged, r), "");
            EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
            EXPECT_NE(r.report.flags & SONGTIME_REPAIRED_JUNK_LOCATED, 0u);
            EXPECT_TRUE(r.bytes == clean) << "not the encode";
            located += r.bytes == clean;
        }
    }
    std::printf("lame encode: 37 random bytes inside frame 40, %d of 12 placements cut out exactly\n", located);
}

// ---- Encoder output and the shared corpus: nothing to repair ----

// Every encoder here in every mode: clean, so nothing is written. And each
// encode with a junk run inserted after its tenth frame comes back as it was.
TEST(RepairSong, EveryEncoderInEveryModeIsNothingToRepair) {
    const std::string lame = SONGTIME_LAME, twolame = SONGTIME_TWOLAME, ffmpeg = SONGTIME_FFMPEG;
    if (lame.empty() && twolame.empty() && ffmpeg.empty()) GTEST_SKIP() << "no encoder installed (lame, twolame, ffmpeg)";
    const std::string quiet = " -loglevel error -y -i '";
    test::TempDir dir;
    int encodes = 0;
    for (const uint32_t rate : {48000u, 44100u, 32000u, 22050u, 16000u, 11025u, 8000u}) {
        const bool mpeg1 = rate >= 32000, mpeg25 = rate < 16000;
        for (const uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
            for (const bool vbr : {false, true}) {
                const std::string mode = std::to_string(rate) + (channels == 1 ? "-mono" : "-stereo") + (vbr ? "-vbr" : "-cbr");
                const std::string wav = dir.Write(mode + ".wav", test::Wav(rate, channels, rate + 777));
                const int kbits = (mpeg1 ? 64 : mpeg25 ? 16 : 32) * channels;
                const int layer2Kbits = (mpeg1 ? 96 : 48) * channels;
                std::vector<std::pair<std::string, std::string>> commands;
                const std::string lameOut = dir.Path("lame-" + mode + ".mp3");
                if (!lame.empty()) {
                    std::string khz = std::to_string(rate / 1000.0);
                    khz.erase(khz.find_last_not_of('0') + 1);
                    if (khz.back() == '.') khz.pop_back();
                    commands.push_back({lameOut, lame + " --quiet --resample " + khz + (channels == 1 ? " -m m" : "") +
                                                     (vbr ? " -V 4" : " -b " + std::to_string(kbits)) + " '" + wav + "' '" + lameOut + "'"});
                }
                if (!ffmpeg.empty()) {
                    const std::string out = dir.Path("ffmpeg-libmp3lame-" + mode + ".mp3");
                    commands.push_back({out, ffmpeg + quiet + wav + "' -c:a libmp3lame " +
                                                 (vbr ? "-q:a 4" : "-b:a " + std::to_string(kbits) + "k") + " '" + out + "'"});
                }
                if (!ffmpeg.empty() && !lame.empty()) {
                    const std::string out = dir.Path("ffmpeg-copy-of-lame-" + mode + ".mp3");
                    commands.push_back({out, ffmpeg + quiet + lameOut + "' -c copy '" + out + "'"});
                }
                if (!twolame.empty() && !mpeg25) {
                    const std::string out = dir.Path("twolame-" + mode + ".mp2");
                    commands.push_back({out, twolame + " --quiet" + (channels == 1 ? " -m m" : "") +
                                                 (vbr ? " -V 5" : " -b " + std::to_string(layer2Kbits)) + " '" + wav + "' '" + out + "'"});
                }
                for (const auto &[path, command] : commands) {
                    SCOPED_TRACE(command);
                    ASSERT_EQ(std::system(command.c_str()), 0);
                    Repaired r;
                    r.report.size = sizeof r.report;
                    r.result = RepairSong(path.c_str(), &r.report, test::AppendBytes, test::AppendRemoval, &r);
                    EXPECT_EQ(r.result, SONGTIME_MEASURED);
                    EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_NOTHING_TO_REPAIR);
                    EXPECT_EQ(r.writes, 0);
                    // Junk inserted between two frames: removed, and the file is the encoder's again.
                    const std::vector<uint8_t> clean = ReadFile(path);
                    SongInfo info{};
                    info.size = sizeof info;
                    GetSongInfoFromMemory(clean.data(), clean.size(), &info);
                    std::vector<uint8_t> damaged = clean;
                    uint64_t at = info.firstFrameOffset;
                    for (int i = 0; i < 10; ++i) {
                        HeaderFields h;
                        ASSERT_TRUE(DecodeHeaderFields(clean.data() + at, h));
                        at += static_cast<uint64_t>(h.frameLength);
                    }
                    const std::vector<uint8_t> junk = test::Junk(333).bytes();
                    damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
                    const Repaired fixed = RepairBytes(damaged);
                    EXPECT_EQ(test::RepairFault(damaged, fixed), "");
                    EXPECT_EQ(fixed.report.outcome, SONGTIME_REPAIR_REPAIRED);
                    EXPECT_TRUE(fixed.bytes == clean) << "the repair of one junk run is not the encoder's file";
                    ++encodes;
                }
            }
        }
    }
    std::printf("%d encodes: nothing to repair, and one junk run repaired back to them\n", encodes);
}

TEST(RepairSongCorpus, FilesTheCheckCallsOkAreNothingToRepairTheRestRepairSafely) {
    const std::filesystem::path corpus = SONGTIME_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int ok = 0, repaired = 0, partial = 0, failed = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadFile(path);
        SongCheck check{};
        check.size = sizeof check;
        CheckSongFromMemory(bytes.data(), bytes.size(), &check, nullptr, nullptr, nullptr);
        const Repaired r = RepairBytes(bytes);
        EXPECT_EQ(test::RepairFault(bytes, r), "");
        if (check.verdict == SONGTIME_VERDICT_OK) {
            EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_NOTHING_TO_REPAIR);
            ++ok;
        } else {
            EXPECT_NE(r.report.outcome, SONGTIME_REPAIR_NOTHING_TO_REPAIR);
            (r.report.outcome == SONGTIME_REPAIR_REPAIRED ? repaired : r.report.outcome == SONGTIME_REPAIR_PARTIAL ? partial : failed)++;
        }
    }
    std::printf("corpus: %d ok and left alone, %d repaired, %d partly, %d not (no audio)\n", ok, repaired, partial, failed);
}

}  // namespace
}  // namespace songtime
