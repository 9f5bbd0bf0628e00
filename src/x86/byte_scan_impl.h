// The x86 paths of the byte searches for the resolver (../byte_scan.cpp): their functions, and the widest path this processor runs.
#ifndef SONGTIME_X86_BYTE_SCAN_IMPL_H
#define SONGTIME_X86_BYTE_SCAN_IMPL_H

#include "../byte_scan.h"
#include "cpu_features.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

namespace songtime::byte_scan {

// The same answers as the portable versions; each may be called only where
// CpuFeatures() reports its instruction set. The SSE2 ones are the inline
// versions of byte_scan_sse2.h as plain functions (byte_scan_sse2.cpp), so
// that on 32-bit x86 the pointers hold functions compiled for SSE2.
size_t FindFrameStartSse2(const uint8_t *data, size_t size) noexcept;
size_t FindHeaderStartSse2Function(const uint8_t *data, size_t size) noexcept;
size_t FindBytePairSse2Function(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept;
bool HasBytePairSse2Function(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept;
size_t FindMaskedTripleSse2Function(const uint8_t *data, size_t size, const MaskedTriple &triple) noexcept;
size_t FindNonZeroByteSse2Function(const uint8_t *data, size_t size) noexcept;
size_t FindHeaderStartsSse2(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept;

size_t FindFrameStartAvx2(const uint8_t *data, size_t size) noexcept;
size_t FindHeaderStartAvx2(const uint8_t *data, size_t size) noexcept;
size_t FindBytePairAvx2(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept;
bool HasBytePairAvx2(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept;
size_t FindMaskedTripleAvx2(const uint8_t *data, size_t size, const MaskedTriple &triple) noexcept;
size_t FindNonZeroByteAvx2(const uint8_t *data, size_t size) noexcept;
size_t FindHeaderStartsAvx2(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept;

size_t FindFrameStartAvx512(const uint8_t *data, size_t size) noexcept;
size_t FindHeaderStartAvx512(const uint8_t *data, size_t size) noexcept;
size_t FindBytePairAvx512(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept;
bool HasBytePairAvx512(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept;
size_t FindMaskedTripleAvx512(const uint8_t *data, size_t size, const MaskedTriple &triple) noexcept;
size_t FindNonZeroByteAvx512(const uint8_t *data, size_t size) noexcept;
size_t FindHeaderStartsAvx512(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept;

// The searches of the paths after the portable one, in ByteScanPath's order.
inline constexpr PathFunctions kX86Paths[kByteScanPathCount - 1] = {
    {FindFrameStartSse2, FindHeaderStartSse2Function, FindBytePairSse2Function, HasBytePairSse2Function,
     FindMaskedTripleSse2Function, FindNonZeroByteSse2Function, FindHeaderStartsSse2},
    {FindFrameStartAvx2, FindHeaderStartAvx2, FindBytePairAvx2, HasBytePairAvx2, FindMaskedTripleAvx2,
     FindNonZeroByteAvx2, FindHeaderStartsAvx2},
    {FindFrameStartAvx512, FindHeaderStartAvx512, FindBytePairAvx512, HasBytePairAvx512, FindMaskedTripleAvx512,
     FindNonZeroByteAvx512, FindHeaderStartsAvx512},
};

// The widest path this processor runs.
inline ByteScanPath WidestByteScanPath() noexcept {
    const uint32_t features = CpuFeatures();
    return (features & kCpuAvx512bw) ? ByteScanPath::kAvx512bw
           : (features & kCpuAvx2)   ? ByteScanPath::kAvx2
           : (features & kCpuSse2)   ? ByteScanPath::kSse2
                                     : ByteScanPath::kPortable;
}

}  // namespace songtime::byte_scan

#endif  // SONGTIME_BYTE_SCAN_DISPATCH

#endif  // SONGTIME_X86_BYTE_SCAN_IMPL_H
