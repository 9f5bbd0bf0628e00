// The x86 versions of the LAME CRC for ../crc16.cpp: carry-less-multiply folding, and the widest of them this processor runs.
#ifndef SONGTIME_X86_CRC16_IMPL_H
#define SONGTIME_X86_CRC16_IMPL_H

#include <cstddef>
#include <cstdint>

#include "cpu_features.h"

// The folding is written with GCC's and clang's target attributes.
#if defined(SONGTIME_X86) && (defined(__GNUC__) || defined(__clang__))
#define SONGTIME_X86_LAME_CRC 1

namespace songtime::x86 {

// The LAME CRC (see ../crc16.h) folded on 128-bit registers (PCLMULQDQ) and
// on 512-bit ones (VPCLMULQDQ with AVX-512, which hands short spans to the
// 128-bit folding); the sliced tables take what is left over. Each may be
// called only where RunsLameCrcPclmul or RunsLameCrcVpclmul says so.
uint16_t LameCrcPclmul(uint16_t crc, const uint8_t *data, size_t size) noexcept;
uint16_t LameCrcVpclmul(uint16_t crc, const uint8_t *data, size_t size) noexcept;

inline bool RunsLameCrcPclmul() noexcept {
    const uint32_t needs = kCpuSse2 | kCpuPclmul;
    return (CpuFeatures() & needs) == needs;
}

inline bool RunsLameCrcVpclmul() noexcept { return RunsLameCrcPclmul() && (CpuFeatures() & kCpuVpclmul) != 0; }

using LameCrcFunction = uint16_t (*)(uint16_t, const uint8_t *, size_t) noexcept;

// The widest folding this processor runs; nullptr if none.
inline LameCrcFunction ChooseLameCrc() noexcept {
    return RunsLameCrcVpclmul() ? LameCrcVpclmul : RunsLameCrcPclmul() ? LameCrcPclmul : nullptr;
}

}  // namespace songtime::x86

#endif  // SONGTIME_X86_LAME_CRC

#endif  // SONGTIME_X86_CRC16_IMPL_H
