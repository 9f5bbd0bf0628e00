// Faults while a file is read: read errors, truncation and growth by another handle, descriptors after many calls.
#include "songtime.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "byte_source.h"
#include "memory_walk.h"
#include "stream_builder.h"
#include "temp_dir.h"
#include "walk_frames.h"
#include "window.h"

namespace songtime {
namespace {

using test::kL3Frame;
using test::Stream;
using test::TempDir;

// Bytes in memory on a device that fails at `failAt`: the read that reaches
// it returns the bytes before it, and every read from there on returns none,
// as fread does after a read error.
class FailingSource {
public:
    FailingSource(const std::vector<uint8_t> &bytes, size_t failAt) : bytes_(bytes), failAt_(failAt) {}

    int32_t Read(uint8_t *dst, int32_t n) {
        if (position_ >= failAt_ || position_ >= bytes_.size()) return 0;
        const size_t end = std::min({failAt_, bytes_.size(), position_ + static_cast<size_t>(n)});
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(end), dst);
        const int32_t got = static_cast<int32_t>(end - position_);
        position_ = end;
        return got;
    }
    void Skip(int32_t n) { position_ += static_cast<size_t>(n); }

private:
    const std::vector<uint8_t> &bytes_;
    size_t failAt_;
    size_t position_ = 0;
};

enum class WindowKind { kCopying, kReadAhead, kSmallReadAhead };

template <class Raw>
int32_t WalkWith(Raw &raw, WindowKind kind) {
    if (kind == WindowKind::kCopying) return test::WalkCopying(raw);
    return test::WalkReadAhead(raw, kind == WindowKind::kReadAhead ? kReadAheadBytes : 1000);
}

// A read error ends the walk with the frames whose headers were read whole:
// 200 frames of 417 bytes, failing inside headers, between frames, at window
// and read-ahead block ends, and never.
TEST(Faults, ReadErrorEndsWalkWithFramesSoFar) {
    constexpr int kFrames = 200;
    const Stream stream = Stream().Frames(kL3Frame, kFrames);
    const size_t failAts[] = {0,     1,     2,     3,     4,     416,   417,   418,   419,   420,
                              511,   512,   513,   1000,  20000, 41700, 41703, 61301, 61302, 61440,
                              61441, 61716, 61718, 61719, 83399, 83400, 83401, 83403, 1 << 30};
    for (size_t failAt : failAts) {
        // Frame k counts when its three header bytes lie before the failure.
        int32_t expected = 0;
        for (int k = 0; k < kFrames && static_cast<size_t>(k * kL3Frame.frameLength) + 3 <= failAt; ++k) {
            expected += kL3Frame.ticks;
        }
        for (WindowKind kind : {WindowKind::kCopying, WindowKind::kReadAhead, WindowKind::kSmallReadAhead}) {
            SCOPED_TRACE("fail at " + std::to_string(failAt) + ", window " + std::to_string(static_cast<int>(kind)));
            FailingSource raw(stream.bytes(), failAt);
            EXPECT_EQ(WalkWith(raw, kind), expected);
        }
    }
}

// A read error inside a leading tag leaves nothing; one after it, the frames so far.
TEST(Faults, ReadErrorAroundLeadingTag) {
    const Stream stream = Stream().Id3v2(70000).Frames(kL3Frame, 10);  // audio from offset 70010
    const struct {
        size_t failAt;
        int32_t ticks;
    } cases[] = {{5, 0}, {11, 0}, {512, 0}, {70010, 0}, {70013, 2345}, {70010 + 417 * 4 + 3, 5 * 2345}};
    for (const auto &c : cases) {
        for (WindowKind kind : {WindowKind::kCopying, WindowKind::kReadAhead, WindowKind::kSmallReadAhead}) {
            SCOPED_TRACE("fail at " + std::to_string(c.failAt) + ", window " + std::to_string(static_cast<int>(kind)));
            FailingSource raw(stream.bytes(), c.failAt);
            EXPECT_EQ(WalkWith(raw, kind), c.ticks);
        }
    }
}

// A file stream that runs `hook` once, just before its read number `beforeRead`
// (0 = before the first read), while the walk is under way.
class HookedSource {
public:
    HookedSource(std::FILE *file, int beforeRead, std::function<void(std::FILE *)> hook)
        : file_(file), inner_(file), beforeRead_(beforeRead), hook_(std::move(hook)) {}

