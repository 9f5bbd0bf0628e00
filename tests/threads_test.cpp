// Many threads calling GetSongTime at once, on the same file and on different files.
#include "songtime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "byte_source.h"
#include "open_file.h"
#include "stack_probe.h"
#include "stream_builder.h"
#include "temp_dir.h"
#include "walk_frames.h"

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

// A file that takes a call through every path: a tag skipped by a seek past
// the first window, frames whose payloads are skipped, a block refilled many
// times, a trailing tag.
Stream LongStream() { return Stream().Id3v2(100000).Frames(test::kL3Frame, 1000).Id3v1(); }
std::string WriteLongFile(const test::TempDir &dir) { return dir.Write("frames.mp3", LongStream().bytes()); }
constexpr int32_t kLongFileTicks = 1000 * 2345;

struct CallOnThread {
    const char *path;
    bool withBlock;  // false: the walk the call falls back to without its block
    int32_t ticks = -1;
};

void *CallBody(void *arg) {
    CallOnThread &call = *static_cast<CallOnThread *>(arg);
    if (call.withBlock) {
        call.ticks = GetSongTime(call.path, nullptr);
    } else {
        std::FILE *file = OpenRegularFile(call.path);
        if (file == nullptr) return nullptr;
        StreamSource stream(file);
        call.ticks = WalkFrames(stream, nullptr);
        std::fclose(file);
    }
    return nullptr;
}

// Runs `body` on a thread with a stack of `stackBytes` that the system
// allocates, guard page included; false when no such thread can start.
bool RunOnStackOfSize(size_t stackBytes, void *(*body)(void *), void *arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const bool sized = pthread_attr_setstacksize(&attr, stackBytes) == 0;
    pthread_t thread;
    const bool started = sized && pthread_create(&thread, &attr, body, arg) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
}

// Hosts call from threads with small stacks (Python's threading.stack_size,
// pool threads of 16 or 64 KiB). Regression: with the read-ahead block on
// the stack a call took 66 KB and crashed on such threads, or wrote below
// a stack the host had allocated itself.
TEST(Threads, CallsOnSmallThreadStacks) {
    test::TempDir dir;
    const std::string path = WriteLongFile(dir);
    const size_t sizes[] = {static_cast<size_t>(PTHREAD_STACK_MIN), 64 * 1024};
    for (size_t stackBytes : sizes) {
        for (bool withBlock : {true, false}) {
            SCOPED_TRACE(std::to_string(stackBytes) + "-byte stack, " + (withBlock ? "read-ahead" : "plain window"));
            CallOnThread call{path.c_str(), withBlock};
            ASSERT_TRUE(RunOnStackOfSize(stackBytes, CallBody, &call));
            EXPECT_EQ(call.ticks, kLongFileTicks);
        }
    }
}


// The stack a call uses, over what an idle thread touches, on the painted
// stack: with the read-ahead block and with the plain window of the fallback.
TEST(Threads, CallUsesAtMost8KiBOfStack) {
#if defined(SONGTIME_STACK_INSTRUMENTED)
    GTEST_SKIP() << "sanitizers enlarge stack frames";
#else
    test::TempDir dir;
    const std::string path = WriteLongFile(dir);
    const size_t idle = test::IdleStackTouched();
    ASSERT_NE(idle, SIZE_MAX);
    for (bool withBlock : {true, false}) {
        SCOPED_TRACE(withBlock ? "read-ahead" : "plain window");
        CallOnThread call{path.c_str(), withBlock};
        const size_t used = test::StackTouched(CallBody, &call);
        ASSERT_NE(used, SIZE_MAX);
        EXPECT_EQ(call.ticks, kLongFileTicks);
        EXPECT_LE(used - idle, test::kCallStackBytes) << "idle thread " << idle << " bytes, with a call " << used;
        std::printf("stack of one call (%s): %zu bytes\n", withBlock ? "read-ahead" : "plain window", used - idle);
        RecordProperty(withBlock ? "stack_bytes" : "fallback_stack_bytes", static_cast<int>(used - idle));
    }
    // The memory form: the same walk, the same window, a memory source.
    struct MemoryCall {
        Stream stream = LongStream();
        int32_t ticks = -1;
    } memoryCall;
    const size_t used = test::StackTouched(
        [](void *arg) -> void * {
            MemoryCall &call = *static_cast<MemoryCall *>(arg);
            call.ticks = GetSongTimeFromMemory(call.stream.bytes().data(), call.stream.size(), nullptr);
            return nullptr;
        },
        &memoryCall);
    ASSERT_NE(used, SIZE_MAX);
    EXPECT_EQ(memoryCall.ticks, kLongFileTicks);
    EXPECT_LE(used - idle, test::kCallStackBytes) << "GetSongTimeFromMemory: " << used - idle << " bytes";
    std::printf("stack of one call (memory form): %zu bytes\n", used - idle);
#endif
}

}  // namespace
}  // namespace songtime
