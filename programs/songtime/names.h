// The words the command writes for the library's numbers: finding kinds and SongInfo flags (docs/vocabulary.md).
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

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_NAMES_H
