// Many threads calling GetSongTime at once, on the same file and on different files.
#include "songtime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SONGTIME_STACK_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SONGTIME_STACK_INSTRUMENTED 1
#endif
#endif

#if !defined(SONGTIME_STACK_INSTRUMENTED)
// Bytes of its stack a thread running `body` touched: the stack is painted
// with a pattern before the thread starts and read back after it ends.
size_t StackTouched(void *(*body)(void *), void *arg) {
    constexpr size_t kStackBytes = 1024 * 1024;
    constexpr uint8_t kPaint = 0xA5;
    std::vector<uint8_t> stack(kStackBytes, kPaint);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), stack.size());
    pthread_t thread;
    if (pthread_create(&thread, &attr, body, arg) != 0) return SIZE_MAX;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    size_t lowest = 0;  // the stack grows down: find the deepest byte written
    while (lowest < stack.size() && stack[lowest] == kPaint) ++lowest;
    return stack.size() - lowest;
}

void *Idle(void *) { return nullptr; }

void *Measure(void *path) {
    GetSongTime(static_cast<const char *>(path), nullptr);
    return nullptr;
}
#endif

// Hosts call from threads with small stacks: the read-ahead block lives on
// the stack, and one call must stay within 64 KiB of it.
TEST(Threads, CallUsesUnder64KiBOfStack) {
#if defined(SONGTIME_STACK_INSTRUMENTED)
    GTEST_SKIP() << "sanitizers enlarge stack frames";
#else
    test::TempDir dir;
    const std::string path = dir.Write("frames.mp3", Stream().Id3v2(100000).Frames(test::kL3Frame, 1000).bytes());
    const size_t idle = StackTouched(Idle, nullptr);
    const size_t used = StackTouched(Measure, const_cast<char *>(path.c_str()));
    ASSERT_NE(used, SIZE_MAX);
    EXPECT_LT(used - idle, 64u * 1024) << "idle thread " << idle << " bytes, with a call " << used;
    RecordProperty("stack_bytes", static_cast<int>(used - idle));
#endif
}

}  // namespace
}  // namespace songtime
