// The SSE2 byte searches as plain functions, for the resolver's pointers.
#include "byte_scan_impl.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

namespace songtime::byte_scan {

// With kFrames, the rounds used where syncs are dense rule out bitrate index 0 as well as 15;
// kHeaders rules out only 15. No match returns size.
SONGTIME_TARGET_SSE2 size_t FindFrameStartSse2(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStartSse2<HeaderSet::kFrames>(data, size);
}
SONGTIME_TARGET_SSE2 size_t FindHeaderStartSse2Function(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStartSse2<HeaderSet::kHeaders>(data, size);
}
// With size 40, vectors at 0 and 16 test starts 0 to 31, then one at 23 tests up to 38, the last
// start with a byte after it; the overlap holds no match, so the lowest bit is still the first
// pair.
SONGTIME_TARGET_SSE2 size_t FindBytePairSse2Function(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return FindBytePairSse2(data, size, a, b);
}
SONGTIME_TARGET_SSE2 bool HasBytePairSse2Function(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return HasBytePairSse2(data, size, a, b);
}
SONGTIME_TARGET_SSE2 size_t FindMaskedTripleSse2Function(const uint8_t *data, size_t size,
                                                         const MaskedTriple &triple) noexcept {
    return FindMaskedTripleSse2(data, size, triple);
}
SONGTIME_TARGET_SSE2 size_t FindNonZeroByteSse2Function(const uint8_t *data, size_t size) noexcept {
    return FindNonZeroByteSse2(data, size);
}
SONGTIME_TARGET_SSE2 size_t FindHeaderStartsSse2(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    // The search is a template argument, so collecting uses the SSE2 one directly, not through the
    // resolver's pointers.
    return CollectHeaderStarts<FindHeaderStartSse2<HeaderSet::kHeaders>>(data, size, out, max);
}

}  // namespace songtime::byte_scan

#endif  // SONGTIME_BYTE_SCAN_DISPATCH
