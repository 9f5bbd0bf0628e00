// GetSongInfo and GetSongInfoFromMemory: path and memory agree, argument checks, open failures, sizes, threads.
#include "songtime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "open_file.h"
#include "random_stream.h"
#include "stack_probe.h"
#include "stream_builder.h"
#include "temp_dir.h"
#include "walk_cases.h"

namespace songtime {
namespace {

using test::kL1Frame;
using test::kL2Frame;
using test::kL3Frame;
using test::kSlowFrame;
using test::Stream;
using test::TempDir;

// Checks that a query by path and a query from memory give the same result and the same structure,
// and that failures leave behind just what they should. Structures are painted with a known byte
// before a call, so a test can tell written bytes from untouched ones. FromPath and FromMemory
// wrap the two calls, and ExpectPathMatchesMemory compares them over built streams, bundled
// samples and an optional corpus. The remaining tests cover known sample counts, bad arguments,
// open and read failures, descriptors, concurrent calls and stack use.
constexpr uint8_t kPaint = 0xA5;  // what a structure holds where the library must not write

// The size field is set after the paint because the library reads it to learn how large the
// caller's structure is. Passing a smaller value only changes what is claimed: the memory behind
// it is still a whole SongInfo.
SongInfo Painted(uint32_t size = sizeof(SongInfo)) {
    SongInfo info;
    std::memset(&info, kPaint, sizeof info);
    info.size = size;
    return info;
}

// Checks the bytes from `from` up to `size`, both counted from the start of `bytes`. Callers pass
// sizeof info.size as `from` to step over the leading size field, which is not painted. An empty
// range counts as painted.
bool IsPainted(const void *bytes, size_t size, size_t from = 0) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = from; i < size; ++i)
        if (p[i] != kPaint) return false;
    return true;
}

// Text for failure messages only. The flags come last because std::hex stays in force on the
// stream and would turn later numbers to hex as well.
std::string Describe(const SongInfo &i) {
    std::ostringstream out;
    out << "samples " << i.samples << ", ms " << i.ms << ", rate " << i.sampleRate << ", channels " << i.channels
        << ", version " << i.mpegVersion << ", layer " << i.layer << ", frames " << i.audioFrames << ", bytes "
        << i.audioBytes << ", first " << i.firstFrameOffset << ", delay " << i.encoderDelay << ", padding "
        << i.encoderPadding << ", bitrate " << i.bitrate << ", mode " << i.bitrateMode << ", flags 0x" << std::hex
        << i.flags;
    return out.str();
}

struct Query {
    int32_t result;
    SongInfo info;
};

// A call that writes nothing returns its structure still painted, apart from the size.
Query FromPath(const std::string &path) {
    Query q{0, Painted()};
    q.result = GetSongInfo(path.c_str(), &q.info);
    return q;
}

// An empty vector may give a null pointer here, which the library accepts together with size 0.
Query FromMemory(const std::vector<uint8_t> &bytes) {
    Query q{0, Painted()};
    q.result = GetSongInfoFromMemory(bytes.data(), bytes.size(), &q.info);
    return q;
}

// The two queries must give the same result and the same 72 bytes.
void ExpectPathMatchesMemory(const std::string &path, const std::vector<uint8_t> &bytes) {
    const Query file = FromPath(path);
    const Query memory = FromMemory(bytes);
    EXPECT_EQ(file.result, memory.result);
    // Agreement alone is not enough: two equal failures would pass the comparison, so only these
    // two outcomes are allowed.
    EXPECT_TRUE(file.result == SONGTIME_MEASURED || file.result == SONGTIME_NO_AUDIO) << file.result;
    EXPECT_EQ(std::memcmp(&file.info, &memory.info, sizeof(SongInfo)), 0)
        << "file:   " << Describe(file.info) << "\nmemory: " << Describe(memory.info);
    EXPECT_EQ(file.info.size, sizeof(SongInfo));
    // The two sides must match both ways: a measured result needs at least one audio frame, and a
    // result without audio must report none.
    EXPECT_EQ(file.result == SONGTIME_MEASURED, file.info.audioFrames > 0) << Describe(file.info);
}

