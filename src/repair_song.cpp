// RepairSong, RepairSongW and RepairSongFromMemory: argument checks, the walk that plans the repair, the copy of the bytes kept to the host's writer (or, for RepairSongToFile, to its own output).
#define SONGTIME_BUILDING
#include "songtime.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

#include "entry_point.h"
#include "exact_walk.h"
#include "file_seek.h"
#include "indirect_call.h"
#include "integrity_check.h"
#include "open_file.h"
#include "repair_plan.h"
#include "repair_song.h"
#include "window.h"

// Layouts are part of the ABI: the same offsets for 32- and 64-bit hosts.
static_assert(offsetof(SongRepair, options) == 4 && offsetof(SongRepair, outcome) == 8 &&
                  offsetof(SongRepair, flags) == 12 && offsetof(SongRepair, removals) == 16 &&
                  offsetof(SongRepair, damageKinds) == 20 && offsetof(SongRepair, inputBytes) == 24 &&
                  offsetof(SongRepair, outputBytes) == 32 && offsetof(SongRepair, removedBytes) == 40 &&
                  offsetof(SongRepair, framesKept) == 48 && offsetof(SongRepair, framesRemoved) == 52 &&
                  offsetof(SongRepair, oldFrameCount) == 56 && offsetof(SongRepair, oldByteCount) == 64 &&
                  offsetof(SongRepair, oldMusicLength) == 72 && offsetof(SongRepair, oldMusicCrc) == 80 &&
                  offsetof(SongRepair, oldTagCrc) == 88 && offsetof(SongRepair, oldPadding) == 96 &&
                  offsetof(SongRepair, newPadding) == 100 && sizeof(SongRepair) == 104,
              "SongRepair layout");

namespace songtime {
namespace {

constexpr uint32_t kSongRepairSize = 104;

// The host's writer; once it asks to stop, nothing more goes to it.
struct Output {
    SongRepairWriter write;
    void *context;
    bool stopped = false;

    SONGTIME_INDIRECT_CALL bool Put(const void *data, size_t bytes) noexcept {
        if (stopped) return false;
        if (bytes != 0 && write(context, data, bytes) != 0) stopped = true;
        return !stopped;
    }
};

// The input's bytes for the copy: memory handed over as it is, or a file
// read through the call's read-ahead block.
struct MemoryBytes {
    const uint8_t *data;
    bool failed = false;
    template <class Out>
    bool Copy(uint64_t from, uint64_t to, Out &out) noexcept {
        return out.Put(data + from, static_cast<size_t>(to - from));
    }
};

struct FileBytes {
    std::FILE *file;
    uint8_t *block;
    bool failed = false;  // a read came up short: the file changed, or a read error
    template <class Out>
    bool Copy(uint64_t from, uint64_t to, Out &out) noexcept {
        if (!SeekFile(file, static_cast<int64_t>(from), SEEK_SET)) {
            failed = true;
            return false;
        }
        while (from < to) {
            const uint64_t left = to - from;
            const size_t n = left < static_cast<uint64_t>(kReadAheadBytes) ? static_cast<size_t>(left) : kReadAheadBytes;
            if (std::fread(block, 1, n, file) != n) {
                failed = true;
                return false;
            }
            if (!out.Put(block, n)) return false;
            from += n;
        }
        return true;
    }
};

// A host's output (RepairOutput): its own bytes, and ranges of the input it
// copies itself.
struct HostOutput {
    RepairOutput &output;
    bool stopped = false;

