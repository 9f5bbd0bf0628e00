// CpuFeatures: which of the vector instruction sets the byte searches use this x86 processor and its OS offer.
#ifndef SONGTIME_CPU_FEATURES_H
#define SONGTIME_CPU_FEATURES_H

#include <cstdint>

namespace songtime {

// Bits of CpuFeatures().
constexpr uint32_t kCpuSse2 = 1u << 0;
constexpr uint32_t kCpuAvx2 = 1u << 1;      // with the OS saving the 256-bit registers
constexpr uint32_t kCpuAvx512bw = 1u << 2;  // AVX-512 F and BW, with the OS saving the 512-bit registers and masks

// Asks the processor (CPUID) and the OS (XGETBV) each time it is called; 0
// on processors other than x86.
uint32_t CpuFeatures() noexcept;

}  // namespace songtime

#endif  // SONGTIME_CPU_FEATURES_H
