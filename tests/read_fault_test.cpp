// A read error part-way through a file, through the exported exact query: this program's fread and read stand in for the C library's.
//
// The executable defines fread and read, so the library's calls to them land
// here (the dynamic linker binds a shared library's references to the
// executable's definition first). While a bad region is armed, a read that
// reaches into it returns the bytes before it and then fails, as a failing
// disk does: fread sets the stream's error indicator, read returns -1 with
// EIO once no byte before the region is left. Every other call goes to the C
// library. (The library reads a file's first block with read, the rest
// through its stream.)
#include "songtime.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stream_builder.h"
#include "temp_dir.h"

namespace {

using FreadFn = size_t (*)(void *, size_t, size_t, std::FILE *);
using ReadFn = ssize_t (*)(int, void *, size_t);

std::atomic<long long> g_badFrom{-1};  // file offset where the bad region starts; -1: nothing armed
std::atomic<int> g_faults{0};           // reads that failed
std::atomic<int> g_wouldBlock{0};       // reads still to answer EAGAIN, as a file system that heeds O_NONBLOCK may

constexpr long long kBadRegionBytes = 512;

FreadFn RealFread() {
    static const FreadFn real = reinterpret_cast<FreadFn>(dlsym(RTLD_NEXT, "fread"));
    return real;
}

ReadFn RealRead() {
    static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    return real;
}

}  // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count) {
    if (g_wouldBlock.load() > 0 && fcntl(fd, F_GETFL) >= 0 && (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
        --g_wouldBlock;
        errno = EAGAIN;
        return -1;
    }
    const long long badFrom = g_badFrom.load();
    if (badFrom < 0) return RealRead()(fd, buffer, count);
    const long long at = lseek(fd, 0, SEEK_CUR);
    const long long end = at + static_cast<long long>(count);
    if (at < 0 || end <= badFrom || at >= badFrom + kBadRegionBytes) return RealRead()(fd, buffer, count);
    ++g_faults;
    if (at < badFrom) return RealRead()(fd, buffer, static_cast<size_t>(badFrom - at));
    errno = EIO;
    return -1;
}

extern "C" size_t fread(void *buffer, size_t size, size_t count, std::FILE *file) {
    const long long badFrom = g_badFrom.load();
    if (badFrom < 0 || size != 1) return RealFread()(buffer, size, count, file);
    const long long at = ftello(file);
    const long long end = at + static_cast<long long>(count);
    if (at < 0 || end <= badFrom || at >= badFrom + kBadRegionBytes) return RealFread()(buffer, size, count, file);
    ++g_faults;
    const size_t before = at < badFrom ? static_cast<size_t>(badFrom - at) : 0;
    const size_t got = before > 0 ? RealFread()(buffer, 1, before, file) : 0;
#if defined(_IO_ERR_SEEN)
    file->_flags |= _IO_ERR_SEEN;  // glibc's error indicator, what ferror() reads
#endif
    return got;
}

