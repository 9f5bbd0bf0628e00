// Bulk byte searches: the next place where a frame header begins, where a given pair or masked triple of bytes stands, or where zeros end.
//
// A frame header begins with its sync: a byte 0xFF, then a byte whose top
// three bits are set. Everywhere else a walker can pass over the bytes
// without looking at them one by one. Every search has a portable version
// that tests a machine word at a time (byte_scan_portable.h), always built;
// on x86 SSE2, AVX2 and AVX-512BW versions stand beside it in x86/. There
// the searches go through function pointers that start at a resolver: the
// first call asks the processor what it offers, points every search at the
// widest version it runs, and goes on through it; later calls cost one
// indirect call, with no lock and no global constructor (the short pair
// searches stay inline SSE2 where SSE2 is the baseline). WebAssembly built
// with SIMD and SSE2 calls the SSE2 versions directly. Defining
// SONGTIME_PORTABLE_BYTE_SCAN builds the portable versions alone, called
// directly, as every other target does. All versions give the same answers,
// read only the bytes inside [data, data + size) and keep no state.
#ifndef SONGTIME_BYTE_SCAN_H
#define SONGTIME_BYTE_SCAN_H

#include <cstddef>
#include <cstdint>

#include "byte_scan_portable.h"
#include "indirect_call.h"
#include "x86/byte_scan_sse2.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
#include <atomic>
#endif

namespace songtime {

// The versions of the searches, narrowest first.
enum class ByteScanPath { kPortable, kSse2, kAvx2, kAvx512bw };
constexpr int kByteScanPathCount = 4;

constexpr const char *ByteScanPathName(ByteScanPath path) noexcept {
    return path == ByteScanPath::kPortable ? "portable"
           : path == ByteScanPath::kSse2   ? "SSE2"
           : path == ByteScanPath::kAvx2   ? "AVX2"
                                           : "AVX-512BW";
}

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

namespace byte_scan {

using FindFunction = size_t (*)(const uint8_t *, size_t);
using FindPairFunction = size_t (*)(const uint8_t *, size_t, uint8_t, uint8_t);
using HasPairFunction = bool (*)(const uint8_t *, size_t, uint8_t, uint8_t);
using FindTripleFunction = size_t (*)(const uint8_t *, size_t, const MaskedTriple &);
using FindNonZeroFunction = size_t (*)(const uint8_t *, size_t);
using FindStartsFunction = size_t (*)(const uint8_t *, size_t, uint16_t *, size_t);

// Each starts at its resolver (byte_scan.cpp), which points all of them at
// the chosen versions and then calls through its own.
extern std::atomic<FindFunction> g_findFrameStart;
extern std::atomic<FindFunction> g_findHeaderStart;
extern std::atomic<FindPairFunction> g_findBytePair;
extern std::atomic<HasPairFunction> g_hasBytePair;
extern std::atomic<FindTripleFunction> g_findMaskedTriple;
extern std::atomic<FindNonZeroFunction> g_findNonZeroByte;
extern std::atomic<FindStartsFunction> g_findHeaderStarts;

// One path's searches, as the resolver installs them.
struct PathFunctions {
    FindFunction findFrameStart;
    FindFunction findHeaderStart;
    FindPairFunction findBytePair;
    HasPairFunction hasBytePair;
    FindTripleFunction findMaskedTriple;
    FindNonZeroFunction findNonZeroByte;
    FindStartsFunction findHeaderStarts;
};

}  // namespace byte_scan

// Whether this processor runs `path`.
bool ByteScanPathSupported(ByteScanPath path) noexcept;

// The path the searches take: the widest this processor runs, unless
// UseByteScanPath chose another.
ByteScanPath SelectedByteScanPath() noexcept;

// Points every search at `path` for the whole process, if this processor
// runs it (else changes nothing and returns false). For the tests and the
// benchmark, which run each path over the same data; never called by the
// library itself.
bool UseByteScanPath(ByteScanPath path) noexcept;

#else

// The one path built, chosen when compiling.
#if defined(SONGTIME_BYTE_SCAN_SSE2)
constexpr ByteScanPath kBuiltByteScanPath = ByteScanPath::kSse2;
#else
constexpr ByteScanPath kBuiltByteScanPath = ByteScanPath::kPortable;
#endif
constexpr bool ByteScanPathSupported(ByteScanPath path) noexcept { return path == kBuiltByteScanPath; }
constexpr ByteScanPath SelectedByteScanPath() noexcept { return kBuiltByteScanPath; }
constexpr bool UseByteScanPath(ByteScanPath path) noexcept { return path == kBuiltByteScanPath; }

#endif

// The offset of the first i with i + 2 < size at which data[i] to
// data[i + 2] decode as a frame header (DecodeFrameHeader's kFrame); size if
// there is none. Syncs that do not decode are passed over like any byte.
SONGTIME_INDIRECT_CALL inline size_t FindFrameStart(const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findFrameStart.load(std::memory_order_relaxed)(data, size);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindHeaderStartSse2<byte_scan::HeaderSet::kFrames>(data, size);
#else
    return byte_scan::FindHeaderStartPortable<byte_scan::HeaderSet::kFrames>(data, size);
#endif
}

// The same for any header a decoder reads (DecodeHeaderFields), free format
// included: the first i with i + 2 < size at which data[i] to data[i + 2]
// are a sync, a version, layer and sample rate that are not reserved, and a
// bitrate index other than 15; size if there is none.
SONGTIME_INDIRECT_CALL inline size_t FindHeaderStart(const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findHeaderStart.load(std::memory_order_relaxed)(data, size);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindHeaderStartSse2<byte_scan::HeaderSet::kHeaders>(data, size);
#else
    return byte_scan::FindHeaderStartPortable<byte_scan::HeaderSet::kHeaders>(data, size);
#endif
}

// The offset of the first i with i + 1 < size at which data[i] is `a` and
// data[i + 1] is `b`; size if there is none.
//
// The walker looks for pairs over a window's last 128 bytes only: where SSE2
// is the baseline (x86-64, and wasm built with SSE2), the pair searches are
// the SSE2 ones, inline, since on such spans a call through a pointer costs
// more than wider vectors save; 32-bit x86 goes through the dispatch.
SONGTIME_INDIRECT_CALL inline size_t FindBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
#if defined(SONGTIME_BYTE_SCAN_SSE2) && defined(__SSE2__)
    return byte_scan::FindBytePairSse2(data, size, a, b);
#elif defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findBytePair.load(std::memory_order_relaxed)(data, size, a, b);
#else
    return byte_scan::FindBytePairPortable(data, size, a, b);
#endif
}

