// The byte searches' dispatch: function pointers that start at resolvers, and the hook that forces a path; the paths and the choice among them come from x86/byte_scan_impl.h.
#include "byte_scan.h"

#if defined(SONGTIME_BYTE_SCAN_DISPATCH)

#include "x86/byte_scan_impl.h"

namespace songtime {

namespace byte_scan {
namespace {

// The portable searches as plain functions.
size_t HeaderStartsPortable(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
    return CollectHeaderStarts<FindHeaderStartPortable<HeaderSet::kHeaders>>(data, size, out, max);
}
size_t FrameStartPortable(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStartPortable<HeaderSet::kFrames>(data, size);
}
size_t HeaderStartPortable(const uint8_t *data, size_t size) noexcept {
    return FindHeaderStartPortable<HeaderSet::kHeaders>(data, size);
}

constexpr PathFunctions kPaths[kByteScanPathCount] = {
    {FrameStartPortable, HeaderStartPortable, FindBytePairPortable, HasBytePairPortable,
     FindMaskedTriplePortable, FindNonZeroBytePortable, HeaderStartsPortable},
    kX86Paths[0], kX86Paths[1], kX86Paths[2],
};

// The path in use, as an int: -1 until the first search has resolved it.
std::atomic<int> g_selectedPath{-1};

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

const PathFunctions &Resolve() noexcept {
    const int selected = g_selectedPath.load(std::memory_order_relaxed);
    const ByteScanPath path = selected >= 0 ? static_cast<ByteScanPath>(selected) : WidestByteScanPath();
    Install(path);
    return kPaths[static_cast<int>(path)];
}

SONGTIME_INDIRECT_CALL size_t ResolveFindFrameStart(const uint8_t *data, size_t size) noexcept { return Resolve().findFrameStart(data, size); }
SONGTIME_INDIRECT_CALL size_t ResolveFindHeaderStart(const uint8_t *data, size_t size) noexcept { return Resolve().findHeaderStart(data, size); }
SONGTIME_INDIRECT_CALL size_t ResolveFindBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return Resolve().findBytePair(data, size, a, b);
}
SONGTIME_INDIRECT_CALL bool ResolveHasBytePair(const uint8_t *data, size_t size, uint8_t a, uint8_t b) noexcept {
    return Resolve().hasBytePair(data, size, a, b);
}
SONGTIME_INDIRECT_CALL size_t ResolveFindMaskedTriple(const uint8_t *data, size_t size, const MaskedTriple &triple) noexcept {
    return Resolve().findMaskedTriple(data, size, triple);
}

SONGTIME_INDIRECT_CALL size_t ResolveFindNonZeroByte(const uint8_t *data, size_t size) noexcept {
    return Resolve().findNonZeroByte(data, size);
}

SONGTIME_INDIRECT_CALL size_t ResolveFindHeaderStarts(const uint8_t *data, size_t size, uint16_t *out, size_t max) noexcept {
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

bool ByteScanPathSupported(ByteScanPath path) noexcept {
    return static_cast<int>(path) <= static_cast<int>(byte_scan::WidestByteScanPath());
}

ByteScanPath SelectedByteScanPath() noexcept {
    const int selected = byte_scan::g_selectedPath.load(std::memory_order_relaxed);
    return selected >= 0 ? static_cast<ByteScanPath>(selected) : byte_scan::WidestByteScanPath();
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
