// CpuFeatures: CPUID leaves 1 and 7, and XGETBV for the register state the OS saves on a context switch.
#include "cpu_features.h"

#if defined(SONGTIME_X86)

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace songtime {

namespace {

// CPUID leaf 1: EDX bit 26 SSE2; ECX bit 1 PCLMULQDQ, bit 27 OSXSAVE (XGETBV
// usable), bit 28 AVX.
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxPclmul = 1u << 1;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
// CPUID leaf 7, subleaf 0: EBX bit 5 AVX2, bit 16 AVX-512F, bit 30
// AVX-512BW; ECX bit 10 VPCLMULQDQ.
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr uint32_t kLeaf7EbxAvx512bw = 1u << 30;
constexpr uint32_t kLeaf7EcxVpclmul = 1u << 10;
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

uint32_t DetectCpuFeatures() noexcept {
    CpuidRegisters leaf1{};
    if (!Cpuid(1, 0, leaf1)) return 0;
    uint32_t features = (leaf1.edx & kLeaf1EdxSse2) ? kCpuSse2 : 0;
    if (leaf1.ecx & kLeaf1EcxPclmul) features |= kCpuPclmul;
    if (!(leaf1.ecx & kLeaf1EcxOsxsave)) return features;
    const uint64_t xcr0 = ReadXcr0();
    CpuidRegisters leaf7{};
    if (!Cpuid(7, 0, leaf7)) return features;
    const bool zmmSaved = (xcr0 & kXcr0Zmm) == kXcr0Zmm;
    if ((leaf1.ecx & kLeaf1EcxAvx) && (xcr0 & kXcr0Ymm) == kXcr0Ymm && (leaf7.ebx & kLeaf7EbxAvx2)) features |= kCpuAvx2;
    if (zmmSaved && (features & kCpuAvx2) && (leaf7.ebx & kLeaf7EbxAvx512f) && (leaf7.ebx & kLeaf7EbxAvx512bw)) {
        features |= kCpuAvx512bw;
    }
    if (zmmSaved && (leaf7.ebx & kLeaf7EbxAvx512f) && (leaf7.ecx & kLeaf7EcxVpclmul)) features |= kCpuVpclmul;
    return features;
}

}  // namespace

std::atomic<uint32_t> g_cpuFeatures{0};

uint32_t InitCpuFeatures() noexcept {
    const uint32_t features = DetectCpuFeatures() | kCpuFeaturesKnown;
    g_cpuFeatures.store(features, std::memory_order_relaxed);
    return features;
}

void DisableCpuFeatures(uint32_t features) noexcept {
    g_cpuFeatures.store((DetectCpuFeatures() & ~features) | kCpuFeaturesKnown, std::memory_order_relaxed);
}

}  // namespace songtime

#endif  // SONGTIME_X86