    bool Put(const void *data, size_t bytes) noexcept {
        if (stopped) return false;
        if (bytes != 0 && !output.Put(data, bytes)) stopped = true;
        return !stopped;
    }
};

struct HostBytes {
    bool Copy(uint64_t from, uint64_t to, HostOutput &out) noexcept {
        if (out.stopped) return false;
        if (to > from && !out.output.CopyInput(from, to - from)) out.stopped = true;
        return !out.stopped;
    }
};

// Input bytes [from, to) as the repaired file holds them: the info frame as
// rewritten, the leading tag's size fields as rewritten, an added info frame
// before the first audio frame.
template <class Bytes, class Out>
bool WriteRange(const RepairPlan &plan, Bytes &bytes, Out &out, uint64_t from, uint64_t to, bool &added) noexcept {
    const uint8_t *info = plan.block().infoFrame;
    // The bytes written in place of the input's: the info frame, then the patches.
    struct Overlay {
        uint64_t from, to;
        const uint8_t *data;
    };
    Overlay overlays[1 + kRepairPatches];
    int32_t count = 0;
    if (plan.rewritesInfo())
        overlays[count++] = {plan.infoOffset(), plan.infoOffset() + static_cast<uint64_t>(plan.infoLength()), info};
    for (int32_t i = 0; i < plan.patchCount(); ++i) {
        const RepairPatch &p = plan.patch(i);
        overlays[count++] = {p.offset, p.offset + sizeof p.bytes, p.bytes};
    }
    while (from < to) {
        if (plan.addsInfo() && !added && from == plan.firstAudioOffset()) {
            if (!out.Put(info, static_cast<size_t>(plan.infoLength()))) return false;
            added = true;
        }
        uint64_t next = to;
        if (plan.addsInfo() && !added && plan.firstAudioOffset() > from && plan.firstAudioOffset() < next)
            next = plan.firstAudioOffset();
        bool put = false;
        for (int32_t i = 0; i < count && !put; ++i) {
            const Overlay &o = overlays[i];
            if (from >= o.from && from < o.to) {
                const uint64_t stop = to < o.to ? to : o.to;
                if (!out.Put(o.data + (from - o.from), static_cast<size_t>(stop - from))) return false;
                from = stop;
                put = true;
            } else if (o.from > from && o.from < next) {
                next = o.from;
            }
        }
        if (put) continue;
        if (!bytes.Copy(from, next, out)) return false;
        from = next;
    }
    return true;
}

struct MemorySource {
    const uint8_t *data;
    size_t size;
    int32_t Walk(RepairWatch &watch, SongInfo &info) noexcept { return RepairExactMemory(data, size, info, watch); }
    template <class Use>
    int32_t WithBytes(const RepairPlan &, Use use) noexcept {
        MemoryBytes bytes{data};
        return use(bytes);
    }
};

// A file is opened for each walk, and once more for the copy. A host is told
// of the first open.
template <class Char>
struct PathSource {
    const Char *path;
    RepairFileHost *host = nullptr;
    int32_t Walk(RepairWatch &watch, SongInfo &info) noexcept {
        std::FILE *file = OpenRegularFile(path);
        if (file == nullptr) return SONGTIME_OPEN_FAILED;
        if (host != nullptr) {
            host->Opened(file);
            host = nullptr;
        }
        const int32_t result = RepairExactStream(file, info, watch);
        std::fclose(file);
        return result;
    }
    // The file opened once more for a copy of its bytes; the same size as
    // the walks saw, or SONGTIME_READ_ERROR.
    template <class Use>
    int32_t WithBytes(const RepairPlan &plan, Use use) noexcept {
        std::FILE *file = OpenRegularFile(path);
        if (file == nullptr) return SONGTIME_READ_ERROR;
        int32_t result = SONGTIME_READ_ERROR;
        uint64_t size = 0;
        ReadAheadBlock block;
        if (block.data() != nullptr && FileSize(file, size) && size == plan.size()) {
            FileBytes bytes{file, block.data()};
            result = use(bytes);
            if (bytes.failed) result = SONGTIME_READ_ERROR;
        }
        std::fclose(file);
        return result;
    }
};

template <class Source>
int32_t WalkPlan(Source &source, RepairPlan &plan) noexcept {
    RepairWatch watch(plan);
    SongInfo info{};
    info.size = sizeof info;
    const int32_t result = source.Walk(watch, info);
    if (result != SONGTIME_OPEN_FAILED) watch.Finish(result);
    return result;
}

// The pieces, in windows of as many as the block holds (a walk each after
// the first), then the APE tag moved to the end, then the tags at the end.
template <class Source, class Bytes, class Out>
int32_t WriteRepaired(Source &source, std::optional<RepairPlan> &plan, RepairPass pass, uint32_t options,
                      RepairBlock &block, Bytes &bytes, Out &out) noexcept {
    const uint64_t pieces = plan->pieceCount();
    const uint64_t size = plan->size();
    bool added = false;
    for (uint64_t base = 0; base < pieces; base += kRepairPieces) {
        if (base != 0) {
            pass.firstPiece = base;
            plan.emplace(options, block, pass, nullptr, nullptr);
            const int32_t again = WalkPlan(source, *plan);
            if (again != SONGTIME_MEASURED || plan->pieceCount() != pieces || plan->size() != size) return SONGTIME_READ_ERROR;
        }
        const uint64_t inWindow = pieces - base < static_cast<uint64_t>(kRepairPieces) ? pieces - base : kRepairPieces;
        for (uint64_t i = 0; i < inWindow; ++i) {
            const RepairPiece &p = block.pieces[i];
            if (!WriteRange(*plan, bytes, out, p.offset, p.offset + p.bytes, added)) return SONGTIME_WRITE_FAILED;
        }
    }
    if (plan->movesApe() && !bytes.Copy(plan->apeOffset(), plan->apeOffset() + plan->apeBytes(), out))
        return SONGTIME_WRITE_FAILED;
    if (plan->trailingStart() < size && !bytes.Copy(plan->trailingStart(), size, out)) return SONGTIME_WRITE_FAILED;
    return SONGTIME_MEASURED;
}

// The planned output gathered before a byte of it goes to the host: in
// memory up to kCheckInMemoryBytes, in a temporary file beyond.
constexpr uint64_t kCheckInMemoryBytes = 8ull << 20;
constexpr uint32_t kDamageKinds = (2u << SONGTIME_FINDING_LAST_DAMAGE) - 2u;

struct BufferOutput {
    uint8_t *data;
    uint64_t capacity;
    uint64_t used = 0;
    bool Put(const void *bytes, size_t n) noexcept {
        if (n > capacity - used) return false;
        if (n != 0) std::memcpy(data + used, bytes, n);
        used += n;
        return true;
    }
};

struct TempFileOutput {
    std::FILE *file;
    uint64_t used = 0;
    bool Put(const void *bytes, size_t n) noexcept {
        if (n != 0 && std::fwrite(bytes, 1, n, file) != n) return false;
        used += n;
        return true;
    }
};

// Whether the planned output checks as the report says before it is
// written: the report's size and frames, no damage of a kind the report does
// not name, and none at all for a repaired outcome. `kinds` gets the
// output's damage kinds. Returns SONGTIME_MEASURED when the output was
// gathered and checked, SONGTIME_READ_ERROR when the input changed under
// the walks, SONGTIME_NO_MEMORY when there was nowhere to gather it. The
// plan is left as the copy expects it: on its first window.
template <class Source>
int32_t CheckPlanned(Source &source, std::optional<RepairPlan> &plan, RepairPass pass, uint32_t options,
                     RepairBlock &block, const SongRepair &report, bool &holds, uint32_t &kinds) noexcept {
    holds = false;
    kinds = 0;
    const uint64_t bytes = report.outputBytes;
    const uint64_t pieces = plan->pieceCount();
    const uint64_t size = plan->size();
    IntegrityCheck integrity(0, nullptr, nullptr);
    SongInfo info{};
    info.size = sizeof info;
    int32_t gathered = SONGTIME_NO_MEMORY;
    int32_t checked = SONGTIME_NO_AUDIO;
    bool whole = false;
    uint8_t *memory = bytes <= kCheckInMemoryBytes ? new (std::nothrow) uint8_t[bytes != 0 ? bytes : 1] : nullptr;
    if (memory != nullptr) {
        BufferOutput out{memory, bytes};
        gathered = source.WithBytes(*plan, [&](auto &in) {
            return WriteRepaired(source, plan, pass, options, block, in, out);
        });
        whole = out.used == bytes;
        if (gathered == SONGTIME_MEASURED && whole)
            checked = CheckExactMemory(memory, static_cast<size_t>(bytes), info, integrity);
        delete[] memory;
    } else if (std::FILE *file = std::tmpfile()) {
        TempFileOutput out{file};
        gathered = source.WithBytes(*plan, [&](auto &in) {
            return WriteRepaired(source, plan, pass, options, block, in, out);
        });
        whole = out.used == bytes && std::fflush(file) == 0 && SeekFile(file, 0, SEEK_SET);
        if (gathered == SONGTIME_WRITE_FAILED && !whole) gathered = SONGTIME_NO_MEMORY;  // the disk is full
        if (gathered == SONGTIME_MEASURED && whole) checked = CheckExactStream(file, info, integrity);
        std::fclose(file);
    }
    if (gathered == SONGTIME_NO_MEMORY || gathered == SONGTIME_READ_ERROR) return gathered;
    if (pieces > static_cast<uint64_t>(kRepairPieces)) {
        pass.firstPiece = 0;
        plan.emplace(options, block, pass, nullptr, nullptr);
        if (WalkPlan(source, *plan) != SONGTIME_MEASURED || plan->pieceCount() != pieces || plan->size() != size)
            return SONGTIME_READ_ERROR;
    }
    // A copy the plan could not make (more bytes than it said) holds nothing.
    if (gathered != SONGTIME_MEASURED || !whole) return SONGTIME_MEASURED;
    integrity.Finish(checked);
    kinds = integrity.kinds() & kDamageKinds;
    holds = checked == SONGTIME_MEASURED && info.audioFrames == report.framesKept && (kinds & ~report.damageKinds) == 0 &&
            (report.outcome != SONGTIME_REPAIR_REPAIRED || integrity.damage() == 0);
    return SONGTIME_MEASURED;
}

struct Caller {
    uint32_t size;
    uint32_t options;
};

bool ReadCaller(const SongRepair *repair, Caller &caller) noexcept {
    if (repair == nullptr) return false;
    std::memcpy(&caller.size, &repair->size, sizeof caller.size);
    std::memcpy(&caller.options, &repair->options, sizeof caller.options);
    return caller.size >= kSongRepairSize;
}

void Publish(SongRepair report, const Caller &caller, SongRepair *repair) noexcept {
    report.size = caller.size;
    report.options = caller.options;
    std::memcpy(repair, &report, kSongRepairSize);
}

// The walks and the plan, then, when the repair writes and `emits`, the copy:
// emit(report, writeAll) hands writeAll(bytes, out) the input's bytes and
// the output and returns SONGTIME_MEASURED, SONGTIME_WRITE_FAILED or
// SONGTIME_READ_ERROR.
// `checks`: the planned output is checked before it is handed on (a host
// that checks the file it wrote before it replaces anything passes false).
template <class Source, class Emit>
int32_t Repair(Source &source, bool emits, Emit emit, const Caller &caller, SongRepair *repair,
               SongFindingCallback removed, void *context, bool checks = true) noexcept {
    RepairBlock *block = new (std::nothrow) RepairBlock;
    if (block == nullptr) {
        SongRepair report{};
        report.outcome = SONGTIME_REPAIR_FAILED;
        Publish(report, caller, repair);
        return SONGTIME_NO_MEMORY;
    }
    RepairPass pass;
    std::optional<RepairPlan> plan;
    plan.emplace(caller.options, *block, pass, removed, context);
    int32_t result = WalkPlan(source, *plan);
    if (result == SONGTIME_OPEN_FAILED) {
        delete block;
        return result;
    }
    if (result == SONGTIME_MEASURED && (plan->needsTocWalk() || plan->needsReportWalk())) {
        // The seek table's frames, placed by a walk that knows how many are
        // kept; the removals the music CRC's decision on junk inside a frame
        // held back, reported by a walk that knows the decision.
        const bool reports = plan->needsReportWalk();
        pass.report = reports;
        if (plan->needsTocWalk()) {
            pass.tocFramesKnown = true;
            pass.tocFrames = plan->framesKept();
        }
        if (reports) {
            pass.junkKnown = true;
            pass.junkReportFrom = plan->junkReportFrom();
        }
        const uint64_t size = plan->size();
        plan.emplace(caller.options, *block, pass, reports ? removed : nullptr, context);
        if (WalkPlan(source, *plan) != SONGTIME_MEASURED || plan->size() != size || plan->needsTocWalk())
            result = SONGTIME_READ_ERROR;
    }
    SongRepair report = plan->report();
    if (result != SONGTIME_MEASURED) report.outcome = SONGTIME_REPAIR_FAILED;
    const bool writes = result == SONGTIME_MEASURED && plan->changes() && !plan->failed() &&
                        (report.outcome == SONGTIME_REPAIR_REPAIRED || report.outcome == SONGTIME_REPAIR_PARTIAL);
    pass.report = false;
    if (writes && checks) {
        // The output is checked before it goes anywhere: a plan that would
        // write a file the check calls damaged beyond what the report names
        // is declined, the damage named, nothing written.
        bool holds = false;
        uint32_t kinds = 0;
        const int32_t checked = CheckPlanned(source, plan, pass, caller.options, *block, report, holds, kinds);
        if (checked != SONGTIME_MEASURED) {
            report.outcome = SONGTIME_REPAIR_FAILED;
            result = checked;
            emits = false;
        } else if (!holds) {
            report.outcome = SONGTIME_REPAIR_FAILED;
            report.damageKinds |= kinds;
            emits = false;
        }
    }
    if (writes && emits) {
        const auto writeAll = [&](auto &bytes, auto &out) {
            return WriteRepaired(source, plan, pass, caller.options, *block, bytes, out);
        };
        const int32_t written = emit(*plan, report, writeAll);
        if (written == SONGTIME_MEASURED) {
            report.flags |= SONGTIME_REPAIRED_WRITTEN;
        } else {
            report.outcome = SONGTIME_REPAIR_FAILED;
            result = written;
        }
    }
    delete block;
    Publish(report, caller, repair);
    return result;
}

template <class Char>
int32_t RepairPath(const Char *path, const Caller &caller, SongRepair *repair, SongRepairWriter write,
                   SongFindingCallback removed, void *context) noexcept {
    PathSource<Char> source{path};
    const auto emit = [path, write, context](const RepairPlan &plan, const SongRepair &, const auto &writeAll) {
        std::FILE *file = OpenRegularFile(path);
        if (file == nullptr) return SONGTIME_READ_ERROR;
        int32_t written = SONGTIME_READ_ERROR;
        uint64_t size = 0;
        ReadAheadBlock block;
        if (block.data() != nullptr && FileSize(file, size) && size == plan.size()) {
            FileBytes bytes{file, block.data()};
            Output out{write, context};
            written = writeAll(bytes, out);
            if (written != SONGTIME_MEASURED) written = out.stopped ? SONGTIME_WRITE_FAILED : SONGTIME_READ_ERROR;
        }
        std::fclose(file);
        return written;
    };
    return Repair(source, write != nullptr, emit, caller, repair, removed, context);
}

// The copy as a host runs it, through its own output.
template <class WriteAll>
class HostCopy final : public RepairCopy {
public:
    HostCopy(const WriteAll &writeAll, bool once) noexcept : writeAll_(writeAll), once_(once) {}
    bool ReadsInputOnce() const noexcept override { return once_; }
    int32_t Run(RepairOutput &output) noexcept override {
        HostOutput out{output};
        HostBytes bytes;
        const int32_t written = writeAll_(bytes, out);
        if (written == SONGTIME_MEASURED) return written;
        return out.stopped ? SONGTIME_WRITE_FAILED : SONGTIME_READ_ERROR;
    }

private:
    const WriteAll &writeAll_;
    bool once_;
};

template <class Char>
int32_t RepairPathThrough(const Char *path, SongRepair *repair, RepairFileHost &host, SongFindingCallback removed,
                          void *context) noexcept {
    Caller caller;
    if (path == nullptr || !ReadCaller(repair, caller)) return SONGTIME_BAD_ARGUMENT;
    PathSource<Char> source{path, &host};
    const auto emit = [&host](const RepairPlan &plan, const SongRepair &report, const auto &writeAll) {
        // A plan of more pieces than the block holds walks the input again per window.
        HostCopy<std::decay_t<decltype(writeAll)>> copy(writeAll, plan.pieceCount() <= static_cast<uint64_t>(kRepairPieces));
        return host.Write(report, copy) ? SONGTIME_MEASURED : SONGTIME_WRITE_FAILED;
    };
    // The host's own verifier checks the written file (and, before that,
    // whether the input changed since it was read).
    return Repair(source, true, emit, caller, repair, removed, context, false);
}

}  // namespace

int32_t RepairFileThrough(const char *path, SongRepair *repair, RepairFileHost &host, SongFindingCallback removed,
                          void *context) noexcept {
    return RepairPathThrough(path, repair, host, removed, context);
}
#if defined(_WIN32)
int32_t RepairFileThrough(const wchar_t *path, SongRepair *repair, RepairFileHost &host, SongFindingCallback removed,
                          void *context) noexcept {
    return RepairPathThrough(path, repair, host, removed, context);
}
#endif

}  // namespace songtime

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL RepairSong(const char *path, SongRepair *repair,
                                                                       SongRepairWriter write,
                                                                       SongFindingCallback removed, void *context) {
    songtime::Caller caller;
    if (path == nullptr || !songtime::ReadCaller(repair, caller)) return SONGTIME_BAD_ARGUMENT;
    return songtime::RepairPath(path, caller, repair, write, removed, context);
}

