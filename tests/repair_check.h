// What every repair must hold, whatever its input: the repaired file checks as the report says, holds input frames only, in order (a frame restored from junk inside it: its input bytes less that run), and repairs to nothing.
#ifndef SONGTIME_TESTS_REPAIR_CHECK_H
#define SONGTIME_TESTS_REPAIR_CHECK_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_header.h"
#include "songtime.h"

namespace songtime::test {

struct Repaired {
    int32_t result = 0;
    SongRepair report{};
    std::vector<uint8_t> bytes;    // what the writer got
    int32_t writes = 0;            // how often it was called
    std::vector<SongFinding> removals;
};

inline int32_t SONGTIME_CALL AppendBytes(void *repaired, const void *data, size_t bytes) {
    auto &r = *static_cast<Repaired *>(repaired);
    const auto *p = static_cast<const uint8_t *>(data);
    r.bytes.insert(r.bytes.end(), p, p + bytes);
    ++r.writes;
    return 0;
}

inline void SONGTIME_CALL AppendRemoval(void *repaired, const SongFinding *finding) {
    static_cast<Repaired *>(repaired)->removals.push_back(*finding);
}

inline Repaired RepairBytes(const std::vector<uint8_t> &bytes, uint32_t options = 0) {
    Repaired r;
    r.report.size = sizeof r.report;
    r.report.options = options;
    r.result = RepairSongFromMemory(bytes.data(), bytes.size(), &r.report, AppendBytes, AppendRemoval, &r);
    return r;
}

// The audio frames of a file that holds nothing but tags, an info frame and
// frames back to back: from the first audio frame, each where the last ends.
inline std::vector<std::pair<uint64_t, int32_t>> ChainedFrames(const std::vector<uint8_t> &bytes, const SongInfo &info) {
    std::vector<std::pair<uint64_t, int32_t>> frames;
    uint64_t at = info.firstFrameOffset;
    for (uint32_t i = 0; i < info.audioFrames && at + kHeaderBytes <= bytes.size(); ++i) {
        HeaderFields h;
        if (!DecodeHeaderFields(bytes.data() + at, h) || h.frameLength == 0) break;
        frames.push_back({at, h.frameLength});
        at += static_cast<uint64_t>(h.frameLength);
    }
    return frames;
}

// Returns what is wrong with the repair `r` of `input`, or "" when nothing is.
inline std::string RepairFault(const std::vector<uint8_t> &input, const Repaired &r, uint32_t options = 0) {
    const SongRepair &rep = r.report;
    // The removals: in order, inside the input, adding up to the report's counts.
    uint64_t removed = 0, last = 0;
    for (const SongFinding &f : r.removals) {
        if (f.offset < last || f.offset + f.bytes > input.size() || f.bytes == 0) return "a removal out of order or outside the input";
        if (f.damage != 1 || f.kind == 0 || f.kind > SONGTIME_FINDING_LAST_DAMAGE) return "a removal of no damage kind";
        last = f.offset + f.bytes;
        removed += f.bytes;
    }
    if (removed != rep.removedBytes || r.removals.size() != rep.removals) return "the removals are not the report's";
    if (rep.outcome == SONGTIME_REPAIR_NOTHING_TO_REPAIR || rep.outcome == SONGTIME_REPAIR_FAILED) {
        if (r.writes != 0) return "bytes written with nothing to repair or a failure";
        return "";
    }
    if (rep.outcome != SONGTIME_REPAIR_REPAIRED && rep.outcome != SONGTIME_REPAIR_PARTIAL) return "no outcome";
    if (r.result != SONGTIME_MEASURED) return "an outcome without audio";
    const bool written = (rep.flags & SONGTIME_REPAIRED_WRITTEN) != 0;
    if (!written) return r.writes == 0 && rep.outcome == SONGTIME_REPAIR_PARTIAL ? "" : "a repair not written";
    if (r.bytes.size() != rep.outputBytes) return "the output is not the size the report gives";
    if (!(rep.flags & SONGTIME_REPAIRED_INFO_ADDED) && r.bytes.size() + rep.removedBytes != input.size())
        return "the output is not the input less the removals";

    // The output checks clean but for the damage the report names.
    SongCheck check{};
    check.size = sizeof check;
    SongInfo info{};
    info.size = sizeof info;
    if (CheckSongFromMemory(r.bytes.data(), r.bytes.size(), &check, &info, nullptr, nullptr) != SONGTIME_MEASURED)
        return "the output holds no audio";
    if ((check.kinds & ~rep.damageKinds & ((2u << SONGTIME_FINDING_LAST_DAMAGE) - 2u)) != 0)
        return "the output has damage the report does not name: kinds 0x" + std::to_string(check.kinds);
    if (rep.outcome == SONGTIME_REPAIR_REPAIRED && check.verdict != SONGTIME_VERDICT_OK) return "repaired, yet damaged";
    if (info.audioFrames != rep.framesKept) return "the output's frames are not the frames kept";

    // Its frames are the input's, byte for byte, in order: each a run of
    // the input's bytes, or (junk located inside a frame) a run of them less
    // a junk run removed from inside it.
    size_t from = 0;
    for (const auto &[at, length] : ChainedFrames(r.bytes, info)) {
        const auto begin = r.bytes.begin() + static_cast<std::ptrdiff_t>(at);
        const auto found = std::search(input.begin() + static_cast<std::ptrdiff_t>(from), input.end(), begin, begin + length);
        const size_t n = static_cast<size_t>(length);
        // Where the frame ends in the input: the earliest of its places (it
        // may stand whole further on, yet be restored here).
        size_t next = found == input.end() ? SIZE_MAX : static_cast<size_t>(found - input.begin()) + n;
        for (const SongFinding &f : r.removals) {
            if (!(rep.flags & SONGTIME_REPAIRED_JUNK_LOCATED) || f.offset >= next) break;
            if (f.offset < from || (f.kind != SONGTIME_FINDING_JUNK_BETWEEN_FRAMES && f.kind != SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES))
                continue;
            const size_t cut = static_cast<size_t>(f.offset), after = static_cast<size_t>(f.offset + f.bytes);
            // The frame's start nearest the cut first: the input left after it is then the most.
            for (size_t p = std::min(n - 1, cut - from); p >= 1; --p) {
                if (after + (n - p) > input.size() || after + (n - p) >= next) continue;
                if (std::equal(begin, begin + static_cast<std::ptrdiff_t>(p), input.begin() + static_cast<std::ptrdiff_t>(cut - p)) &&
                    std::equal(begin + static_cast<std::ptrdiff_t>(p), begin + static_cast<std::ptrdiff_t>(n),
                               input.begin() + static_cast<std::ptrdiff_t>(after))) {
                    next = after + (n - p);
                    break;
                }
            }
        }
        const bool restored = next != SIZE_MAX;
        from = next;
        if (!restored) return "an output frame at " + std::to_string(at) + " is not in the input after the last";
    }

    // Repairing it again changes nothing.
    const Repaired again = RepairBytes(r.bytes, options);
    if (again.writes != 0) return "the repaired file is repaired again";
    if (rep.outcome == SONGTIME_REPAIR_REPAIRED && again.report.outcome != SONGTIME_REPAIR_NOTHING_TO_REPAIR)
        return "the repaired file is not clean to a second repair";
    return "";
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_REPAIR_CHECK_H
