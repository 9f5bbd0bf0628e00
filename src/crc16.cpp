// CRC-16 tables, the sliced version of the LAME CRC, and the choice between it and the processor's own (x86/crc16_impl.h).
#include "crc16.h"

#include <atomic>

#include "indirect_call.h"
#include "x86/crc16_impl.h"

namespace songtime {

namespace {

constexpr uint16_t kFramePolynomial = 0x8005;     // x^16 + x^15 + x^2 + 1, most significant bit first
// The 16 bits of 0x8005, 1000 0000 0000 0101, read backwards give 1010 0000 0000 0001, which is
// 0xA001.
constexpr uint16_t kReflectedPolynomial = 0xA001;  // the same, least significant bit first
constexpr int32_t kBitsPerByte = 8;
// LameCrcSliced spells out its eight lookups by hand, so this number cannot change without
// rewriting that loop body.
constexpr int32_t kSlices = 8;

struct FrameTable {
    uint16_t entries[256];
};

// Entry i is what eight single-bit steps make of byte i placed in the top half of the register.
// For i = 1, 0x0100 reaches 0x8000 after seven shifts; the eighth shifts that bit out and leaves
// 0x8005.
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
            // One LameStep with a zero byte, applied to the entry of the slice before. The slices
            // must therefore be filled in ascending k, after slice 0 is complete.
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

using LameCrcFunction = uint16_t (*)(uint16_t, const uint8_t *, size_t) noexcept;

// Declared ahead because the pointer below starts with its address, while its definition stores
// into that pointer.
uint16_t ResolveLameCrc(uint16_t crc, const uint8_t *data, size_t size) noexcept;

// Starts at the resolver, which puts the chosen version here on the first
// call; a race between threads writes the same value twice.
std::atomic<LameCrcFunction> chosenLameCrc{ResolveLameCrc};

SONGTIME_INDIRECT_CALL uint16_t ResolveLameCrc(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    LameCrcFunction chosen = LameCrcSliced;
#if defined(SONGTIME_X86_LAME_CRC)
    if (const LameCrcFunction folded = x86::ChooseLameCrc()) chosen = folded;
#endif
    // Relaxed order is enough: the pointer is the only thing published, and the tables here are
    // compile-time constants.
    chosenLameCrc.store(chosen, std::memory_order_relaxed);
    return chosen(crc, data, size);
}

}  // namespace

uint16_t FrameCrcBytes(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc << kBitsPerByte) ^ kFrameTable.entries[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// Takes bits from the top of `byte` downwards: with 0xA0 and `bits` 3 it feeds 1, 0, 1. `bits`
// must be at most 8, or the shift count turns negative; 0 returns `crc` unchanged, and 8 matches
// one byte of FrameCrcBytes.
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
        // The 16-bit CRC reaches only into the first two bytes of a block. Building the value byte
        // by byte keeps it independent of the machine's byte order and of the alignment of `data`.
        const uint16_t first = static_cast<uint16_t>(crc ^ (p[0] | p[1] << 8));
        // Each table index is the number of bytes that follow in the block: seven after p[0], so
        // slice 7, and none after p[7], so slice 0. The CRC is linear, so the eight contributions
        // combine by XOR.
        crc = static_cast<uint16_t>(t[7][first & 0xFF] ^ t[6][first >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                    t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    // Takes the last 0 to 7 bytes; a 19-byte run is two blocks and three single steps.
    for (; i < size; ++i) crc = LameStep(crc, data[i]);
    return crc;
}

#if defined(SONGTIME_X86_LAME_CRC)
bool HasFoldedLameCrc() noexcept { return x86::RunsLameCrcPclmul(); }
bool HasWideFoldedLameCrc() noexcept { return x86::RunsLameCrcVpclmul(); }
#else
bool HasFoldedLameCrc() noexcept { return false; }
bool HasWideFoldedLameCrc() noexcept { return false; }
#endif

uint16_t LameCrcWideFolded(uint16_t crc, const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_X86_LAME_CRC)
    if (HasWideFoldedLameCrc()) return x86::LameCrcVpclmul(crc, data, size);
#endif
    return LameCrcFolded(crc, data, size);
}

uint16_t LameCrcFolded(uint16_t crc, const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_X86_LAME_CRC)
    if (HasFoldedLameCrc()) return x86::LameCrcPclmul(crc, data, size);
#endif
    return LameCrcSliced(crc, data, size);
}

SONGTIME_INDIRECT_CALL uint16_t LameCrc(uint16_t crc, const uint8_t *data, size_t size) noexcept {
    return chosenLameCrc.load(std::memory_order_relaxed)(crc, data, size);
}

}  // namespace songtime
