// The command line of songtime: its options and how they are parsed.
#ifndef SONGTIME_PROGRAMS_OPTIONS_H
#define SONGTIME_PROGRAMS_OPTIONS_H

#include <string>
#include <vector>

namespace songtime::cli {

enum class Format { kTable, kTsv, kCsv, kJson };

struct Options {
    Format format = Format::kTsv;
    int jobs = 1;
    bool allFiles = false;
    bool totalOnly = false;
    bool exact = false;  // the exact measure (GetSongInfo) instead of the historical one
    bool check = false;  // the integrity check (CheckSong): a verdict and the findings per file
    bool header = true;
    bool progress = true;
    std::vector<std::string> paths;
};

// What ParseOptions decided: run with the options, or stop at once with an
// exit status (after --help, --version or a usage error, already printed).
struct ParseResult {
    bool run = false;
    int exitStatus = 0;
    Options options;
};

constexpr int kExitOk = 0;
constexpr int kExitSomeFilesFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxJobs = 1024;

// Parses argv with getopt_long. The defaults that depend on the machine (the
// format when stdout is a terminal, the number of cores) are passed in so the
// parsing itself stays a pure function of its arguments.
ParseResult ParseOptions(int argc, char **argv, bool stdoutIsTerminal, int cores);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_OPTIONS_H
