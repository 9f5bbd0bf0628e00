// The exact walk's stack: at most 8 KiB of the calling thread's, through the read-ahead block and through the small one.
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "exact_cases.h"
#include "exact_walk.h"
#include "stack_probe.h"
#include "stream_builder.h"
#include "temp_dir.h"

namespace songtime {
namespace {

#if !defined(SONGTIME_STACK_INSTRUMENTED)
// Every path of the walk: leading tags, an info frame, junk searched, free
// format, a format change, a frame running into the trailing tags, and
// trailing tags found beyond the end read at once.
test::Stream LongStream() {
    test::Stream::Xing xing;
    xing.frameCount = 2000;
    return test::Stream()
        .Id3v2(100000)
        .XingFrame(test::kL3Frame, xing)
        .Frames(test::kL3Frame, 1000)
        .Zeros(5000)
        .Append(test::FreeFormatFrames(50))
        .Frames(test::kL2Frame, 500)
        .PartialFrame(test::kL2Frame, 100)
        .ApeTag(test::Stream().Zeros(3000), 2000, true)
        .Lyrics3v2(test::Stream().Zeros(2000))
        .Id3v1();
}

enum class Path { kReadAhead, kSmallBlock, kMemory };

struct Call {
    const char *path;
    const std::vector<uint8_t> *bytes;
    Path how;
    uint32_t frames = 0;
};

void *CallBody(void *arg) {
    Call &call = *static_cast<Call *>(arg);
    SongInfo info{};
    info.size = sizeof info;
    if (call.how == Path::kMemory) {
        MeasureExactMemory(call.bytes->data(), call.bytes->size(), info);
    } else {
        std::FILE *file = std::fopen(call.path, "rb");
        if (file == nullptr) return nullptr;
        if (call.how == Path::kReadAhead) {
            MeasureExactStream(file, info);
        } else {
            MeasureExactStreamInSmallBlock(file, info);
        }
        std::fclose(file);
    }
    call.frames = info.audioFrames;
    return nullptr;
}

#endif

TEST(ExactStack, CallUsesAtMost8KiBOfStack) {
#if defined(SONGTIME_STACK_INSTRUMENTED)
    GTEST_SKIP() << "sanitizers enlarge stack frames";
#else
    test::TempDir dir;
    const test::Stream stream = LongStream();
    const std::string path = dir.Write("long.mp3", stream.bytes());
    const size_t idle = test::IdleStackTouched();
    ASSERT_NE(idle, SIZE_MAX);
    for (const Path how : {Path::kReadAhead, Path::kSmallBlock, Path::kMemory}) {
        const char *name = how == Path::kReadAhead ? "read-ahead" : how == Path::kSmallBlock ? "small block" : "memory";
        SCOPED_TRACE(name);
        Call call{path.c_str(), &stream.bytes(), how};
        const size_t used = test::StackTouched(CallBody, &call);
        ASSERT_NE(used, SIZE_MAX);
        EXPECT_EQ(call.frames, 1000u + 50u + 500u + 1u);
        EXPECT_LE(used - idle, test::kCallStackBytes) << "idle thread " << idle << " bytes, with a call " << used;
        std::printf("stack of one exact call (%s): %zu bytes\n", name, used - idle);
    }
#endif
}

}  // namespace
}  // namespace songtime