std::vector<uint8_t> ReadAll(const std::filesystem::path &path) {
    // Binary mode and istreambuf_iterator keep the bytes as they are, where formatted input would
    // drop those that look like white space. A file that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An MPEG-1 Layer III frame (128 kbit/s, 44.1 kHz, stereo) carrying an info
// header of the kind encoders write as the first frame: `tag` ("Xing" or
// "Info") after the 32 bytes of side information, with the frame count, and
// a LAME-style extension recording `delay` and `padding`.
Stream &InfoFrame(Stream &s, const char *tag, uint32_t frames, uint32_t delay, uint32_t padding) {
    // The stream may already hold data, such as an ID3v2 tag, so the frame's own size is counted
    // from here.
    const size_t start = s.size();
    s.Bytes({0xFF, 0xFB, 0x90, 0x00}).Zeros(32);  // frame header, side information
    s.Bytes(tag).Bytes({0x00, 0x00, 0x00, 0x01});  // flags: frame count only
    // The count is stored with its high byte first: 300 becomes 00 00 01 2C.
    s.Bytes({static_cast<uint8_t>(frames >> 24), static_cast<uint8_t>(frames >> 16),
             static_cast<uint8_t>(frames >> 8), static_cast<uint8_t>(frames)});
    s.Bytes("LAME3.100").Zeros(12);  // version, then revision, lowpass, gains, flags, ABR rate
    // Delay and padding are 12 bits each, packed into three bytes: 576 (0x240) and 1200 (0x4B0)
    // become 24 04 B0. Both must stay below 4096, or a padding's upper bits would run into the
    // delay.
    s.Bytes({static_cast<uint8_t>(delay >> 4), static_cast<uint8_t>((delay & 0x0F) << 4 | padding >> 8),
             static_cast<uint8_t>(padding)});
    // Zeros fill the rest of the frame so that the next one starts exactly where this header's
    // length says: 72 bytes are written by now, leaving 345 of 417.
    return s.Zeros(kL3Frame.frameLength - (s.size() - start));
}

// `frames` is the count the info header claims and `audioFrames` the number that really follow.
// They are separate so that a stream can claim more than it holds.
Stream WithInfoFrame(const char *tag, uint32_t frames, uint32_t delay, uint32_t padding, int audioFrames) {
    Stream s;
    InfoFrame(s, tag, frames, delay, padding);
    return s.Frames(kL3Frame, audioFrames);
}

// The name also serves as the file name in the temporary directory, so it must not contain a
// slash.
struct NamedStream {
    std::string name;
    Stream stream;
};

// Streams that exercise every branch the query reports: tags at both ends,
// info frames, a format change, free format, junk, a cut last frame.
std::vector<NamedStream> ExactStreams() {
    const auto &f = kL3Frame;
    // Some rows contradict themselves on purpose: one claims 500 frames but holds 100, and another
    // trims 2000 + 2000 samples from two frames that hold only 2304. The free-format headers carry
    // no bitrate, so their length shows only in the 417 bytes from one header to the next. The APE
    // footer is the 32-byte minimum, with version 2000 and its size stored low byte first.
    std::vector<NamedStream> streams = {
        {"info-lame", WithInfoFrame("Info", 100, 576, 1200, 100)},
        {"xing-lame-count-larger", WithInfoFrame("Xing", 500, 576, 1200, 100)},
        {"xing-delay-beyond-stream", WithInfoFrame("Xing", 2, 2000, 2000, 2)},
        {"format-change", Stream().Frames(f, 20).Frames(kL2Frame, 20)},
        {"all-layers", Stream().Frames(kL1Frame, 30).Frames(kL2Frame, 30).Frames(kSlowFrame, 30)},
        {"junk-between", Stream().Frames(f, 10).Bytes("junk junk junk").Frames(f, 10)},
        {"cut-last-frame", Stream().Frames(f, 10).PartialFrame(f, 200)},
        {"lone-frame", Stream().Zeros(100).Frames(f, 1).Zeros(100)},
        {"free-format", Stream().Bytes({0xFF, 0xFB, 0x00, 0x00}).Zeros(413).Bytes({0xFF, 0xFB, 0x00, 0x00}).Zeros(413)
                            .Bytes({0xFF, 0xFB, 0x00, 0x00}).Zeros(413).Bytes({0xFF, 0xFB, 0x00, 0x00})},
        {"ape-footer", Stream().Frames(f, 10).Bytes("APETAGEX").Bytes({0xD0, 0x07, 0, 0, 32, 0, 0, 0}).Zeros(16)},
        {"lyrics3", Stream().Frames(f, 10).Bytes("LYRICSBEGIN").Bytes("000011LYRICS200").Id3v1()},
    };
    // This stream is built in steps because InfoFrame needs a named stream to append to. The info
    // frame lands behind the ID3v2 tag, not at offset 0.
    Stream tagged;
    tagged.Id3v2(3000);
    InfoFrame(tagged, "Info", 50, 576, 900).Frames(f, 50).Id3v1();
    streams.push_back({"id3v2-info-id3v1", tagged});
    for (const test::WalkCase &c : test::WalkCases()) streams.push_back({"walk-" + c.name, c.stream});
    // The seed is part of the name, so a failure tells which stream to rebuild.
    for (uint32_t seed = 2000; seed < 2020; ++seed)
        streams.push_back({"random-" + std::to_string(seed), test::RandomStream(seed, 60000)});
    return streams;
}

TEST(GetSongInfo, PathAndMemoryAgreeOnBuiltStreams) {
    TempDir dir;
    for (const NamedStream &s : ExactStreams()) {
        SCOPED_TRACE(s.name);
        ExpectPathMatchesMemory(dir.Write(s.name, s.stream.bytes()), s.stream.bytes());
    }
}

TEST(GetSongInfo, PathAndMemoryAgreeOnBundledSamples) {
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(SONGTIME_SAMPLES_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".tsv") continue;
        SCOPED_TRACE(name);
        ExpectPathMatchesMemory(entry.path().string(), ReadAll(entry.path()));
        // ExpectPathMatchesMemory would also accept a file without audio, but each bundled sample
        // must be measured.
        EXPECT_EQ(FromPath(entry.path().string()).result, SONGTIME_MEASURED);
        ++checked;
    }
    // Without this, an empty samples directory would pass with nothing compared.
    EXPECT_GT(checked, 0);
}

