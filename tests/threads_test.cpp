// Many threads calling GetSongTime at once, on the same file and on different files.
#include "songtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "stream_builder.h"
#include "temp_dir.h"

namespace songtime {
namespace {

using test::Stream;

TEST(Threads, ConcurrentCallsAllGetTheirAnswers) {
    test::TempDir dir;
    struct Expected {
        std::string path;
        int32_t ticks;
    };
    const std::vector<Expected> files = {
        {dir.Write("l3.mp3", Stream().Id3v2(700).Frames(test::kL3Frame, 300).Id3v1().bytes()), 300 * 2345},
        {dir.Write("l2.mp2", Stream().Frames(test::kL2Frame, 250).bytes()), 250 * 2160},
        {dir.Write("l1.mp1", Stream().Zeros(509).Frames(test::kL1Frame, 400).bytes()), 400 * 720},
        {dir.Write("slow.mp3", Stream().Frames(test::kSlowFrame, 500).bytes()), 500 * 6480},
        {dir.Write("empty.mp3", {}), 0},
        {dir.Path("missing.mp3"), 0},
    };

    constexpr int kThreads = 16;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Half the threads share one file; the others cycle through all of them.
                const Expected &file = t % 2 == 0 ? files[0] : files[static_cast<size_t>(t + round) % files.size()];
                int32_t ms = -1;
                const int32_t ticks = GetSongTime(file.path.c_str(), &ms);
                const int32_t expectedMs = file.path.find("missing") != std::string::npos ? -1 : file.ticks / 90;
                if (ticks != file.ticks || ms != expectedMs) ++wrong;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace songtime
