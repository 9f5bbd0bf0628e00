// CheckSong, CheckSongFromMemory through the exported functions: arguments, file and memory alike, the stack, encoder output and the shared corpus.
#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check_cases.h"
#include "frame_header.h"
#include "songtime.h"
#include "stack_probe.h"
#include "temp_dir.h"
#include "wav_file.h"

namespace songtime {
namespace {

// The user pointer handed to the check comes back as the first argument, here the vector to fill.
// Each finding is copied, so the list does not depend on the pointer staying good after the
// callback returns.
void SONGTIME_CALL Collect(void *findings, const SongFinding *finding) {
    static_cast<std::vector<SongFinding> *>(findings)->push_back(*finding);
}

// What one call gives back: its return value, both structures as the call left them, and the
// findings in the order the callback received them.
struct Result {
    int32_t result;
    SongCheck check;
    SongInfo info;
    std::vector<SongFinding> findings;
};

// Both `size` fields are set before the call because the library reads them to decide how much it
// may write, and refuses a structure that is too small. Everything else starts as zeros, so whole
// structures can be compared with memcmp afterwards.
Result CheckPath(const std::string &path, uint32_t options = 0) {
    Result r{};
    r.check.size = sizeof r.check;
    r.check.options = options;
    r.info.size = sizeof r.info;
    r.result = CheckSong(path.c_str(), &r.check, &r.info, Collect, &r.findings);
    return r;
}

// The same set-up as CheckPath, so any difference between two results comes from the input form.
// An empty vector may hand over a null pointer with length 0, which is a valid call.
Result CheckBytes(const std::vector<uint8_t> &bytes, uint32_t options = 0) {
    Result r{};
    r.check.size = sizeof r.check;
    r.check.options = options;
    r.info.size = sizeof r.info;
    r.result = CheckSongFromMemory(bytes.data(), bytes.size(), &r.check, &r.info, Collect, &r.findings);
    return r;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The two forms agree finding for finding, the SongInfo is GetSongInfo's,
// the counts are the findings', and every finding lies inside the file.
void ExpectConsistent(const Result &file, const Result &memory, const std::string &path, uint64_t size) {
    // A failed ASSERT leaves only this helper, not the test that called it. The size check below
    // it must come before the loop, which indexes both lists by the same `i`.
    ASSERT_EQ(file.result, memory.result);
    ASSERT_EQ(file.findings.size(), memory.findings.size());
    for (size_t i = 0; i < file.findings.size(); ++i) {
        EXPECT_EQ(std::memcmp(&file.findings[i], &memory.findings[i], sizeof(SongFinding)), 0) << i;
        // A finding may end exactly at the end of the file, hence less or equal.
        EXPECT_LE(file.findings[i].offset + file.findings[i].bytes, size) << i;
    }
    uint32_t damage = 0;
    // Adding up `damage` counts the findings only because it is 1 for damage and 0 for a note. The
    // two checks below tie that sum, and the total with the notes, to the counts in SongCheck.
    for (const SongFinding &f : file.findings) damage += f.damage;
    EXPECT_EQ(file.check.damage, damage);
    EXPECT_EQ(file.check.damage + file.check.information, file.findings.size());
    // Zeroed and sized the same way as the SongInfo in CheckPath and CheckBytes, since the memcmp
    // below takes in every byte, `size` and any padding included.
    SongInfo plain{};
    plain.size = sizeof plain;
    GetSongInfo(path.c_str(), &plain);
    EXPECT_EQ(std::memcmp(&plain, &file.info, sizeof plain), 0);
    EXPECT_EQ(std::memcmp(&plain, &memory.info, sizeof plain), 0);
}

TEST(CheckSong, FileAndMemoryGiveTheSameFindings) {
    test::TempDir dir;
    for (const test::CheckCase &c : test::CheckCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name + ".mp3", c.bytes);
        // One case goes through the path and the memory call with default options; its byte count
        // is the limit for the findings' ranges.
        ExpectConsistent(CheckPath(path), CheckBytes(c.bytes), path, c.bytes.size());
    }
}

// A lone frame is no audio and no damage: the no-frames verdict, the note in kindsHigh.
TEST(CheckSong, LoneFrameKeepsTheNoFramesVerdict) {
    int seen = 0;
    for (const test::CheckCase &c : test::CheckCases()) {
        // rfind with position 0 can match only at the start of the name, so this keeps the cases
        // whose name begins with "lone-frame".
        if (c.name.rfind("lone-frame", 0) != 0) continue;
        SCOPED_TRACE(c.name);
        ++seen;
        const Result r = CheckBytes(c.bytes);
        EXPECT_EQ(r.result, SONGTIME_NO_AUDIO);
        EXPECT_EQ(r.check.verdict, SONGTIME_VERDICT_NO_FRAMES);
        EXPECT_EQ(r.check.damage, 0u);
        // Kinds from 32 up have their bit in `kindsHigh`, at kind minus 32. Comparing the whole
        // word also shows that no other high kind was reported.
        EXPECT_EQ(r.check.kindsHigh, 1u << (SONGTIME_FINDING_LONE_FRAME - 32));
    }
    // Without this count the test would pass with nothing checked if the cases were renamed or
    // removed. Adding another lone-frame case means changing the number.
    EXPECT_EQ(seen, 2);
}

TEST(CheckSong, BadArgumentsWriteNothing) {
    const std::vector<uint8_t> bytes = test::LameStream(5).bytes();
    SongCheck check{};
    SongInfo info{};
    // Paints the SongCheck so that an untouched field reads 0x5A in every byte, then restores the
    // two fields the library reads as input. It must run again before a call that needs a valid
    // `size` after a test has spoiled one.
    const auto reset = [&] {
        std::memset(&check, 0x5A, sizeof check);
        check.size = sizeof check;
        check.options = 0;
        info.size = sizeof info;
    };
    reset();
    EXPECT_EQ(CheckSong(nullptr, &check, &info, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(CheckSong("x.mp3", nullptr, &info, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(CheckSongFromMemory(nullptr, 10, &check, &info, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    check.size = 19;  // below the 20 bytes of 1.2
    EXPECT_EQ(CheckSongFromMemory(bytes.data(), bytes.size(), &check, &info, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(check.damage, 0x5A5A5A5Au) << "nothing written";
    reset();
    // One byte short is enough for refusal: the SongInfo has to be there in full. The SongCheck is
    // valid here, so the refusal can only come from `info`.
    info.size = sizeof info - 1;
    EXPECT_EQ(CheckSongFromMemory(bytes.data(), bytes.size(), &check, &info, nullptr, nullptr), SONGTIME_BAD_ARGUMENT);
    // Null data with no bytes, null info, null callback: a valid call.
    reset();
    EXPECT_EQ(CheckSongFromMemory(nullptr, 0, &check, nullptr, nullptr, nullptr), SONGTIME_NO_AUDIO);
    // The paint is gone: a valid call with no bytes still fills in the counts, here with zero.
    EXPECT_EQ(check.damage, 0u);
    EXPECT_EQ(CheckSongFromMemory(bytes.data(), bytes.size(), &check, nullptr, nullptr, nullptr), SONGTIME_MEASURED);
    EXPECT_EQ(check.damage, 0u);
    // The stream's info frame is reported as a note, so `kinds` has a bit set although `damage` is
    // 0. Equality rules out every other kind below 32.
    EXPECT_EQ(check.kinds, 1u << SONGTIME_FINDING_INFO_FRAME);
}

TEST(CheckSong, OpenFailureSetsErrnoAndCallsNothing) {
    std::vector<SongFinding> findings;
    SongCheck check{};
    check.size = sizeof check;
    // A mark to show that a failed open leaves the caller's SongCheck alone.
    check.damage = 77;
    // Cleared first, so that a value left by an earlier call cannot satisfy the check on errno.
    errno = 0;
    EXPECT_EQ(CheckSong("/nonexistent/dir/song.mp3", &check, nullptr, Collect, &findings), SONGTIME_OPEN_FAILED);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ(check.damage, 77u);
    test::TempDir dir;
    errno = 0;
    // A directory exists but is no song, and is refused with an errno of its own. The temporary
    // string lives until the end of the whole call expression, so its c_str() stays good
    // throughout.
    EXPECT_EQ(CheckSong(dir.path().string().c_str(), &check, nullptr, Collect, &findings), SONGTIME_OPEN_FAILED);
    EXPECT_EQ(errno, EISDIR);
}

// A later header's larger structures: this version writes its own bytes only.
TEST(CheckSong, LargerStructuresKeepTheirTail) {
    const std::vector<uint8_t> bytes = test::LameStream(5).bytes();
    // Stands for a SongCheck with fields added at its end: the caller's `size` covers the extra
    // bytes, and the test looks whether they are written to.
    struct {
        SongCheck check;
        uint8_t more[8];
    } check;
    std::memset(&check, 0xEE, sizeof check);
    check.check.size = sizeof check;
    check.check.options = 0;
    EXPECT_EQ(CheckSongFromMemory(bytes.data(), bytes.size(), &check.check, nullptr, nullptr, nullptr), SONGTIME_MEASURED);
    // `size` keeps the value the caller gave and is not cut down to this version's own size.
    EXPECT_EQ(check.check.size, sizeof check);
    // The first and the last extra byte are looked at, which catches a write running on from the
    // known fields as well as a fill of the whole given size.
    EXPECT_EQ(check.more[0], 0xEE);
    EXPECT_EQ(check.more[7], 0xEE);
}

#if !defined(SONGTIME_STACK_INSTRUMENTED)
// Carries the path in and the number of findings out, since StackBody can only take and return a
// void pointer. The string is built by the test beforehand, so making it is not part of the
// measured call.
struct StackCall {
    std::string path;
    uint32_t findings = 0;
};

// The body whose stack use is measured. It takes the number of findings from the two counts in
// SongCheck and passes an empty callback, so collecting findings adds next to nothing to the stack
// while the library still makes its calls.
void *StackBody(void *arg) {
    StackCall &call = *static_cast<StackCall *>(arg);
    SongCheck check{};
    check.size = sizeof check;
    CheckSong(call.path.c_str(), &check, nullptr, [](void *, const SongFinding *) {}, nullptr);
    call.findings = check.damage + check.information;
    return nullptr;
}

// Every kind of finding in one file, through the read-ahead block: at most 8 KiB of the caller's stack.
TEST(CheckSong, StaysWithinEightKibOfStack) {
    test::Stream s;
    s.Id3v2(5000).Append(test::ApeTagWithHeader());
    // All cases are joined behind the tags into one stream, so a single call meets the damage and
    // the look-alikes of each.
    for (const test::CheckCase &c : test::CheckCases()) s.bytes().insert(s.bytes().end(), c.bytes.begin(), c.bytes.end());
    test::TempDir dir;
    StackCall call;
    call.path = dir.Write("all.mp3", s.bytes());
    // What the probe touches without the check. It is subtracted below, so the limit applies to
    // the call and not to the measuring around it.
    const size_t idle = test::IdleStackTouched();
    const size_t used = test::StackTouched(StackBody, &call);
    // SIZE_MAX is the probe's sign that it has no figure; it must be ruled out before the
    // subtraction.
    ASSERT_NE(used, SIZE_MAX);
    // Guards the measurement itself: a check that stopped early or found little would use little
    // stack and prove nothing.
    EXPECT_GT(call.findings, 20u);
    EXPECT_LE(used - idle, test::kCallStackBytes) << used - idle << " bytes";
}
#endif

// ---- Encoder output ----

struct Encoding {
    const char *name;
    const char *program;  // SONGTIME_LAME, SONGTIME_TWOLAME or SONGTIME_FFMPEG
    uint32_t rate;
    uint16_t channels;
    const char *options;
    bool crc;   // every frame carries a CRC
    bool lame;  // an info frame with a LAME extension
};

// `crc` is set on exactly the rows whose options hold -p. The two flags choose which bytes the
// clean-output test changes, so a row with a wrong flag would either miss a check or expect a
// finding that cannot come.
const Encoding kEncodings[] = {
    {"lame-cbr", SONGTIME_LAME, 44100, 2, "-b 128", false, true},
    {"lame-cbr-crc", SONGTIME_LAME, 44100, 2, "-p -b 128", true, true},
    {"lame-vbr", SONGTIME_LAME, 44100, 2, "-V 2", false, true},
    {"lame-vbr-crc", SONGTIME_LAME, 48000, 2, "-p -V 4", true, true},
    {"lame-abr", SONGTIME_LAME, 44100, 2, "--abr 112", false, true},
    {"lame-mono-crc", SONGTIME_LAME, 32000, 1, "-p -m m -b 64", true, true},
    {"lame-mpeg2-crc", SONGTIME_LAME, 22050, 2, "-p -b 64", true, true},
    {"lame-mpeg2-mono-crc", SONGTIME_LAME, 16000, 1, "-p -V 6", true, true},
    {"lame-mpeg25-crc", SONGTIME_LAME, 11025, 2, "-p -b 32", true, true},
    {"lame-mpeg25-vbr", SONGTIME_LAME, 8000, 1, "-V 5", false, false},
    {"twolame-stereo", SONGTIME_TWOLAME, 44100, 2, "-b 192", false, false},
    {"twolame-stereo-crc", SONGTIME_TWOLAME, 48000, 2, "-p -b 256", true, false},
    {"twolame-joint-crc", SONGTIME_TWOLAME, 44100, 2, "-p -m j -b 128", true, false},
    {"twolame-mono-crc-32k", SONGTIME_TWOLAME, 32000, 1, "-p -m m -b 48", true, false},
    {"twolame-mono-crc-48k", SONGTIME_TWOLAME, 48000, 1, "-p -m m -b 32", true, false},
    {"twolame-dual-crc", SONGTIME_TWOLAME, 44100, 2, "-p -m d -b 384", true, false},
    {"twolame-mpeg2-crc", SONGTIME_TWOLAME, 24000, 2, "-p -b 96", true, false},
    {"twolame-vbr-crc", SONGTIME_TWOLAME, 44100, 2, "-p -V 5", true, false},
    {"ffmpeg-libmp3lame-cbr", SONGTIME_FFMPEG, 44100, 2, "-c:a libmp3lame -b:a 192k", false, true},
    {"ffmpeg-libmp3lame-vbr", SONGTIME_FFMPEG, 44100, 2, "-c:a libmp3lame -q:a 4", false, true},
    {"ffmpeg-mp2", SONGTIME_FFMPEG, 48000, 2, "-c:a mp2 -b:a 192k", false, false},
    {"ffmpeg-mp2-mpeg2", SONGTIME_FFMPEG, 22050, 1, "-c:a mp2 -b:a 64k", false, false},
};

// The file the encoder writes from a WAV file of its own; "" when it is not installed.
std::string Encode(const test::TempDir &dir, const Encoding &e) {
    if (e.program[0] == '\0') return "";
    const std::string wav = dir.Write(std::string(e.name) + ".wav", test::Wav(e.rate, e.channels, e.rate * 3 + 777));
    // `program` is a char pointer, so one side is made a std::string to compare the text and not
    // the addresses. The search for "mp2" finds "-c:a mp2" but not "libmp3lame". ffmpeg picks its
    // output format by the file's extension, so the extension has to fit the layer.
    const bool layer2 = e.program == std::string(SONGTIME_TWOLAME) || std::strstr(e.options, "mp2") != nullptr;
    const std::string out = dir.Path(std::string(e.name) + (layer2 ? ".mp2" : ".mp3"));
    std::string command;
    // ffmpeg applies options to the file named after them, so the encoding options stand between
    // input and output; -y keeps it from asking before it overwrites. The other two encoders take
    // options first, then both files.
    if (e.program == std::string(SONGTIME_FFMPEG))
        command = std::string(e.program) + " -loglevel error -y -i '" + wav + "' " + e.options + " '" + out + "'";
    else
        command = std::string(e.program) + " --quiet " + e.options + " '" + wav + "' '" + out + "'";
    // The failure is recorded here and "" returned, so the caller passes over this encoding and
    // goes on with the rest while the test still counts as failed.
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "the encoder failed: " << command;
        return "";
    }
    return out;
}

// The offset of the frame in the middle of the stream, walked header to header from the first audio frame.
uint64_t MiddleFrame(const std::vector<uint8_t> &bytes, uint64_t first, uint32_t frames) {
    // Takes half the frames, rounded down, as steps: with 5 frames it makes 2 and stops at the
    // third. If a header does not decode or lies past the end, the result is `first`, as it is
    // with fewer than 2 frames; the caller must take that value as "not found".
    uint64_t at = first;
    for (uint32_t i = 0; i < frames / 2; ++i) {
        HeaderFields h;
        if (at + 4 > bytes.size() || !DecodeHeaderFields(bytes.data() + at, h) || h.frameLength == 0) return first;
        at += static_cast<uint64_t>(h.frameLength);
    }
    return at;
}

uint32_t Count(const Result &r, uint32_t kind) {
    uint32_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const SongFinding &f : r.findings) n += f.kind == kind;
    return n;
}

// Clean encodes give no damage at all; their frame CRCs and LAME CRCs are
// checked (a changed covered byte is found), so a clean result means they matched.
TEST(CheckSong, EncoderOutputIsCleanAndItsCrcsAreChecked) {
    test::TempDir dir;
    int encoded = 0;
    for (const Encoding &e : kEncodings) {
        SCOPED_TRACE(e.name);
        const std::string path = Encode(dir, e);
        if (path.empty()) continue;
        ++encoded;
        const std::vector<uint8_t> bytes = ReadFile(path);
        const Result clean = CheckPath(path);
        ASSERT_EQ(clean.result, SONGTIME_MEASURED);
        for (const SongFinding &f : clean.findings)
            EXPECT_EQ(f.damage, 0u) << "kind " << f.kind << " at " << f.offset;
        ExpectConsistent(clean, CheckBytes(bytes), path, bytes.size());
        const uint64_t middle = MiddleFrame(bytes, clean.info.firstFrameOffset, clean.info.audioFrames);
        // Turns MiddleFrame's fallback into a failure, and keeps the changed byte below out of the
        // first frame.
        ASSERT_NE(middle, clean.info.firstFrameOffset);
        if (e.crc) {
            // The lowest bit of the second header byte is 0 when a 16-bit CRC follows the header.
            EXPECT_EQ(bytes[middle + 1] & 1, 0) << "a CRC after the header";
            // 4 header bytes and 2 CRC bytes come first, so offset 6 is the first byte after the
            // CRC, and one the CRC covers. The header stays whole, so the walk over the frames is
            // not disturbed.
            const Result flipped = CheckBytes(test::Flipped(bytes, static_cast<size_t>(middle) + 6, 0x80));
            EXPECT_EQ(Count(flipped, SONGTIME_FINDING_FRAME_CRC), 1u);
        }
        if (e.lame) {
            EXPECT_NE(clean.check.kinds & (1u << SONGTIME_FINDING_INFO_FRAME), 0u);
            // The last byte of the audio: an ID3v1 tag is the final 128 bytes and no part of it. A
            // file of 10000 bytes with a tag gives 9871, without one 9999.
            const size_t last = bytes.size() - (clean.info.flags & SONGTIME_FLAG_ID3V1 ? 128 : 0) - 1;
            // One bit changed at the very end shows that the music CRC is taken over the audio to
            // its last byte, and that a clean result was a real match.
            const Result flipped = CheckBytes(test::Flipped(bytes, last, 0x01));
            EXPECT_EQ(Count(flipped, SONGTIME_FINDING_MUSIC_CRC), 1u);
        }
    }
    if (encoded == 0) GTEST_SKIP() << "no encoder installed (lame, twolame, ffmpeg)";
}

// A fresh encode whose second-last frame lost bytes, an ID3v1 tag after the
// last: a lost sync there, and the last frame's bytes after the walk's view
// of the short one no junk.
TEST(CheckSong, EncoderOutputLosingBytesBeforeTheLastFrame) {
    test::TempDir dir;
    int encoded = 0;
    for (const char *name : {"lame-cbr", "lame-vbr"}) {
        SCOPED_TRACE(name);
        const Encoding *e = nullptr;
        for (const Encoding &candidate : kEncodings)
            if (std::string(candidate.name) == name) e = &candidate;
        // The names are looked up in kEncodings, so a row renamed there stops the test here and
        // not at a null pointer.
        ASSERT_NE(e, nullptr);
        const std::string path = Encode(dir, *e);
        if (path.empty()) continue;
        ++encoded;
        std::vector<uint8_t> bytes = ReadFile(path);
        const Result clean = CheckBytes(bytes);
        ASSERT_EQ(clean.result, SONGTIME_MEASURED);
        // The walk below runs to the end of the file and would fail on tag bytes, so the encode
        // must end with its last frame.
        ASSERT_EQ(clean.info.flags & (SONGTIME_FLAG_ID3V1 | SONGTIME_FLAG_APE), 0u);
        // The frames header to header, to the end of the file.
        std::vector<uint64_t> frames;
        for (uint64_t at = clean.info.firstFrameOffset; at + 4 <= bytes.size();) {
            HeaderFields h;
            // A length of 0 would keep `at` where it is and the loop would never end.
            ASSERT_TRUE(DecodeHeaderFields(bytes.data() + at, h) && h.frameLength != 0) << at;
            frames.push_back(at);
            at += static_cast<uint64_t>(h.frameLength);
        }
        // With at least three, the frame that loses bytes has another in front of it and is not
        // the first one.
        ASSERT_GE(frames.size(), 3u);
        const uint64_t shortFrame = frames[frames.size() - 2];
        const uint64_t last = frames.back();
        // The frames touch each other, so the distance between two starts is the length the header
        // of the first one gives.
        const uint64_t recorded = last - shortFrame;
        // At most 100 bytes, and no more than half of either of the last two frames. With frames
        // of 417 and 418 bytes the three values are 100, 208 and 209, so 100 are lost.
        const uint64_t lost = std::min<uint64_t>({100, recorded / 2, (bytes.size() - last) / 2});
        // The cut starts 60 bytes in, so the frame's header still stands and still promises the
        // full length.
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(shortFrame + 60),
                    bytes.begin() + static_cast<std::ptrdiff_t>(shortFrame + 60 + lost));
        const std::vector<uint8_t> tag = test::Stream().Id3v1().bytes();
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        const Result r = CheckBytes(bytes);
        EXPECT_EQ(Count(r, SONGTIME_FINDING_LOST_SYNC), 1u);
        for (const SongFinding &f : r.findings) {
            if (f.kind == SONGTIME_FINDING_LOST_SYNC) {
                // The finding sits on the short frame, not on the one after it. With 417 bytes
                // recorded and 100 lost, `expected` is 417 and `found` 317, the distance to the
                // next header.
                EXPECT_EQ(f.offset, shortFrame);
                EXPECT_EQ(f.expected, recorded);
                EXPECT_EQ(f.found, recorded - lost);
            }
            // One range test covers all the kinds from junk before to zeros after the audio, so it
            // relies on their numbers being next to each other.
            EXPECT_FALSE(f.kind >= SONGTIME_FINDING_JUNK_BEFORE_AUDIO && f.kind <= SONGTIME_FINDING_ZEROS_AFTER_AUDIO)
                << "kind " << f.kind << " at " << f.offset;
        }
    }
    if (encoded == 0) GTEST_SKIP() << "lame is not installed";
}

// Every encoder here in every mode it has: the MPEG-1, MPEG-2 and MPEG-2.5
// sample rates (Layer II: MPEG-1 and 2), mono and stereo, CBR and VBR; LAME,
// ffmpeg's muxer around libmp3lame, its -c copy remux of LAME's file (which
// rewrites the info frame and its tag CRC), twolame and ffmpeg's mp2. Each
// file checks ok: the verdict, and no finding of damage. An encoder that is
// not installed leaves its files out.
TEST(CheckSong, EveryEncoderInEveryModeChecksOk) {
    const std::string lame = SONGTIME_LAME, twolame = SONGTIME_TWOLAME, ffmpeg = SONGTIME_FFMPEG;
    if (lame.empty() && twolame.empty() && ffmpeg.empty()) GTEST_SKIP() << "no encoder installed (lame, twolame, ffmpeg)";
    for (const auto &[name, program] : {std::pair<const char *, const std::string &>{"lame", lame}, {"twolame", twolame}, {"ffmpeg", ffmpeg}})
        if (program.empty()) std::printf("%s is not installed: its encodes are left out\n", name);
    const std::string quiet = " -loglevel error -y -i '";
    test::TempDir dir;
    int checked = 0;
    for (const uint32_t rate : {48000u, 44100u, 32000u, 24000u, 22050u, 16000u, 12000u, 11025u, 8000u}) {
        // Splits the nine rates by MPEG version: 48000, 44100 and 32000 are MPEG-1, 24000, 22050
        // and 16000 MPEG-2, the three below 16000 MPEG-2.5.
        const bool mpeg1 = rate >= 32000, mpeg25 = rate < 16000;
        for (const uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
            for (const bool vbr : {false, true}) {
                const std::string mode = std::to_string(rate) + (channels == 1 ? "-mono" : "-stereo") + (vbr ? "-vbr" : "-cbr");
                const std::string wav = dir.Write(mode + ".wav", test::Wav(rate, channels, rate + 777));
                // Layer III at 64 kbit/s a channel for MPEG-1, 32 for MPEG-2, 16 for MPEG-2.5; Layer II at 96 and 48.
                const int kbits = (mpeg1 ? 64 : mpeg25 ? 16 : 32) * channels;
                const int layer2Kbits = (mpeg1 ? 96 : 48) * channels;
                // The commands run in the order they are added. LAME's must come before ffmpeg's
                // copy, which reads the file LAME wrote.
                std::vector<std::pair<std::string, std::string>> encodes;  // the file, the command that writes it
                const std::string lameOut = dir.Path("lame-" + mode + ".mp3");
                if (!lame.empty()) {
                    // LAME takes the rate in kHz. 44100 becomes "44.100000" and then "44.1"; 48000
                    // becomes "48.000000", then "48.", and loses the point as well. The trimming
                    // stops at the point, so zeros before it are kept.
                    std::string khz = std::to_string(rate / 1000.0);
                    khz.erase(khz.find_last_not_of('0') + 1);
                    if (khz.back() == '.') khz.pop_back();
                    // Naming the output rate keeps LAME from choosing a lower one for the bit rate
                    // or quality, which would leave the intended rate untested.
                    encodes.push_back({lameOut, lame + " --quiet --resample " + khz + (channels == 1 ? " -m m" : "") +
                                                    (vbr ? " -V 4" : " -b " + std::to_string(kbits)) + " '" + wav + "' '" + lameOut + "'"});
                }
                if (!ffmpeg.empty()) {
                    const std::string out = dir.Path("ffmpeg-libmp3lame-" + mode + ".mp3");
                    encodes.push_back({out, ffmpeg + quiet + wav + "' -c:a libmp3lame " +
                                                (vbr ? "-q:a 4" : "-b:a " + std::to_string(kbits) + "k") + " '" + out + "'"});
                }
                if (!ffmpeg.empty() && !lame.empty()) {
                    const std::string out = dir.Path("ffmpeg-copy-of-lame-" + mode + ".mp3");
                    encodes.push_back({out, ffmpeg + quiet + lameOut + "' -c copy '" + out + "'"});
                }
                // Layer II has no MPEG-2.5 rates, so the three lowest rates are left out here and
                // for ffmpeg's mp2.
                if (!twolame.empty() && !mpeg25) {
                    const std::string out = dir.Path("twolame-" + mode + ".mp2");
                    encodes.push_back({out, twolame + " --quiet" + (channels == 1 ? " -m m" : "") +
                                                (vbr ? " -V 5" : " -b " + std::to_string(layer2Kbits)) + " '" + wav + "' '" + out + "'"});
                }
                // This command depends only on the bit rate, so a run in the VBR pass would repeat
                // the CBR one.
                if (!ffmpeg.empty() && !mpeg25 && !vbr) {
                    const std::string out = dir.Path("ffmpeg-mp2-" + mode + ".mp2");
                    encodes.push_back({out, ffmpeg + quiet + wav + "' -c:a mp2 -b:a " + std::to_string(layer2Kbits) + "k '" + out + "'"});
                }
                for (const auto &[path, command] : encodes) {
                    SCOPED_TRACE(command);
                    // The first command that fails ends the whole test, so no later command works
                    // on a file that was not written.
                    ASSERT_EQ(std::system(command.c_str()), 0);
                    const Result r = CheckPath(path);
                    EXPECT_EQ(r.result, SONGTIME_MEASURED);
                    EXPECT_EQ(r.check.verdict, SONGTIME_VERDICT_OK);
                    EXPECT_EQ(r.check.damage, 0u);
                    for (const SongFinding &f : r.findings)
                        EXPECT_EQ(f.damage, 0u) << "kind " << f.kind << " at " << f.offset << ": recorded " << f.expected
                                                << ", found " << f.found;
                    ++checked;
                }
            }
        }
    }
    // With all three encoders the count is 144: 36 each from LAME, ffmpeg's libmp3lame and the
    // copies, 24 from twolame and 12 from ffmpeg's mp2.
    std::printf("%d encodes checked ok\n", checked);
}

// ---- The shared corpus ----

// Files of the corpus that are plain encoder output or compliance streams, undamaged.
const char *const kPlainFiles[] = {
    "musicmetadata__dethklok-mergetagheaders.mp3", "pianomp3__rel1.mp3", "minimp3__l3-nonstandard-sin1k0db_lame_vbrtag.bit",
    "mutagen__lame397v9short.mp3", "minimp3__l1-fl1.bit", "minimp3__l1-fl2.bit", "minimp3__l2-fl10.bit",
    "minimp3__l2-fl16.bit", "minimp3__l3-si_huff.bit", "minimp3__m2l3_compl24.bit", "tinytag__mpeg25_8khz_vbr.mp3",
    "tinytag__vbr_xing_header.mp3", "tinytag__mpeg2_22050hz.mp2", "taglib__bladeenc.mp3", "taglib__itunes10.mp3",
    "nodetaglibsharp__sample_props_vbri.mp3", "scribbu__vbri_16m.mp3", "mutagen__silence-44-s-mpeg25.mp3",
    // A conformance stream that changes its channel mode; tag padding left
    // outside the tag; MP3 in a RIFF/WAVE wrapper.
    "minimp3__l3-he_mode.bit", "atl__hugealbumtracknumber.mp3", "atl__id3v2.2-3-pictures.mp3", "musicmetadata__mpeglayer3.wav",
};

TEST(CheckSongCorpus, EveryFileConsistentPlainFilesUndamaged) {
    const std::filesystem::path corpus = SONGTIME_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadFile(path);
        ExpectConsistent(CheckPath(path), CheckBytes(bytes), path, bytes.size());
        ++files;
    }
    // A missing corpus skips the test, but a directory without a single file in it fails.
    EXPECT_GT(files, 0);
    for (const char *name : kPlainFiles) {
        const std::filesystem::path path = corpus / name;
        // A listed file that is not there is passed over, so part of the corpus is enough to run
        // the test.
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(name);
        const Result r = CheckPath(path.string());
        EXPECT_EQ(r.result, SONGTIME_MEASURED);
        EXPECT_EQ(r.check.verdict, SONGTIME_VERDICT_OK);
        // Notes are allowed in these files; only findings marked as damage fail.
        for (const SongFinding &f : r.findings) EXPECT_EQ(f.damage, 0u) << "kind " << f.kind << " at " << f.offset;
    }
}

// Findings on files of the corpus, whole: kind, offset, length, frame, what
// the file records and what the bytes give.
struct CorpusFinding {
    // The last two fields depend on the kind: for a cut frame, the length its header gives and the
    // bytes that are there; for a frame or byte count, the number in the info frame and the one
    // counted.
    uint32_t kind;
    uint64_t offset;
    uint64_t bytes;
    uint32_t frame;
    uint32_t expected;
    uint32_t found;
};
struct CorpusCheck {
    const char *file;
    uint32_t verdict;
    std::vector<CorpusFinding> findings;  // every damage finding, in order, and the notes named
};

// The numbers fit together within a row. The lost sync at 11619 covers 451 bytes and so ends at
// 12070, where the cut frame starts; that one should have 627 bytes and has 189. In a row with a
// count finding, offset and length are those of the info frame.
const CorpusCheck kCorpusChecks[] = {
    // The last frame cut off by the ID3v1 tag: its bytes up to the tag.
    {"mutagen__id3v1v2-combined.mp3", SONGTIME_VERDICT_DAMAGED, {{SONGTIME_FINDING_CUT_FRAME, 4837, 283, 5, 523, 283}}},
    {"taglib__rare_frames.mp3",
     SONGTIME_VERDICT_DAMAGED,
     {{SONGTIME_FINDING_CUT_FRAME, 7735, 457, 17, 626, 457},
      {SONGTIME_FINDING_FRAME_COUNT, 1007, 522, 0, 8506, 16},
      {SONGTIME_FINDING_BYTE_COUNT, 1007, 522, 0, 6478737, 6728}}},
    // A lost sync, then the frame it ran into, cut off by the APE tag.
    {"atl__invalidapeheader.mp3",
     SONGTIME_VERDICT_DAMAGED,
     {{SONGTIME_FINDING_LOST_SYNC, 11619, 451, 12, 627, 451}, {SONGTIME_FINDING_CUT_FRAME, 12070, 189, 13, 627, 189}}},
    // A single frame and nothing else (but tags): no audio, nothing wrong.
    {"tcolgatemp3__silent_1frame.mp3", SONGTIME_VERDICT_NO_FRAMES, {{SONGTIME_FINDING_LONE_FRAME, 0, 626, 0, 0, 0}}},
    {"mutagen__too-short.mp3", SONGTIME_VERDICT_NO_FRAMES, {{SONGTIME_FINDING_LONE_FRAME, 2147, 522, 0, 0, 0}}},
    {"minimp3__l3-nonstandard-id3v1.bit", SONGTIME_VERDICT_NO_FRAMES, {{SONGTIME_FINDING_LONE_FRAME, 0, 192, 0, 0, 0}}},
    {"minimp3__ill2_mono.bit", SONGTIME_VERDICT_NO_FRAMES, {{SONGTIME_FINDING_LONE_FRAME, 0, 576, 0, 0, 0}}},
};

TEST(CheckSongCorpus, FindingsOnFilesWhole) {
    const std::filesystem::path corpus = SONGTIME_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    for (const CorpusCheck &c : kCorpusChecks) {
        const std::filesystem::path path = corpus / c.file;
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(c.file);
        const Result r = CheckPath(path.string());
        EXPECT_EQ(r.check.verdict, c.verdict);
        uint32_t damage = 0;
        for (const CorpusFinding &want : c.findings) {
            // Kinds up to SONGTIME_FINDING_LAST_DAMAGE are damage, higher ones notes. A lone frame
            // therefore adds nothing to the expected count.
            damage += want.kind <= SONGTIME_FINDING_LAST_DAMAGE;
            bool seen = false;
            for (const SongFinding &f : r.findings) {
                // Kind and offset alone pick the finding. A wrong length, frame or value is then
                // reported as that field and not as a finding that is absent.
                if (f.kind != want.kind || f.offset != want.offset) continue;
                seen = true;
                EXPECT_EQ(f.bytes, want.bytes) << "kind " << f.kind;
                EXPECT_EQ(f.frame, want.frame) << "kind " << f.kind;
                EXPECT_EQ(f.expected, want.expected) << "kind " << f.kind;
                EXPECT_EQ(f.found, want.found) << "kind " << f.kind;
            }
            EXPECT_TRUE(seen) << "kind " << want.kind << " at " << want.offset;
        }
        // Makes the list complete for damage: one more than the row names fails here, while
        // further notes are let through.
        EXPECT_EQ(r.check.damage, damage);
    }
}

}  // namespace
}  // namespace songtime
