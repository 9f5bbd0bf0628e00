// The byte searches' dispatch: function pointers that start at resolvers, and the hook that forces a path.
#include "byte_scan.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

#include "byte_scan_wide.h"
#include "cpu_features.h"

namespace songtime {

namespace byte_scan {
namespace {

// The searches of one path. The SSE2 templates get plain functions, so that
// on 32-bit x86 the pointers hold functions compiled for SSE2.
SONGTIME_TARGET_SSE2 size_t FrameStartSse2(const uint8_t *data, size_t size) noexcept {
    // The kFrames set refuses a header without a frame length: FF FB 00 has bitrate index 0 (free
    // format), so this search passes over it while HeaderStartSse2 stops there.
    return FindHeaderStartSse2<HeaderSet::kFrames>(data, size);
}
SONGTIME_TARGET_SSE2 size_t HeaderStartSse2(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStartSse2<HeaderSet::kHeaders>(data, size);
}
SONGTIME_TARGET_SSE2 size_t FindBytePairSse2Function(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    // Spans of 16 bytes or fewer drop to the portable search inside, since one vector of pair
    // starts reads 17 bytes.
    return FindBytePairSse2(data, size, a, b);
}
SONGTIME_TARGET_SSE2 bool HasBytePairSse2Function(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return HasBytePairSse2(data, size, a, b);
}
SONGTIME_TARGET_SSE2 size_t FindMaskedTripleSse2Function(const uint8_t *data, size_t size,
                                                         const MaskedTriple &triple) noexcept {
    return FindMaskedTripleSse2(data, size, triple);
}
SONGTIME_TARGET_SSE2 size_t FindNonZeroByteSse2Function(const uint8_t *data, size_t size) noexcept {
    return FindNonZeroByteSse2(data, size);
}
SONGTIME_TARGET_SSE2 size_t HeaderStartsSse2(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    // The search is a template argument, so it is run again from one past each hit. With headers
    // at 5 and 9, the second run starts at 6, returns 3, and 9 is written. The largest possible
    // start is size - 3, so a size of 65538 still gives an offset of 65535, which fits in 16 bits.
    return CollectHeaderStarts<FindHeaderStartSse2<HeaderSet::kHeaders>>(data, size, out, max);
}
// The portable wrappers carry no SSE2 target, because their row is the one used when the processor
// reports no SSE2.
size_t HeaderStartsPortable(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    return CollectHeaderStarts<FindHeaderStartPortable<HeaderSet::kHeaders>>(data, size, out, max);
}
size_t FrameStartPortable(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStartPortable<HeaderSet::kFrames>(data, size);
}
size_t HeaderStartPortable(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStartPortable<HeaderSet::kHeaders>(data, size);
}

// One row of kPaths. The rows are filled by position, and findFrameStart and findHeaderStart have
// the same type, so swapping those two would compile and give wrong answers.
struct PathFunctions {
    FindFunction findFrameStart;
    FindFunction findHeaderStart;
    FindPairFunction findBytePair;
    HasPairFunction hasBytePair;
    FindTripleFunction findMaskedTriple;
    FindNonZeroFunction findNonZeroByte;
    FindStartsFunction findHeaderStarts;
};

// Indexed by the value of ByteScanPath, so the rows must keep the enum's order: kAvx2 is 2 and
// picks the third row. A row left out at the end would be filled with null pointers.
constexpr PathFunctions kPaths[kByteScanPathCount] = {
    {FrameStartPortable, HeaderStartPortable, FindBytePairPortable, HasBytePairPortable,
     FindMaskedTriplePortable, FindNonZeroBytePortable, HeaderStartsPortable},
    {FrameStartSse2, HeaderStartSse2, FindBytePairSse2Function, HasBytePairSse2Function,
     FindMaskedTripleSse2Function, FindNonZeroByteSse2Function, HeaderStartsSse2},
    {FindFrameStartAvx2, FindHeaderStartAvx2, FindBytePairAvx2, HasBytePairAvx2, FindMaskedTripleAvx2,
     FindNonZeroByteAvx2, FindHeaderStartsAvx2},
    {FindFrameStartAvx512, FindHeaderStartAvx512, FindBytePairAvx512, HasBytePairAvx512, FindMaskedTripleAvx512,
     FindNonZeroByteAvx512, FindHeaderStartsAvx512},
};

// The path in use, as an int: -1 until the first search has resolved it.
std::atomic<int> g_selectedPath{-1};

// The widest path this processor runs, as an int once known (CPUID is slow
// under a hypervisor, which traps it), -1 before.
std::atomic<int> g_widestPath{-1};

// Threads that get here together may each ask for the features, but they arrive at the same value,
// so relaxed order is enough and no lock is needed. The cached value is tested with >= 0 because 0
// is a real answer, kPortable.
ByteScanPath WidestSupportedPath() noexcept {
    const int known = g_widestPath.load(std::memory_order_relaxed);
    if (known >= 0) return static_cast<ByteScanPath>(known);
    const uint32_t features = CpuFeatures();
    // The first match wins, so the tests run from widest to narrowest. With the SSE2 and AVX2 bits
    // set but not AVX-512BW, the result is kAvx2.
    const ByteScanPath widest = (features & kCpuAvx512bw) ? ByteScanPath::kAvx512bw
                                : (features & kCpuAvx2)   ? ByteScanPath::kAvx2
                                : (features & kCpuSse2)   ? ByteScanPath::kSse2
                                                          : ByteScanPath::kPortable;
    g_widestPath.store(static_cast<int>(widest), std::memory_order_relaxed);
    return widest;
}

// Every pointer is a complete function at every moment, so threads that
// resolve at the same time, or call while another stores, are all served:
// each store writes the same value.
void Install(ByteScanPath path) noexcept {
    // There is no check here that the processor can run the path; callers must pass a supported
    // one.
    const PathFunctions &f = kPaths[static_cast<int>(path)];
    g_findFrameStart.store(f.findFrameStart, std::memory_order_relaxed);
    g_findHeaderStart.store(f.findHeaderStart, std::memory_order_relaxed);
    g_findBytePair.store(f.findBytePair, std::memory_order_relaxed);
    g_hasBytePair.store(f.hasBytePair, std::memory_order_relaxed);
    g_findMaskedTriple.store(f.findMaskedTriple, std::memory_order_relaxed);
    g_findNonZeroByte.store(f.findNonZeroByte, std::memory_order_relaxed);
    g_findHeaderStarts.store(f.findHeaderStarts, std::memory_order_relaxed);
    // Relaxed stores may become visible to other threads in a different order, so a set
    // g_selectedPath does not prove that the pointers above are already seen as changed.
    g_selectedPath.store(static_cast<int>(path), std::memory_order_relaxed);
}

// A path already selected comes before the widest one. A thread that loaded a resolver just before
// UseByteScanPath chose kSse2 can still land here; once it sees the selected value 1, it installs
// kSse2 again instead of going back to AVX2.
const PathFunctions &Resolve() noexcept {
    const int selected = g_selectedPath.load(std::memory_order_relaxed);
    const ByteScanPath path = selected >= 0 ? static_cast<ByteScanPath>(selected) : WidestSupportedPath();
    Install(path);
    // The resolver calls through this table row, not through its global pointer, so it cannot
    // reach itself again.
    return kPaths[static_cast<int>(path)];
}

// Each resolver has the exact signature of the search it stands in for, so the first caller's
// arguments pass straight on and it gets a real answer from the same call.
SONGTIME_DISPATCHED_CALL size_t ResolveFindFrameStart(const uint8_t *data, size_t size) noexcept { return Resolve().findFrameStart(data, size); }
SONGTIME_DISPATCHED_CALL size_t ResolveFindHeaderStart(const uint8_t *data, size_t size) noexcept { return Resolve().findHeaderStart(data, size); }
SONGTIME_DISPATCHED_CALL size_t ResolveFindBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return Resolve().findBytePair(data, size, a, b);
}
SONGTIME_DISPATCHED_CALL bool ResolveHasBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return Resolve().hasBytePair(data, size, a, b);
}
SONGTIME_DISPATCHED_CALL size_t ResolveFindMaskedTriple(const uint8_t *data, size_t size, const MaskedTriple &triple) noexcept {
    return Resolve().findMaskedTriple(data, size, triple);
}

SONGTIME_DISPATCHED_CALL size_t ResolveFindNonZeroByte(const uint8_t *data, size_t size) noexcept {
    return Resolve().findNonZeroByte(data, size);
}

SONGTIME_DISPATCHED_CALL size_t ResolveFindHeaderStarts(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    return Resolve().findHeaderStarts(data, size, out, max);
}

}  // namespace