namespace songtime {
namespace {

using test::kL3Frame;
using test::Stream;

// Frames of 417 bytes between an ID3v2 tag and an ID3v1 tag, 300 of them
// (a file larger than the read-ahead block) and 100 (one that fits, read
// whole as it opens); the disk fails at each offset in turn: the call
// reports a read error with the frames before the failure, and closes the
// file.
TEST(ReadFault, ExactQueryReportsWhatCameBefore) {
#if !defined(_IO_ERR_SEEN)
    GTEST_SKIP() << "needs glibc's stream error flag";
#else
    test::TempDir dir;
    constexpr long long kAudioStart = 1010;
    for (const int frames : {300, 100}) {
        const std::string path =
            dir.Write("song.mp3", Stream().Id3v2(1000).Frames(kL3Frame, frames).Id3v1().bytes());
        const long long audioEnd = kAudioStart + 417LL * frames;
        for (const long long failAt : {kAudioStart + 417LL * 10 + 100, kAudioStart + 417LL * 50, kAudioStart + 61440,
                                       kAudioStart + 417LL * 200}) {
            if (failAt >= audioEnd) continue;
            SCOPED_TRACE(std::to_string(frames) + " frames, disk fails at " + std::to_string(failAt));
            const int before = dup(0);
            close(before);
            SongInfo info;
            std::memset(&info, 0, sizeof info);
            info.size = sizeof info;
            g_faults = 0;
            g_badFrom = failAt;
            const int32_t result = GetSongInfo(path.c_str(), &info);
            g_badFrom = -1;
            ASSERT_GT(g_faults.load(), 0) << "the library's reads did not come through this fread and read";
            EXPECT_EQ(result, SONGTIME_READ_ERROR);
            EXPECT_NE(info.flags & SONGTIME_FLAG_READ_ERROR, 0u);
            EXPECT_EQ(info.size, sizeof info);
            // Whole frames before the failure count, nothing after it.
            const long long framesBefore = (failAt - kAudioStart) / kL3Frame.frameLength;
            EXPECT_GT(info.audioFrames, 0u);
            EXPECT_LE(static_cast<long long>(info.audioFrames), framesBefore);
            EXPECT_GE(static_cast<long long>(info.audioFrames), framesBefore - 2);
            EXPECT_EQ(info.samples, static_cast<uint64_t>(info.audioFrames) * 1152u);
            EXPECT_EQ(info.sampleRate, 44100u);
            const int after = dup(0);
            close(after);
            EXPECT_EQ(after, before) << "the file was left open";
        }
        // The check: a read error at the failure, and no cut frame there (the
        // end it saw was the error's, not the file's).
        if (frames == 300) {
            g_faults = 0;
            g_badFrom = kAudioStart + 417LL * 100 + 50;
            SongCheck check{};
            check.size = sizeof check;
            std::vector<SongFinding> findings;
            const int32_t result = CheckSong(
                path.c_str(), &check, nullptr,
                [](void *context, const SongFinding *f) { static_cast<std::vector<SongFinding> *>(context)->push_back(*f); },
                &findings);
            g_badFrom = -1;
            EXPECT_EQ(result, SONGTIME_READ_ERROR);
            ASSERT_FALSE(findings.empty());
            EXPECT_EQ(findings.back().kind, SONGTIME_FINDING_READ_ERROR);
            EXPECT_LE(findings.back().offset, static_cast<uint64_t>(kAudioStart + 417LL * 100 + 50));
            for (const SongFinding &f : findings) EXPECT_NE(f.kind, SONGTIME_FINDING_CUT_FRAME);
            EXPECT_EQ(check.damage, 1u);
        }
        // Disarmed, the same file measures whole.
        SongInfo info;
        info.size = sizeof info;
        EXPECT_EQ(GetSongInfo(path.c_str(), &info), SONGTIME_MEASURED);
        EXPECT_EQ(info.audioFrames, static_cast<uint32_t>(frames));
    }
#endif
}

// A file system that heeds O_NONBLOCK on regular files answers the first
// read with EAGAIN: the descriptor is made blocking and the file measured
// whole, one that fits in the read-ahead block and one that does not.
TEST(ReadFault, WouldBlockOnAFirstReadIsNoError) {
    test::TempDir dir;
    for (const int frames : {100, 300}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const std::string path = dir.Write("song.mp3", Stream().Id3v2(1000).Frames(kL3Frame, frames).Id3v1().bytes());
        SongInfo info;
        info.size = sizeof info;
        g_wouldBlock = 1;
        EXPECT_EQ(GetSongInfo(path.c_str(), &info), SONGTIME_MEASURED);
        EXPECT_EQ(g_wouldBlock.load(), 0) << "the library's first read did not come through this read";
        EXPECT_EQ(info.audioFrames, static_cast<uint32_t>(frames));
        g_wouldBlock = 1;
        int32_t ms = -1;
        EXPECT_EQ(GetSongTime(path.c_str(), &ms), frames * kL3Frame.ticks);
        EXPECT_EQ(g_wouldBlock.load(), 0);
        g_wouldBlock = 0;
    }
}

}  // namespace
}  // namespace songtime
