// The command line of songtime: its options and how they are parsed.
#ifndef SONGTIME_PROGRAMS_OPTIONS_H
#define SONGTIME_PROGRAMS_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace songtime::cli {

// kLines: a line per file that is not ok ("PATH: what"), nothing for the others.
enum class Format { kTable, kTsv, kCsv, kJson, kLines };

struct Options {
    Format format = Format::kTsv;
    int jobs = 1;
    bool allFiles = false;
    bool totalOnly = false;
    bool exact = false;  // the exact measure (GetSongInfo) instead of the historical one; with check, its fields too
    bool check = false;  // the integrity check (CheckSong): a verdict and the findings per file
    bool header = true;
    bool progress = true;
    std::string filesFrom;      // --files-from: a file of names to measure after `paths` ("-": standard input)
    bool nulSeparated = false;  // -0: the names in it end in NUL bytes, not newlines
    // --repair: where the repaired files go and how (see RepairSettings).
    bool repair = false;
    std::string output;     // -o: the one input's repaired copy
    std::string outputDir;  // --output-dir: DIR/PATH for each input
    bool inPlace = false;
    bool backup = false;
    std::string backupSuffix;  // "" with --backup: "~"
    bool keepMtime = false;
    bool breakLinks = false;
    bool overwrite = false;
    bool dryRun = false;
    bool dropCrcFailed = false;
    bool writeInfo = false;
    std::vector<std::string> paths;  // the command line's, then (once read) the list's
    size_t commandLineCount = 0;     // how many of `paths` the command line gave
};

// What ParseOptions decided: run with the options, or stop at once with an
// exit status (after --help, --version or a usage error, already printed).
struct ParseResult {
    bool run = false;
    int exitStatus = 0;
    Options options;
};

constexpr int kMaxJobs = 1024;

// Parses argv with getopt_long. The defaults that depend on the machine (the
// format when stdout is a terminal, the number of cores) are passed in so the
// parsing itself stays a pure function of its arguments.
ParseResult ParseOptions(int argc, char **argv, bool stdoutIsTerminal, int cores);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_OPTIONS_H