// Constant-initialized: no constructor runs before the first search.
std::atomic<FindFunction> g_findFrameStart{ResolveFindFrameStart};
// A search made from another file's static constructor therefore finds a resolver here, not a null
// pointer.
std::atomic<FindFunction> g_findHeaderStart{ResolveFindHeaderStart};
std::atomic<FindPairFunction> g_findBytePair{ResolveFindBytePair};
std::atomic<HasPairFunction> g_hasBytePair{ResolveHasBytePair};
std::atomic<FindTripleFunction> g_findMaskedTriple{ResolveFindMaskedTriple};
std::atomic<FindNonZeroFunction> g_findNonZeroByte{ResolveFindNonZeroByte};
std::atomic<FindStartsFunction> g_findHeaderStarts{ResolveFindHeaderStarts};

}  // namespace byte_scan

// Compares positions in the enum, which works because it is ordered narrowest first and a
// processor is taken to run every path below its widest. If the widest is kAvx2 (2), kSse2 (1)
// passes and kAvx512bw (3) does not.
bool ByteScanPathSupported(ByteScanPath path) noexcept {
    return static_cast<int>(path) <= static_cast<int>(byte_scan::WidestSupportedPath());
}

// Before any search has run, this reports the path Resolve would pick, without installing it.
ByteScanPath SelectedByteScanPath() noexcept {
    const int selected = byte_scan::g_selectedPath.load(std::memory_order_relaxed);
    return selected >= 0 ? static_cast<ByteScanPath>(selected) : byte_scan::WidestSupportedPath();
}

bool UseByteScanPath(ByteScanPath path) noexcept {
    // This must come before Install: a pointer to a version the processor lacks would end in an
    // illegal instruction at the next search.
    if (!ByteScanPathSupported(path)) return false;
    // This also replaces any resolvers still in place. A call that has already loaded its pointer
    // finishes on the old version.
    byte_scan::Install(path);
    return true;
}

}  // namespace songtime

#endif  // SONGTIME_BYTE_SCAN_DISPATCH
