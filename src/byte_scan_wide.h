// The AVX2 and AVX-512BW versions of the byte searches (byte_scan_avx2.cpp, byte_scan_avx512.cpp), for the resolver.
#ifndef SONGTIME_BYTE_SCAN_WIDE_H
#define SONGTIME_BYTE_SCAN_WIDE_H

#include "byte_scan.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

namespace songtime::byte_scan {

// The same answers as the versions in byte_scan.h; each may be called only
// where CpuFeatures() reports its instruction set.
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

}  // namespace songtime::byte_scan

#endif

#endif  // SONGTIME_BYTE_SCAN_WIDE_H
