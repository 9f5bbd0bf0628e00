// The words the command writes for the library's numbers: finding kinds, SongInfo flags, the repair's outcomes (docs/vocabulary.md).
#ifndef SONGTIME_PROGRAMS_NAMES_H
#define SONGTIME_PROGRAMS_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

namespace songtime::cli {

// The word of a SONGTIME_FINDING_* kind ("frame-crc"); "kind-N" for a kind
// this program does not know, so no finding of a newer library is lost.
std::string FindingName(uint32_t kind);

// The word of one SONGTIME_FLAG_* bit ("id3v2_trailing"); "flag-0xNNNN" for
// a bit this program does not know.
std::string FlagName(uint32_t bit);

// The words of every bit set in `flags`, lowest bit first.
std::vector<std::string> FlagNames(uint32_t flags);

// The repair's words (docs/vocabulary.md#the-repair): SongRepair.outcome
// ("repaired", "nothing-to-repair", "partial", "failed"), SongFileWrite.outcome
// ("written", "unchanged", "refused", "failed"), its refusal ("output-exists",
// ...) and stage ("create-temporary", ...), and each SONGTIME_REPAIRED_* bit
// ("info_frame"). Numbers this program does not know are "outcome-N",
// "refusal-N", "stage-N", "flag-0xNNNN"; 0 (none) is "".
std::string RepairOutcomeName(uint32_t outcome);
std::string FileOutcomeName(uint32_t outcome);
std::string RefusalName(uint32_t refusal);
std::string StageName(uint32_t stage);
std::vector<std::string> RepairedFlagNames(uint32_t flags);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_NAMES_H
