// CRC-16 tables, the sliced and the carry-less-multiply versions of the LAME CRC, and the choice between them.
#include "crc16.h"

#include <atomic>

#include "indirect_call.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SONGTIME_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace songtime {

namespace {

constexpr uint16_t kFramePolynomial = 0x8005;     // x^16 + x^15 + x^2 + 1, most significant bit first
constexpr uint16_t kReflectedPolynomial = 0xA001;  // the same, least significant bit first
constexpr int32_t kBitsPerByte = 8;
constexpr int32_t kSlices = 8;

struct FrameTable {
    uint16_t entries[256];
};

constexpr FrameTable MakeFrameTable() {
    FrameTable t{};
    for (int32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << kBitsPerByte);
        for (int32_t b = 0; b < kBitsPerByte; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ kFramePolynomial : crc << 1);
        t.entries[i] = crc;
    }
    return t;
}
constexpr FrameTable kFrameTable = MakeFrameTable();

// [0] one byte; [k] a byte followed by k zero bytes, for the sliced version.
struct LameTables {
    uint16_t entries[kSlices][256];
};

constexpr LameTables MakeLameTables() {
    LameTables t{};
    for (int32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int32_t b = 0; b < kBitsPerByte; ++b)
            crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1);
        t.entries[0][i] = crc;
    }
    for (int32_t k = 1; k < kSlices; ++k) {
        for (int32_t i = 0; i < 256; ++i) {
            const uint16_t prev = t.entries[k - 1][i];
            t.entries[k][i] = static_cast<uint16_t>((prev >> 8) ^ t.entries[0][prev & 0xFF]);
        }
    }
    return t;
}
constexpr LameTables kLameTables = MakeLameTables();
static_assert(kFrameTable.entries[1] == kFramePolynomial, "frame table");
static_assert(kLameTables.entries[0][128] == kReflectedPolynomial, "reflected table");

inline uint16_t LameStep(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(kLameTables.entries[0][(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

#if defined(SONGTIME_CRC_FOLDING)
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

__attribute__((target("sse2,pclmul"))) inline __m128i Constants(const FoldConstants &c) {
    return _mm_set_epi64x(static_cast<long long>(c.high), static_cast<long long>(c.low));
}

__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i lane, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

__attribute__((target("sse2,pclmul"))) uint16_t FoldedImpl(uint16_t crc, const uint8_t *data, size_t size) {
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
    __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, Constants(kFold384)), Fold(x1, Constants(kFold256))),
                              _mm_xor_si128(Fold(x2, Constants(kFold128)), x3));
    const __m128i k128 = Constants(kFold128);
    for (; at + kLaneBytes <= size; at += kLaneBytes)
        x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at)));
    alignas(16) uint8_t lane[kLaneBytes];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), x);
    const uint16_t folded = LameCrcSliced(kLameCrcStart, lane, kLaneBytes);
    return LameCrcSliced(folded, data + at, size - at);
}

bool ProcessorFolds() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}

// The same folding on 512-bit registers (VPCLMULQDQ with AVX-512): each
// holds four lanes, the same constants in each; four registers take 256
// bytes a round, folded by 2048 bits.
constexpr int32_t kWideBytes = 64;
constexpr int32_t kWideRegisters = 4;
constexpr FoldConstants kFold2048 = FoldBy(2048);
constexpr FoldConstants kFold1536 = FoldBy(1536);
constexpr FoldConstants kFold1024 = FoldBy(1024);

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul"))) inline __m512i WideConstants(const FoldConstants &c) {
    const long long high = static_cast<long long>(c.high), low = static_cast<long long>(c.low);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul"))) inline __m512i WideFold(__m512i lanes, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11));
}

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul"))) inline __m512i WideLoad(const uint8_t *p) {
    return _mm512_loadu_si512(reinterpret_cast<const void *>(p));
}

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul"))) uint16_t WideFoldedImpl(uint16_t crc, const uint8_t *data,
                                                                                      size_t size) {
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
    // The four lanes into one, the first the furthest from the end.
    alignas(64) uint8_t wide[kWideBytes];
    _mm512_store_si512(reinterpret_cast<void *>(wide), z);
    const __m128i *lanes = reinterpret_cast<const __m128i *>(wide);
    __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(_mm_load_si128(lanes), Constants(kFold384)),
                                            Fold(_mm_load_si128(lanes + 1), Constants(kFold256))),
                              _mm_xor_si128(Fold(_mm_load_si128(lanes + 2), Constants(kFold128)), _mm_load_si128(lanes + 3)));
    const __m128i k128 = Constants(kFold128);
    for (; at + kLaneBytes <= size; at += kLaneBytes)
        x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at)));
    alignas(16) uint8_t last[kLaneBytes];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    const uint16_t folded = LameCrcSliced(kLameCrcStart, last, kLaneBytes);
    return LameCrcSliced(folded, data + at, size - at);
}

