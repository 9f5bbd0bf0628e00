// Junk inside a frame: the cuts that may restore a frame the walk took with the first bytes of the junk run after it, and which of them a CRC confirms.
#ifndef SONGTIME_JUNK_IN_FRAME_H
#define SONGTIME_JUNK_IN_FRAME_H

#include <cstdint>

#include "frame_header.h"

namespace songtime {

// A run of L bytes inserted at p inside a frame of N bytes shows as the
// frame's header, N bytes taken as the frame (its first p bytes, then the
// run's first ones), then a junk run of L bytes (the rest of the run, then
// the frame's last N - p bytes), then the next frame. Between the frame's
// start and the next header lie S = F[0..p) J F[p..N). The candidates are the
// cuts of S[q..q+L) for q from 0 to N; each leaves a frame of N bytes,
//
//   X_q = H[0..q) R[q..N)   with H = S[0..N), the frame as taken, and
//                                R = S[L..N+L), the N bytes before the next header,
//
// X_N = H being the frame as taken (the run after an intact frame). X_q and
// X_r (q < r) are the same bytes exactly when H and R agree over [q, r): the
// cuts fall into groups of equal output, split where H[i] != R[i].
//
// The LAME CRC (no final XOR) is linear: crc(X_q) ^ crc(H) is the CRC of
// (H ^ R)[q..N), and a change of one frame's CRC by d changes the CRC of the
// whole encode by d run on over the B audio bytes after the frame:
// d x^(8B) modulo the polynomial, a multiplication that costs 16 steps, after
// x^(8B) is had in log2(B) of them. So each cut is weighed against the
// stored music CRC in constant time, with no byte of the stream read again.
constexpr int32_t kJunkCuts = kMaxFrameLength + 1;

// The frame CRC covers at most a frame's first 45 bytes (Layer II: the
// header, the CRC, 2 x 94 bits of allocation and 2 x 30 x 2 bits of scfsi);
// a cut from this byte on leaves every covered byte as the walk took it.
constexpr int32_t kFrameCrcReach = 48;

constexpr uint16_t kCutRuledOut = 0xFFFF;  // a cut whose header or frame CRC fails

struct JunkCuts {
    int32_t length = 0;            // N
    uint16_t takenGroup = 0;       // the group of X_N
    bool takenCrcFails = false;    // the frame as taken has a CRC, and it fails
    bool otherBytes = false;       // a cut that is not ruled out gives other bytes than X_N
    bool diffs = false;            // diff[] is filled
    uint16_t group[kJunkCuts];     // q's group, or kCutRuledOut
    uint16_t diff[kJunkCuts];      // crc(X_q) ^ crc(X_N), LAME CRC
};

// The cuts of the frame `taken` (N bytes, `header` its header as decoded)
// followed by `tail` (R, N bytes): their groups, and which the frame's own
// header and CRC rule out (a cut into the first four bytes must leave a
// header of the same format and length; a CRC the header announces must
// match). O(N), and O(kFrameCrcReach^2) more for a frame with a CRC.
void FindJunkCuts(const uint8_t *taken, const uint8_t *tail, const HeaderFields &header, int32_t length,
                  JunkCuts &cuts) noexcept;

// Fills cuts.diff: O(N), 16 steps a cut.
void FindMusicCrcDiffs(const uint8_t *taken, const uint8_t *tail, JunkCuts &cuts) noexcept;

// crc(X_q) ^ crc(X_N) for one cut.
uint16_t MusicCrcDiff(const uint8_t *taken, const uint8_t *tail, int32_t length, int32_t q) noexcept;

// The cut that alone restores the frame: of the cuts not ruled out (and,
// with `mismatch`, those whose diff run on over `bytesAfter` bytes makes up
// the stored music CRC's difference `mismatch` from the computed one), the
// one group they all fall in, its last cut; kNoCut when none is left, or the
// group of X_N (nothing to cut); kAmbiguousCut when two groups are.
constexpr int32_t kNoCut = -1;
constexpr int32_t kAmbiguousCut = -2;
int32_t SoleCutByFrameCrc(const JunkCuts &cuts) noexcept;
int32_t SoleCutByMusicCrc(const JunkCuts &cuts, uint16_t mismatch, uint64_t bytesAfter) noexcept;

// The LAME CRC `crc` run on over `zeros` zero bytes, in O(log zeros).
uint16_t ShiftLameCrc(uint16_t crc, uint64_t zeros) noexcept;

// What the music CRC decided for the junk runs of one encode (the runs only
// it could tell), kept in the repair's block for the walks after the one
// that decided.
enum class JunkVerdict : uint8_t {
    kNone,   // no such run
    kAsIs,   // the CRC matches the frames as they stand
    kCut,    // one run, located: cut at `cutAt`
    kMarked, // not told: the frames before the runs may hold their first bytes
};
struct JunkDecision {
    JunkVerdict verdict = JunkVerdict::kNone;
    uint64_t runStart = 0;  // kCut: the run as the walk saw it
    uint64_t cutAt = 0;     // kCut: where the bytes removed begin
};
constexpr int32_t kJunkSegments = 8;

}  // namespace songtime

#endif  // SONGTIME_JUNK_IN_FRAME_H
