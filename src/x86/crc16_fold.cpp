// The LAME CRC by carry-less-multiply folding: PCLMULQDQ on 128-bit registers, VPCLMULQDQ on 512-bit ones.
#include "crc16_impl.h"

#if defined(SONGTIME_X86_LAME_CRC)

#include <immintrin.h>

#include "../crc16.h"

namespace songtime {

namespace {

// Carry-less-multiply folding. A 16-byte lane, loaded little-endian, holds
// the message bits with bit m standing for x^(127 - m) (byte 0's lowest bit
// comes first and is the highest power). Moving a lane D bits further from
// the end multiplies it by x^D; modulo the polynomial, its low half (powers
// 64..127) becomes a product with x^(D + 63) mod P and its high half one
// with x^(D - 1) mod P: the reflected 64 x 64 product stands one power
// lower than the lane's convention, which the "- 1" makes up for. Products
// have under 80 bits, so the folded lane stays congruent to the message;
// the CRC of the message is then the table CRC of the lane's 16 bytes.

// x^n mod P, most significant bit first, as a 16-bit value.
constexpr uint32_t PowerModP(int32_t n) {
    uint32_t r = 1;  // x^0
    for (int32_t i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x18005;
    }
    return r;
}

// A remainder of degree under 16 as a reflected 64-bit operand: the
// coefficient of x^k at bit 63 - k.
constexpr uint64_t Reflect64(uint32_t remainder) {
    uint64_t out = 0;
    for (int32_t k = 0; k < 16; ++k)
        if (remainder >> k & 1) out |= uint64_t{1} << (63 - k);
    return out;
}

struct FoldConstants {
    uint64_t low;   // for the lane's low half
    uint64_t high;  // for its high half
};
constexpr FoldConstants FoldBy(int32_t bits) { return {Reflect64(PowerModP(bits + 63)), Reflect64(PowerModP(bits - 1))}; }

constexpr int32_t kLaneBytes = 16;
constexpr int32_t kLanes = 4;
constexpr FoldConstants kFold512 = FoldBy(512);
constexpr FoldConstants kFold384 = FoldBy(384);
constexpr FoldConstants kFold256 = FoldBy(256);
constexpr FoldConstants kFold128 = FoldBy(128);

SONGTIME_TARGET_PCLMUL inline __m128i Constants(const FoldConstants &c) {
    return _mm_set_epi64x(static_cast<long long>(c.high), static_cast<long long>(c.low));
}

SONGTIME_TARGET_PCLMUL inline __m128i Fold(__m128i lane, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// Four lanes into one, the first the furthest from the end.
SONGTIME_TARGET_PCLMUL inline __m128i FoldFour(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
    return _mm_xor_si128(_mm_xor_si128(Fold(x0, Constants(kFold384)), Fold(x1, Constants(kFold256))),
                         _mm_xor_si128(Fold(x2, Constants(kFold128)), x3));
}

// The lane `x`, which ends at `at`, folded with the data's whole lanes after
// it; then the table CRC of its 16 bytes and of the bytes left.
SONGTIME_TARGET_PCLMUL inline uint16_t FinishFolding(__m128i x, const uint8_t *data, size_t at, size_t size) {
    const __m128i k128 = Constants(kFold128);
    for (; at + kLaneBytes <= size; at += kLaneBytes)
        x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at)));
    alignas(16) uint8_t lane[kLaneBytes];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), x);
    const uint16_t folded = LameCrcSliced(kLameCrcStart, lane, kLaneBytes);
    return LameCrcSliced(folded, data + at, size - at);
}

SONGTIME_TARGET_PCLMUL uint16_t FoldedImpl(uint16_t crc, const uint8_t *data, size_t size) {
    if (size < 2 * kLanes * kLaneBytes) return LameCrcSliced(crc, data, size);
    // The CRC so far enters as the first two message bytes, XORed in.
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data)), _mm_cvtsi32_si128(crc));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 32));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 48));
    size_t at = kLanes * kLaneBytes;
    const __m128i k512 = Constants(kFold512);
    for (; at + kLanes * kLaneBytes <= size; at += kLanes * kLaneBytes) {
        x0 = _mm_xor_si128(Fold(x0, k512), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at)));
        x1 = _mm_xor_si128(Fold(x1, k512), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + 16)));
        x2 = _mm_xor_si128(Fold(x2, k512), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + 32)));
        x3 = _mm_xor_si128(Fold(x3, k512), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + 48)));
    }
    return FinishFolding(FoldFour(x0, x1, x2, x3), data, at, size);
}