TEST(GetSongInfo, PathAndMemoryAgreeOnSharedCorpus) {
    const std::filesystem::path dir = SONGTIME_CORPUS_DIR;
    // The manifest decides whether the corpus is present. Once it is, finding no file to compare
    // is a failure and not a skip.
    if (!std::filesystem::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << dir;
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".tsv") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ExpectPathMatchesMemory(entry.path().string(), ReadAll(entry.path()));
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The rule's own arithmetic on plain streams, with no info frame: S samples.
TEST(GetSongInfo, PlainStreamsGiveTheirSampleCount) {
    const struct {
        const char *name;
        Stream stream;
        uint64_t samples;
        uint32_t ms, rate, layer, version;
    } cases[] = {
        {"layer3-100-frames", Stream().Frames(kL3Frame, 100), 115200, 2612, 44100, 3, 10},
        {"layer2-100-frames", Stream().Frames(kL2Frame, 100), 115200, 2400, 48000, 2, 10},
        {"layer1-200-frames", Stream().Frames(kL1Frame, 200), 76800, 1741, 44100, 1, 10},
        {"mpeg25-layer3-50-frames", Stream().Frames(kSlowFrame, 50), 28800, 3600, 8000, 3, 25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Query q = FromMemory(c.stream.bytes());
        EXPECT_EQ(q.result, SONGTIME_MEASURED);
        EXPECT_EQ(q.info.samples, c.samples) << Describe(q.info);
        EXPECT_EQ(q.info.ms, c.ms);
        EXPECT_EQ(q.info.sampleRate, c.rate);
        EXPECT_EQ(q.info.layer, c.layer);
        EXPECT_EQ(q.info.mpegVersion, c.version);
        EXPECT_EQ(q.info.bitrateMode, SONGTIME_CBR);
    }
}

TEST(GetSongInfo, EmptyAndForeignFilesHaveNoAudio) {
    TempDir dir;
    for (const NamedStream &s : {NamedStream{"empty", Stream()}, NamedStream{"text", Stream().Bytes("hello\n")}}) {
        SCOPED_TRACE(s.name);
        const Query q = FromPath(dir.Write(s.name, s.stream.bytes()));
        EXPECT_EQ(q.result, SONGTIME_NO_AUDIO);
        // The structure was painted before the call, so a zero here is one the library wrote.
        EXPECT_EQ(q.info.samples, 0u);
        EXPECT_EQ(q.info.audioFrames, 0u);
        EXPECT_EQ(q.info.bitrateMode, 0u);
        EXPECT_EQ(q.info.size, sizeof(SongInfo));
    }
    // An empty buffer may come as a null pointer with size 0.
    SongInfo info = Painted();
    EXPECT_EQ(GetSongInfoFromMemory(nullptr, 0, &info), SONGTIME_NO_AUDIO);
    EXPECT_EQ(info.samples, 0u);
}

// Bad arguments are refused before anything is read or written.
TEST(GetSongInfo, BadArgumentsWriteNothing) {
    TempDir dir;
    const Stream stream = Stream().Frames(kL3Frame, 10);
    const std::string path = dir.Write("frames.mp3", stream.bytes());
    // 71 is one byte short of the structure, and 4 covers no more than the size field itself.
    const uint32_t sizes[] = {0, 4, 71};
    for (uint32_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        SongInfo info = Painted(size);
        EXPECT_EQ(GetSongInfo(path.c_str(), &info), SONGTIME_BAD_ARGUMENT);
        EXPECT_EQ(info.size, size);
        EXPECT_TRUE(IsPainted(&info, sizeof info, sizeof info.size));
        // The same structure is used again, which works only because the refused call before it
        // changed nothing.
        EXPECT_EQ(GetSongInfoFromMemory(stream.bytes().data(), stream.size(), &info), SONGTIME_BAD_ARGUMENT);
        EXPECT_TRUE(IsPainted(&info, sizeof info, sizeof info.size));
    }
    SongInfo info = Painted();
    EXPECT_EQ(GetSongInfo(nullptr, &info), SONGTIME_BAD_ARGUMENT);
    // A null pointer is refused when the size says there are bytes behind it. With size 0 it is an
    // empty buffer.
    EXPECT_EQ(GetSongInfoFromMemory(nullptr, 10, &info), SONGTIME_BAD_ARGUMENT);
    EXPECT_TRUE(IsPainted(&info, sizeof info, sizeof info.size));
    EXPECT_EQ(GetSongInfo(path.c_str(), nullptr), SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(GetSongInfoFromMemory(stream.bytes().data(), stream.size(), nullptr), SONGTIME_BAD_ARGUMENT);
}

// A host built against a later header passes a larger structure: this
// version fills its own 72 bytes and leaves the rest alone, wherever the
// structure sits in memory.
TEST(GetSongInfo, LargerAndUnalignedStructures) {
    const Stream stream = Stream().Frames(kL2Frame, 30);
    const Query expected = FromMemory(stream.bytes());
    ASSERT_EQ(expected.result, SONGTIME_MEASURED);
    TempDir dir;
    const std::string path = dir.Write("frames.mp2", stream.bytes());
    // Offset 0 is aligned to 8 bytes, 4 only to 4 bytes, and 1 and 3 are odd addresses.
    for (size_t offset : {0, 1, 3, 4}) {
        for (bool fromPath : {false, true}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + (fromPath ? ", path" : ", memory"));
            constexpr uint32_t kLaterSize = 96;
            // The 8 spare bytes leave room for the largest offset: 4 + 96 = 100 of 104 bytes.
            alignas(8) uint8_t buffer[kLaterSize + 8];
            std::memset(buffer, kPaint, sizeof buffer);
            // The size is copied in bytewise because the address may not be aligned for a
            // uint32_t.
            std::memcpy(buffer + offset, &kLaterSize, sizeof kLaterSize);
            SongInfo *info = reinterpret_cast<SongInfo *>(buffer + offset);
            const int32_t result = fromPath ? GetSongInfo(path.c_str(), info)
                                            : GetSongInfoFromMemory(stream.bytes().data(), stream.size(), info);
            EXPECT_EQ(result, SONGTIME_MEASURED);
            SongInfo got;
            std::memcpy(&got, buffer + offset, sizeof got);
            EXPECT_EQ(got.size, kLaterSize);
            // The size keeps the caller's 96 while the expected structure has 72, so it is evened
            // out before the whole structures are compared.
            got.size = sizeof(SongInfo);
            EXPECT_EQ(std::memcmp(&got, &expected.info, sizeof got), 0) << Describe(got);
            // The paint must survive on both sides: in front of the structure, and from its 72nd
            // byte to the end of the buffer, which takes in the 24 bytes a later version would
            // own.
            EXPECT_TRUE(IsPainted(buffer, offset));
            EXPECT_TRUE(IsPainted(buffer, sizeof buffer, offset + sizeof(SongInfo)));
        }
    }
}

// Every open failure leaves *info alone and errno as the open left it.
TEST(GetSongInfo, OpenFailuresSetErrnoAndWriteNothing) {
    TempDir dir;
    const std::string fifo = dir.Path("fifo.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir.Path("missing.mp3");
    const std::string inMissingDir = dir.Path("no-such-dir/file.mp3");
    // A regular file stands where the path needs a directory.
    const std::string notADir = dir.Write("plain.mp3", Stream().Frames(kL3Frame, 2).bytes()) + "/inside.mp3";
    const std::string directory = dir.path().string();
    const struct {
        const char *name;
        std::string path;
        int error;  // 0: any non-zero errno
    } cases[] = {
        {"missing", missing, ENOENT},
        {"in-missing-dir", inMissingDir, ENOENT},
        {"empty-path", "", ENOENT},
        {"through-a-file", notADir, ENOTDIR},
        {"directory", directory, EISDIR},
        {"fifo", fifo, kNotRegularFileErrno},  // refused without waiting for a writer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SongInfo info = Painted();
        // Cleared first, so that a value left by an earlier call cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(GetSongInfo(c.path.c_str(), &info), SONGTIME_OPEN_FAILED);
        // Saved at once, since the checks and their messages may change errno themselves.
        const int error = errno;
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << std::strerror(error);
        } else {
            EXPECT_NE(error, 0);
        }
        EXPECT_EQ(info.size, sizeof(SongInfo));
        EXPECT_TRUE(IsPainted(&info, sizeof info, sizeof info.size));
    }
    // Root may open a file whatever its mode, so the refusal can only be tested as another user.
    if (geteuid() != 0) {
        const std::string locked = dir.Write("locked.mp3", Stream().Frames(kL3Frame, 2).bytes());
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        SongInfo info = Painted();
        errno = 0;
        EXPECT_EQ(GetSongInfo(locked.c_str(), &info), SONGTIME_OPEN_FAILED);
        EXPECT_EQ(errno, EACCES);
    }
}

// A read that fails is reported as such, the flag set and the file closed:
// /proc/self/mem is a regular file whose first bytes (address 0, never
// mapped) fail to read with EIO.
TEST(GetSongInfo, ReadErrorIsReported) {
    const char *path = "/proc/self/mem";
    // Where this file does not exist or may not be opened, the test is skipped.
    std::FILE *probe = std::fopen(path, "rb");
    if (probe == nullptr) GTEST_SKIP() << path << " cannot be opened here";
    std::fclose(probe);
    // dup returns the lowest free descriptor number. With this one closed again, the same number
    // must come back after the query; a file left open would occupy it and push the second dup
    // higher.
    const int before = dup(0);
    close(before);
    const Query q = FromPath(path);
    EXPECT_EQ(q.result, SONGTIME_READ_ERROR);
    // Unlike a failed open, a failed read does fill the structure: the flag is set, the size kept
    // and no frames are counted.
    EXPECT_NE(q.info.flags & SONGTIME_FLAG_READ_ERROR, 0u) << Describe(q.info);
    EXPECT_EQ(q.info.size, sizeof(SongInfo));
    EXPECT_EQ(q.info.audioFrames, 0u);
    const int after = dup(0);
    close(after);
    EXPECT_EQ(after, before) << "the file was left open";
}

// Many calls leave no descriptor open, whatever their outcome.
TEST(GetSongInfo, ClosesTheFileOnEveryPath) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.Write("frames.mp3", Stream().Frames(kL3Frame, 20).bytes()),
                                            dir.Write("empty.mp3", {}), dir.Path("missing.mp3"),
                                            dir.path().string()};
    const int before = dup(0);
    ASSERT_GE(before, 0);
    close(before);
    // The rounds take the four paths in turn, 500 calls each: a measured file, an empty one, a
    // missing one and a directory. A single descriptor left open is enough to shift the number
    // compared below.
    for (int round = 0; round < 2000; ++round) {
        SongInfo info = Painted();
        GetSongInfo(paths[static_cast<size_t>(round) % paths.size()].c_str(), &info);
    }
    const int after = dup(0);
    close(after);
    EXPECT_EQ(after, before) << "descriptors leaked";
}

