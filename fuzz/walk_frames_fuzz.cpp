// Fuzz target: the walker over arbitrary bytes in memory, through both windows; invariants only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "byte_source.h"
#include "memory_walk.h"
#include "walk_frames.h"
#include "window.h"

namespace {

using songtime::test::WalkCopying;
using songtime::test::WalkReadAhead;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the input's size: any read past the end of the data is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);

    const int32_t total = WalkReadAhead(bytes.get(), size);
    if (total < 0) std::abort();
    // The same bytes give the same total, whichever window reads them.
    if (WalkReadAhead(bytes.get(), size) != total) std::abort();
    if (WalkCopying(bytes.get(), size) != total) std::abort();
    return 0;
}