// The same folding on 512-bit registers (VPCLMULQDQ with AVX-512): each
// holds four lanes, the same constants in each; four registers take 256
// bytes a round, folded by 2048 bits.
constexpr int32_t kWideBytes = 64;
constexpr int32_t kWideRegisters = 4;
constexpr FoldConstants kFold2048 = FoldBy(2048);
constexpr FoldConstants kFold1536 = FoldBy(1536);
constexpr FoldConstants kFold1024 = FoldBy(1024);

SONGTIME_TARGET_VPCLMUL inline __m512i WideConstants(const FoldConstants &c) {
    const long long high = static_cast<long long>(c.high), low = static_cast<long long>(c.low);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

SONGTIME_TARGET_VPCLMUL inline __m512i WideFold(__m512i lanes, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11));
}

SONGTIME_TARGET_VPCLMUL inline __m512i WideLoad(const uint8_t *p) {
    return _mm512_loadu_si512(reinterpret_cast<const void *>(p));
}

SONGTIME_TARGET_VPCLMUL uint16_t WideFoldedImpl(uint16_t crc, const uint8_t *data, size_t size) {
    if (size < 2 * kWideRegisters * kWideBytes) return FoldedImpl(crc, data, size);
    const __m512i first = _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(crc), 0);
    __m512i z0 = _mm512_xor_si512(WideLoad(data), first);
    __m512i z1 = WideLoad(data + 64);
    __m512i z2 = WideLoad(data + 128);
    __m512i z3 = WideLoad(data + 192);
    size_t at = kWideRegisters * kWideBytes;
    const __m512i k2048 = WideConstants(kFold2048);
    for (; at + kWideRegisters * kWideBytes <= size; at += kWideRegisters * kWideBytes) {
        z0 = _mm512_xor_si512(WideFold(z0, k2048), WideLoad(data + at));
        z1 = _mm512_xor_si512(WideFold(z1, k2048), WideLoad(data + at + 64));
        z2 = _mm512_xor_si512(WideFold(z2, k2048), WideLoad(data + at + 128));
        z3 = _mm512_xor_si512(WideFold(z3, k2048), WideLoad(data + at + 192));
    }
    __m512i z = _mm512_xor_si512(_mm512_xor_si512(WideFold(z0, WideConstants(kFold1536)), WideFold(z1, WideConstants(kFold1024))),
                                 _mm512_xor_si512(WideFold(z2, WideConstants(kFold512)), z3));
    const __m512i k512 = WideConstants(kFold512);
    for (; at + kWideBytes <= size; at += kWideBytes) z = _mm512_xor_si512(WideFold(z, k512), WideLoad(data + at));
    // The register's four lanes, then the narrow folding's end.
    alignas(64) uint8_t wide[kWideBytes];
    _mm512_store_si512(reinterpret_cast<void *>(wide), z);
    const __m128i *lanes = reinterpret_cast<const __m128i *>(wide);
    const __m128i x = FoldFour(_mm_load_si128(lanes), _mm_load_si128(lanes + 1), _mm_load_si128(lanes + 2),
                               _mm_load_si128(lanes + 3));
    return FinishFolding(x, data, at, size);
}

}  // namespace

namespace x86 {

uint16_t LameCrcPclmul(uint16_t crc, const uint8_t *data, size_t size) noexcept { return FoldedImpl(crc, data, size); }
uint16_t LameCrcVpclmul(uint16_t crc, const uint8_t *data, size_t size) noexcept { return WideFoldedImpl(crc, data, size); }

}  // namespace x86

}  // namespace songtime

#endif  // SONGTIME_X86_LAME_CRC