// Whether the pair a, b starts at some i with i + 1 < size.
SONGTIME_INDIRECT_CALL inline bool HasBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
#if defined(SONGTIME_BYTE_SCAN_SSE2) && defined(__SSE2__)
    return byte_scan::HasBytePairSse2(data, size, a, b);
#elif defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_hasBytePair.load(std::memory_order_relaxed)(data, size, a, b);
#else
    return byte_scan::HasBytePairPortable(data, size, a, b);
#endif
}

// The offset of the first i with i + 2 < size at which data[i] to
// data[i + 2] match `triple`; size if there is none.
SONGTIME_INDIRECT_CALL inline size_t FindMaskedTriple(const uint8_t *data, size_t size, const byte_scan::MaskedTriple &triple) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findMaskedTriple.load(std::memory_order_relaxed)(data, size, triple);
#elif defined(SONGTIME_BYTE_SCAN_SSE2)
    return byte_scan::FindMaskedTripleSse2(data, size, triple);
#else
    return byte_scan::FindMaskedTriplePortable(data, size, triple);
#endif
}

// The offsets, in order, of the first `max` (or fewer) places FindHeaderStart
// would find one after another: every i with i + 2 < size at which a header
// starts. Returns how many it wrote to `out`; `size` is at most 2^16 + 2, so
// that every offset fits in 16 bits. One call for a run of candidates, where
// a search per candidate would start afresh after each.
SONGTIME_INDIRECT_CALL inline size_t FindHeaderStarts(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findHeaderStarts.load(std::memory_order_relaxed)(data, size, out, max);
#else
    return byte_scan::CollectHeaderStarts<byte_scan::FindHeaderStartPortable<byte_scan::HeaderSet::kHeaders>>(data, size, out, max);
#endif
}

// The offset of the first byte of data[0] to data[size - 1] that is not
// zero; size if they all are.
SONGTIME_INDIRECT_CALL inline size_t FindNonZeroByte(const uint8_t *data, size_t size) noexcept {
#if defined(SONGTIME_BYTE_SCAN_DISPATCH)
    return byte_scan::g_findNonZeroByte.load(std::memory_order_relaxed)(data, size);
#else
    return byte_scan::FindNonZeroBytePortable(data, size);
#endif
}

}  // namespace songtime

#endif  // SONGTIME_BYTE_SCAN_H