TEST(GetSongInfo, ConcurrentCallsAllGetTheirAnswers) {
    TempDir dir;
    struct Expected {
        std::string path;
        std::vector<uint8_t> bytes;
        Query answer;
    };
    std::vector<Expected> files;
    for (const Stream &s : {WithInfoFrame("Info", 300, 576, 1000, 300), Stream().Frames(kL2Frame, 250),
                            Stream().Zeros(509).Frames(kL1Frame, 400), Stream(), test::RandomStream(77, 100000)}) {
        const std::string path = dir.Write("file" + std::to_string(files.size()), s.bytes());
        // The expected answer is taken before any thread starts, so the threads only read this
        // list and the files.
        files.push_back({path, s.bytes(), FromPath(path)});
    }
    constexpr int kThreads = 16;
    constexpr int kRounds = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Every fourth thread stays on the first file, so several threads ask about the
                // same one at once. The others move through the list.
                const Expected &file = t % 4 == 0 ? files[0] : files[static_cast<size_t>(t + round) % files.size()];
                // Path and memory queries alternate by round. With five files, a thread that moves
                // through the list meets each file both ways within ten rounds.
                const Query q = (t + round) % 2 == 0 ? FromPath(file.path) : FromMemory(file.bytes);
                if (q.result != file.answer.result || std::memcmp(&q.info, &file.answer.info, sizeof q.info) != 0)
                    ++wrong;
            }
        });
    }
    // The joins come first so that the count read below is final.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

