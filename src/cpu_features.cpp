// CpuFeatures: CPUID leaves 1 and 7, and XGETBV for the register state the OS saves on a context switch.
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define SONGTIME_CPU_X86 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace songtime {

#if defined(SONGTIME_CPU_X86)
namespace {

// CPUID leaf 1: EDX bit 26 SSE2; ECX bit 27 OSXSAVE (XGETBV usable), bit 28 AVX.
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
// CPUID leaf 7, subleaf 0: EBX bit 5 AVX2, bit 16 AVX-512F, bit 30 AVX-512BW.
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr uint32_t kLeaf7EbxAvx512bw = 1u << 30;
// XCR0: the register state the OS saves. Bits 1 and 2: SSE and AVX (the
// 256-bit halves); bits 5 to 7: the AVX-512 masks and the upper registers.
constexpr uint64_t kXcr0Ymm = 0x6;
constexpr uint64_t kXcr0Zmm = 0xE6;

struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};

bool Cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters &r) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    int out[4];
    __cpuid(out, 0);
    if (static_cast<uint32_t>(out[0]) < leaf) return false;
    __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<uint32_t>(out[0]), static_cast<uint32_t>(out[1]), static_cast<uint32_t>(out[2]),
         static_cast<uint32_t>(out[3])};
    return true;
#else
    if (static_cast<uint32_t>(__get_cpuid_max(0, nullptr)) < leaf) return false;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return true;
#endif
}

// XCR0, read only once leaf 1 has said OSXSAVE.
uint64_t ReadXcr0() noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t{high} << 32 | low;
#endif
}

}  // namespace

uint32_t CpuFeatures() noexcept {
    CpuidRegisters leaf1{};
    if (!Cpuid(1, 0, leaf1)) return 0;
    uint32_t features = (leaf1.edx & kLeaf1EdxSse2) ? kCpuSse2 : 0;
    if (!(leaf1.ecx & kLeaf1EcxOsxsave) || !(leaf1.ecx & kLeaf1EcxAvx)) return features;
    const uint64_t xcr0 = ReadXcr0();
    CpuidRegisters leaf7{};
    if (!Cpuid(7, 0, leaf7)) return features;
    if ((xcr0 & kXcr0Ymm) == kXcr0Ymm && (leaf7.ebx & kLeaf7EbxAvx2)) features |= kCpuAvx2;
    if ((xcr0 & kXcr0Zmm) == kXcr0Zmm && (features & kCpuAvx2) && (leaf7.ebx & kLeaf7EbxAvx512f) &&
        (leaf7.ebx & kLeaf7EbxAvx512bw)) {
        features |= kCpuAvx512bw;
    }
    return features;
}

#else

uint32_t CpuFeatures() noexcept { return 0; }

#endif

}  // namespace songtime
