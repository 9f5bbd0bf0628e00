// What the command knows of one file once it is measured: its status, its values, its verdict and its exit status.
#ifndef SONGTIME_PROGRAMS_OUTCOME_H
#define SONGTIME_PROGRAMS_OUTCOME_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "songtime.h"

namespace songtime::cli {

// Which query measures the files.
enum class Query { kHistorical, kExact, kCheck, kRepair };

enum class Status : uint8_t {
    kOk,          // frames counted
    kClamped,     // frames counted, and their total reached the largest count GetSongTime returns
    kNoFrames,    // read to its end, no audio frame
    kReadError,   // a read failed part-way; the values (if `measured`) cover what came before
    kOpenFailed,  // not opened: missing, no permission, a directory, a FIFO, a device or a socket
    kProblem,     // the directory walk reported this entry (Job::problem): no record
};

struct Outcome {
    Status status = Status::kProblem;
    // The values below were filled in: false for a file that did not open,
    // and for standard input refused as larger than memory allows.
    bool measured = false;
    int32_t ticks = 0;       // the historical measure
    int64_t ms = 0;          // the query's milliseconds (historical, or SongInfo.ms)
    int errorNumber = 0;     // kOpenFailed, kReadError: why (errno), 0 when nothing tells
    mode_t fileType = 0;     // kOpenFailed of something not a regular file: its S_IFMT bits, 0 when unknown
    SongInfo info{};         // the exact query and the check: what the library filled in
    SongCheck check{};       // the check: the counts and the verdict the library gave
    std::vector<SongFinding> findings;  // the check: every finding, in the order reported; the repair: each removal
    // The repair: what RepairSongToFile (RepairSong for a plain dry run) said.
    int32_t repairResult = 0;
    SongRepair repair{};
    SongFileWrite write{};
    std::string output;   // the file written (or, in a dry run, that would be): the input itself in place
    bool dryRun = false;
};

// The repair's exit status of one file: 0 repaired or nothing to repair,
// 1 partial, 3 not read or not written, 4 no audio.
int RepairExitStatusOf(const Outcome &outcome);

// The check's verdict word: the library's SongCheck.verdict, "open-failed"
// for a file that did not open, "read-error" for one whose reading failed.
// A verdict this program does not know is "verdict-N".
std::string VerdictName(const Outcome &outcome);

// The exit statuses (docs/vocabulary.md). With many files the worst wins, in
// the order usage, not read, damaged, no audio, ok.
constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotRead = 3;
constexpr int kExitNoAudio = 4;

// The status one file gives under `query`.
int ExitStatusOf(const Outcome &outcome, Query query);
// The worse of two exit statuses.
int WorseExitStatus(int a, int b);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_OUTCOME_H