#if !defined(SONGTIME_STACK_INSTRUMENTED)
// Has the signature of a thread's start function so that StackTouched can run it. The result is
// dropped because only the stack used matters here.
void *MeasureInfo(void *path) {
    SongInfo info = Painted();
    GetSongInfo(static_cast<const char *>(path), &info);
    return nullptr;
}

#endif

// The exact query keeps to the same stack limit as GetSongTime: hosts call
// from threads with small stacks.
TEST(GetSongInfo, CallUsesAtMost8KiBOfStack) {
#if defined(SONGTIME_STACK_INSTRUMENTED)
    GTEST_SKIP() << "sanitizers enlarge stack frames";
#else
    TempDir dir;
    // The stream has tags at both ends, an info frame and a thousand frames, so the measured call
    // has each of them to deal with.
    Stream s;
    s.Id3v2(100000);
    InfoFrame(s, "Info", 1000, 576, 1000).Frames(kL3Frame, 1000).Id3v1();
    const std::string path = dir.Write("frames.mp3", s.bytes());
    // A thread touches some stack before doing any work. That share is measured on its own and
    // subtracted, so the limit applies to the call alone.
    const size_t idle = test::IdleStackTouched();
    const size_t used = test::StackTouched(MeasureInfo, const_cast<char *>(path.c_str()));
    // SIZE_MAX is ruled out before the subtraction, as it cannot be a real amount of stack.
    ASSERT_NE(used, SIZE_MAX);
    EXPECT_LE(used - idle, test::kCallStackBytes) << "idle thread " << idle << " bytes, with a call " << used;
#endif
}

}  // namespace
}  // namespace songtime