#if defined(_WIN32)
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL RepairSongW(const wchar_t *path, SongRepair *repair,
                                                                        SongRepairWriter write,
                                                                        SongFindingCallback removed, void *context) {
    songtime::Caller caller;
    if (path == nullptr || !songtime::ReadCaller(repair, caller)) return SONGTIME_BAD_ARGUMENT;
    return songtime::RepairPath(path, caller, repair, write, removed, context);
}
#endif

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL RepairSongFromMemory(const void *data, size_t size,
                                                                                 SongRepair *repair,
                                                                                 SongRepairWriter write,
                                                                                 SongFindingCallback removed,
                                                                                 void *context) {
    songtime::Caller caller;
    if ((data == nullptr && size != 0) || !songtime::ReadCaller(repair, caller)) return SONGTIME_BAD_ARGUMENT;
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t *bytes = data != nullptr ? static_cast<const uint8_t *>(data) : kNoBytes;
    songtime::MemorySource source{bytes, size};
    const auto emit = [bytes, write, context](const songtime::RepairPlan &, const SongRepair &, const auto &writeAll) {
        songtime::MemoryBytes memory{bytes};
        songtime::Output out{write, context};
        const int32_t written = writeAll(memory, out);
        if (written == SONGTIME_MEASURED) return written;
        return out.stopped ? SONGTIME_WRITE_FAILED : SONGTIME_READ_ERROR;
    };
    return songtime::Repair(source, write != nullptr, emit, caller, repair, removed, context);
}
