// Fuzz target: the production walks (read-ahead and copying window), on every byte-search path, against the plain one-byte reference walk; any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "byte_scan.h"
#include "byte_source.h"
#include "memory_walk.h"
#include "reference_walk.h"
#include "walk_frames.h"
#include "window.h"

namespace {

using songtime::test::WalkCopying;
using songtime::test::WalkReadAhead;

// Small blocks put block ends among the frames of short inputs too. The size
// comes from the input's last two bytes, which are walked like all the others.
constexpr int32_t kSmallBlockSpread = 4096;

int32_t SmallBlockBytes(const uint8_t *data, size_t size) {
    const int32_t seed = size >= 2 ? data[size - 2] << 8 | data[size - 1] : 0;
    return songtime::kWindowBytes + seed % kSmallBlockSpread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);

    const int32_t want = songtime::test::ReferenceWalk(bytes.get(), size);
    const int32_t blockBytes = SmallBlockBytes(bytes.get(), size);
    const songtime::ByteScanPath widest = songtime::SelectedByteScanPath();
    for (int i = 0; i < songtime::kByteScanPathCount; ++i) {
        const songtime::ByteScanPath path = static_cast<songtime::ByteScanPath>(i);
        if (!songtime::UseByteScanPath(path)) continue;
        const int32_t production = WalkReadAhead(bytes.get(), size, songtime::kReadAheadBytes);
        const int32_t small = WalkReadAhead(bytes.get(), size, blockBytes);
        // The copying window passes over junk within a window only, never over
        // whole windows at once.
        const int32_t copying = WalkCopying(bytes.get(), size);
        if (production != want || small != want || copying != want) {
            std::fprintf(stderr,
                         "%s path: reference %d, read-ahead %d, read-ahead with a %d-byte block %d, copying window %d\n",
                         songtime::ByteScanPathName(path), want, production, blockBytes, small, copying);
            std::abort();
        }
    }
    songtime::UseByteScanPath(widest);
    return 0;
}