    int32_t Read(uint8_t *dst, int32_t n) {
        if (reads_++ == beforeRead_) hook_(file_);
        return inner_.Read(dst, n);
    }
    void Skip(int32_t n) { inner_.Skip(n); }

private:
    std::FILE *file_;
    StreamSource inner_;
    int reads_ = 0;
    int beforeRead_;
    std::function<void(std::FILE *)> hook_;
};

// Walks `path` as GetSongTime does (unbuffered stream, read-ahead block) with `hook` run before read `beforeRead`.
int32_t WalkFileWithHook(const std::string &path, int beforeRead, std::function<void(std::FILE *)> hook) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    std::setvbuf(file, nullptr, _IONBF, 0);
    HookedSource raw(file, beforeRead, std::move(hook));
    const int32_t total = WalkWith(raw, WindowKind::kReadAhead);
    std::fclose(file);
    return total;
}

int32_t WalkMemory(const std::vector<uint8_t> &bytes, size_t size) {
    MemorySource raw(bytes.data(), std::min(size, bytes.size()));
    return WalkWith(raw, WindowKind::kReadAhead);
}

// A file cut short through another handle while it is walked: the walk ends,
// and gives what the bytes it could still read give.
TEST(Faults, FileTruncatedByAnotherHandle) {
    TempDir dir;
    const Stream stream = Stream().Id3v2(500).Frames(kL3Frame, 400).Id3v1();  // 167,438 bytes: three blocks
    const struct {
        int beforeRead;
        off_t length;
    } cases[] = {{0, 0}, {0, 100000}, {1, 0}, {1, 30000}, {1, 70000}, {2, 0}, {2, 150000}, {3, 0}, {1, 1 << 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE("truncated to " + std::to_string(c.length) + " before read " + std::to_string(c.beforeRead));
        const std::string path = dir.Write("cut.mp3", stream.bytes());
        long positionAtCut = -1;
        const int32_t total = WalkFileWithHook(path, c.beforeRead, [&](std::FILE *file) {
            positionAtCut = std::ftell(file);
            const int other = open(path.c_str(), O_WRONLY);
            ASSERT_GE(other, 0);
            ASSERT_EQ(ftruncate(other, c.length), 0);
            close(other);
        });
        ASSERT_GE(positionAtCut, 0) << "the hook did not run";
        // Everything up to the cut was read already; after it, only what is left.
        const size_t readable = std::max(static_cast<size_t>(positionAtCut), static_cast<size_t>(c.length));
        EXPECT_EQ(total, WalkMemory(stream.bytes(), readable));
    }
}

// A file that grows while it is walked: the walk ends without error, having
// counted at least what was there when it began and at most what is there at the end.
TEST(Faults, FileGrowingWhileWalked) {
    TempDir dir;
    const Stream original = Stream().Frames(kL3Frame, 50);  // within one block
    const Stream longer = Stream().Frames(kL3Frame, 300);   // past one block
    const Stream appended = Stream().Frames(kL3Frame, 200);
    const struct {
        const char *name;
        const Stream &start;
        int beforeRead;
    } cases[] = {{"short-after-first-read", original, 1}, {"short-after-second-read", original, 2},
                 {"long-after-first-read", longer, 1},    {"long-after-second-read", longer, 2},
                 {"long-after-third-read", longer, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("growing.mp3", c.start.bytes());
        const int32_t total = WalkFileWithHook(path, c.beforeRead, [&](std::FILE *) {
            std::FILE *out = std::fopen(path.c_str(), "ab");
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(std::fwrite(appended.bytes().data(), 1, appended.size(), out), appended.size());
            ASSERT_EQ(std::fclose(out), 0);
        });
        const int32_t before = WalkMemory(c.start.bytes(), c.start.size());
        const int32_t after = before + WalkMemory(appended.bytes(), appended.size());
        EXPECT_GE(total, before);
        EXPECT_LE(total, after);
        // Data appended while the first block is still being walked is seen.
        if (c.beforeRead == 1) {
            EXPECT_EQ(total, after);
        }
    }
}

// Another thread keeps cutting the file to nothing and writing it again, or
// appending to it, while calls measure it: every call returns, with no more
// than the whole file holds.
TEST(Faults, FileRewrittenAndAppendedByAnotherThread) {
    TempDir dir;
    const Stream stream = Stream().Frames(kL3Frame, 400);
    const int32_t whole = 400 * kL3Frame.ticks;
    const std::string path = dir.Write("busy.mp3", stream.bytes());
    const std::string growing = dir.Write("growing.mp3", {});
    constexpr int kRewrites = 300;
    constexpr int kAppendedFrames = 400;

    std::atomic<bool> done{false};
    std::thread writer([&] {
        const Stream frame = Stream().Frames(kL3Frame, 1);
        for (int i = 0; i < kRewrites || i < kAppendedFrames; ++i) {
            if (i < kRewrites) {
                const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
                if (fd < 0) break;
                // In pieces, so readers meet the file at every length.
                for (size_t at = 0; at < stream.size(); at += 40000) {
                    const size_t n = std::min<size_t>(40000, stream.size() - at);
                    if (write(fd, stream.bytes().data() + at, n) != static_cast<ssize_t>(n)) break;
                }
                close(fd);
            }
            if (i < kAppendedFrames) {
                const int fd = open(growing.c_str(), O_WRONLY | O_APPEND);
                if (fd < 0) break;
                // Half a frame at a time: readers also meet a frame cut off.
                const size_t half = frame.size() / 2;
                if (write(fd, frame.bytes().data(), half) != static_cast<ssize_t>(half) ||
                    write(fd, frame.bytes().data() + half, frame.size() - half) !=
                        static_cast<ssize_t>(frame.size() - half)) {
                    close(fd);
                    break;
                }
                close(fd);
            }
        }
        done = true;
    });

    int wrong = 0;
    int calls = 0;
    while (!done) {
        for (const std::string *p : {&path, &growing}) {
            int32_t ms = -1;
            const int32_t ticks = GetSongTime(p->c_str(), &ms);
            const int32_t most = p == &path ? whole : kAppendedFrames * kL3Frame.ticks;
            if (ticks < 0 || ticks > most || ms != ticks / 90) ++wrong;
            ++calls;
        }
    }
    writer.join();
    EXPECT_EQ(wrong, 0) << "of " << calls << " calls";
    EXPECT_EQ(GetSongTime(path.c_str(), nullptr), whole);
    EXPECT_EQ(GetSongTime(growing.c_str(), nullptr), kAppendedFrames * kL3Frame.ticks);
}

// Open descriptors of this process, as listed in /proc/self/fd.
int OpenDescriptors() {
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int count = 0;
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
    return count;
}

// Every path that opens is closed again, whatever the walk found, and every
// path that fails to open leaves nothing open.
TEST(Faults, NoDescriptorLeftOpenAfterManyCalls) {
    if (OpenDescriptors() < 0) GTEST_SKIP() << "no /proc/self/fd";
    TempDir dir;
    const std::string paths[] = {
        dir.Path("missing.mp3"),
        dir.Write("empty.mp3", {}),
        dir.path().string(),
        dir.Write("frames.mp3", Stream().Id3v2(100).Frames(kL3Frame, 20).Id3v1().bytes()),
        dir.Write("junk.mp3", Stream().Bytes("not audio").Zeros(3000).bytes()),
    };
    const int before = OpenDescriptors();
    for (int call = 0; call < 10000; ++call) {
        int32_t ms = 0;
        GetSongTime(paths[call % 5].c_str(), &ms);
    }
    EXPECT_LE(OpenDescriptors(), before);
}

}  // namespace
}  // namespace songtime