// AVX-512 with VPCLMULQDQ, and an operating system that saves the wide registers.
bool ProcessorFoldsWide() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!ProcessorFolds() || !__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    constexpr unsigned kAvx512F = 1u << 16;     // leaf 7, ebx
    constexpr unsigned kVpclmulqdq = 1u << 10;  // leaf 7, ecx
    if ((b & kAvx512F) == 0 || (c & kVpclmulqdq) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned kSavedState = 0xE6;  // SSE, AVX, opmask, upper ZMM halves, ZMM16-31
    return (low & kSavedState) == kSavedState;
}
#endif

// Asking the processor costs far more than a frame's CRC (in a virtual
// machine the instruction traps), so the answers are kept: 0 unknown, 1 yes, 2 no.
std::atomic<int> processorFolds{0};
std::atomic<int> processorFoldsWide{0};

SONGTIME_INDIRECT_CALL bool Known(std::atomic<int> &answer, bool (*ask)()) {
    int known = answer.load(std::memory_order_relaxed);
    if (known == 0) {
        known = ask() ? 1 : 2;
        answer.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

using LameCrcFunction = uint16_t (*)(uint16_t, const uint8_t *, size_t) noexcept;

#if defined(SONGTIME_CRC_FOLDING)
uint16_t FoldedEntry(uint16_t crc, const uint8_t *data, size_t size) noexcept { return FoldedImpl(crc, data, size); }
uint16_t WideFoldedEntry(uint16_t crc, const uint8_t *data, size_t size) noexcept { return WideFoldedImpl(crc, data, size); }
#endif

uint16_t ResolveLameCrc(uint16_t crc, const uint8_t *data, size_t size) noexcept;

// Starts at the resolver, which puts the chosen version here on the first
// call; a race between threads writes the same value twice.
std::atomic<LameCrcFunction> chosenLameCrc{ResolveLameCrc};

SONGTIME_INDIRECT_CALL uint16_t ResolveLameCrc(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    LameCrcFunction chosen = LameCrcSliced;
#if defined(SONGTIME_CRC_FOLDING)
    if (HasWideFoldedLameCrc())
        chosen = WideFoldedEntry;
    else if (HasFoldedLameCrc())
        chosen = FoldedEntry;
#endif
    chosenLameCrc.store(chosen, std::memory_order_relaxed);
    return chosen(crc, data, size);
}

}  // namespace

uint16_t FrameCrcBytes(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc << kBitsPerByte) ^ kFrameTable.entries[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t FrameCrcBits(uint16_t crc, uint8_t byte, int32_t bits) noexcept {
    for (int32_t b = 0; b < bits; ++b) {
        const bool top = ((crc >> 15) ^ (byte >> (7 - b))) & 1;
        crc = static_cast<uint16_t>(crc << 1);
        if (top) crc ^= kFramePolynomial;
    }
    return crc;
}

uint16_t LameCrcBytewise(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    for (size_t i = 0; i < size; ++i) crc = LameStep(crc, data[i]);
    return crc;
}

uint16_t LameCrcSliced(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    size_t i = 0;
    const auto &t = kLameTables.entries;
    for (; i + kSlices <= size; i += kSlices) {
        const uint8_t *p = data + i;
        const uint16_t first = static_cast<uint16_t>(crc ^ (p[0] | p[1] << 8));
        crc = static_cast<uint16_t>(t[7][first & 0xFF] ^ t[6][first >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                    t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < size; ++i) crc = LameStep(crc, data[i]);
    return crc;
}

bool HasFoldedLameCrc() noexcept {
#if defined(SONGTIME_CRC_FOLDING)
    return Known(processorFolds, ProcessorFolds);
#else
    return false;
#endif
}

bool HasWideFoldedLameCrc() noexcept {
#if defined(SONGTIME_CRC_FOLDING)
    return Known(processorFoldsWide, ProcessorFoldsWide);
#else
    return false;
#endif
}

uint16_t LameCrcWideFolded(uint16_t crc, const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_CRC_FOLDING)
    if (HasWideFoldedLameCrc()) return WideFoldedImpl(crc, data, size);
#endif
    return LameCrcFolded(crc, data, size);
}

uint16_t LameCrcFolded(uint16_t crc, const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_CRC_FOLDING)
    if (HasFoldedLameCrc()) return FoldedImpl(crc, data, size);
#endif
    return LameCrcSliced(crc, data, size);
}

SONGTIME_INDIRECT_CALL uint16_t LameCrc(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    return chosenLameCrc.load(std::memory_order_relaxed)(crc, data, size);
}

}  // namespace songtime
