// CpuFeatures: one word of the x86 instruction sets this processor and its OS offer, asked once; SONGTIME_X86 on the targets that have it.
#ifndef SONGTIME_X86_CPU_FEATURES_H
#define SONGTIME_X86_CPU_FEATURES_H

// x86, with a compiler whose intrinsics and CPUID this folder uses. Every
// unit in this folder compiles to nothing elsewhere.
#if (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)) && \
    (defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER))
#define SONGTIME_X86 1
#endif

#if defined(SONGTIME_X86)

#include <atomic>
#include <cstdint>

// The instruction sets of functions that run only where CpuFeatures()
// reports them. Every unit is compiled for the baseline, so that nothing of a
// wider set leaks into shared inline code; 32-bit x86 does not assume SSE2
// either. MSVC needs no attribute; the CRC folding is written for GCC and
// clang alone.
#if defined(__GNUC__) || defined(__clang__)
#if defined(__SSE2__)
#define SONGTIME_TARGET_SSE2
#else
#define SONGTIME_TARGET_SSE2 __attribute__((target("sse2")))
#endif
#define SONGTIME_TARGET_AVX2 __attribute__((target("avx2")))
#define SONGTIME_TARGET_AVX512BW __attribute__((target("avx512f,avx512bw")))
#define SONGTIME_TARGET_PCLMUL __attribute__((target("sse2,pclmul")))
#define SONGTIME_TARGET_VPCLMUL __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul")))
#else
#define SONGTIME_TARGET_SSE2
#define SONGTIME_TARGET_AVX2
#define SONGTIME_TARGET_AVX512BW
#endif

namespace songtime {

// Bits of CpuFeatures().
constexpr uint32_t kCpuSse2 = 1u << 0;
constexpr uint32_t kCpuPclmul = 1u << 1;    // PCLMULQDQ, carry-less multiply on 128-bit registers
constexpr uint32_t kCpuAvx2 = 1u << 2;      // with the OS saving the 256-bit registers
constexpr uint32_t kCpuAvx512bw = 1u << 3;  // AVX-512 F and BW, with the OS saving the 512-bit registers and masks
constexpr uint32_t kCpuVpclmul = 1u << 4;   // VPCLMULQDQ with AVX-512 F, with the OS saving the 512-bit registers and masks
// Set in the word once the processor has been asked, so that 0 means "not yet".
constexpr uint32_t kCpuFeaturesKnown = 1u << 31;

// The word: 0 until the first CpuFeatures() (constant-initialized, no
// constructor runs); threads that ask at the same time store the same value.
extern std::atomic<uint32_t> g_cpuFeatures;

// Asks the processor (CPUID) and the OS (XGETBV), stores the word and
// returns it.
uint32_t InitCpuFeatures() noexcept;

// The features, asked on the first call only: CPUID is slow under a
// hypervisor, which traps it.
inline uint32_t CpuFeatures() noexcept {
    const uint32_t features = g_cpuFeatures.load(std::memory_order_relaxed);
    return features != 0 ? features : InitCpuFeatures();
}

// Turns `features` off (0 turns every feature back on) for the rest of the
// process, for the tests: CpuFeatures() stops reporting them, so every choice
// made after the call passes them over. A choice made before stays; the byte
// searches take another with UseByteScanPath.
void DisableCpuFeatures(uint32_t features) noexcept;

}  // namespace songtime

#endif  // SONGTIME_X86

#endif  // SONGTIME_X86_CPU_FEATURES_H
