// Parses songtime's command line with getopt_long and prints --help and --version.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outcome.h"
#include "path_list.h"
#include "songtime.h"

namespace songtime::cli {
namespace {

// Turns the command line into a ParseResult: either options that are ready to run, or an exit
// status with the message, help or version already printed. ParseOptions sets the defaults, lets
// getopt_long walk the arguments and stops at the first bad one, then collects the paths and
// checks how the options fit together, those of the repair last. getopt_long hands over its
// findings in process-wide variables (optarg, optind, optopt), so two parses must not run at once.
// The help text is itself a printf format with one %d for the number of jobs, so a literal percent
// sign added to it must be doubled.
constexpr const char kHelp[] =
    "Usage: songtime [OPTION]... PATH...\n"
    "  or:  songtime [OPTION]... --files-from=FILE [PATH]...\n"
    "Print the playing time of MPEG audio files (MP1, MP2, MP3) without decoding them.\n"
    "\n"
    "Every file named is measured, whatever its name, and gets a record ('-' is\n"
    "standard input, read whole into memory). Directories are searched\n"
    "recursively, in sorted order, for files ending in .mp3, .mp2, .mp1, .mpa or\n"
    ".mpga (in any letter case); symbolic links are followed, loops are reported\n"
    "and passed over. FIFOs, sockets and devices are never opened: open-failed\n"
    "when named, reported and passed over when found in a directory.\n"
    "\n"
    "Options:\n"
    "  -f, --format=FORMAT  output format: table, tsv, csv, json or lines; the\n"
    "                       default is table when standard output is a terminal,\n"
    "                       tsv otherwise\n"
    "  -j, --jobs=N         measure N files at a time (1 to 1024; default: the\n"
    "                       number of cores, here %d)\n"
    "  -a, --all-files      in directories, measure every regular file, not only\n"
    "                       the MPEG audio names\n"
    "  -t, --total          print only the sum: files measured, ticks, milliseconds\n"
    "  -x, --exact          the exact playing time a gapless decoder gives, in\n"
    "                       samples, instead of the historical measure in ticks;\n"
    "                       with --check, the check's records carry it too\n"
    "      --files-from=FILE\n"
    "                       measure the paths listed in FILE after any PATH, one\n"
    "                       per line ('-': read them from standard input; in the\n"
    "                       list, '-' is a file of that name)\n"
    "  -0, --null           the names in the --files-from list end in NUL bytes\n"
    "                       (as find -print0 writes them), not newlines\n"
    "  -c, --check          check each file for damage: a verdict (ok, damaged,\n"
    "                       no-frames, read-error, open-failed) and a line per\n"
    "                       finding, with its kind, offset, length and frame\n"
    "      --repair         rewrite damaged files without re-encoding: junk, cut\n"
    "                       frames and stray tags out, every intact frame kept\n"
    "                       byte for byte, the info frame's counts and CRCs made\n"
    "                       true; files with nothing to repair are not written.\n"
    "                       The input is only ever read unless --in-place: give\n"
    "                       one of -o, --output-dir, --in-place or --dry-run\n"
    "  -o, --output=FILE    --repair: write the repaired copy of the one input to\n"
    "                       FILE (refused if it exists, unless --overwrite)\n"
    "      --output-dir=DIR --repair: write each repaired file to DIR/PATH, PATH\n"
    "                       as given (a leading / dropped), making directories\n"
    "      --in-place       --repair: replace each file atomically (a temporary\n"
    "                       file beside it, flushed and checked, then renamed)\n"
    "      --backup[=SUFFIX]\n"
    "                       --in-place: keep the original as PATH~ (PATHSUFFIX)\n"
    "      --keep-mtime     --in-place: keep the modification time\n"
    "      --break-links    --in-place: replace a file with several hard links\n"
    "                       under this name only (else it is refused)\n"
    "      --overwrite      -o, --output-dir: replace an existing output file\n"
    "      --dry-run        --repair: print the plan (each removal with its\n"
    "                       reason, each rewritten field old -> new), write nothing\n"
    "      --drop-crc-failed\n"
    "                       --repair: remove frames whose CRC fails (kept by default)\n"
    "      --write-info     --repair: give a Layer III stream without an info\n"
    "                       frame a Xing frame (counts and seek table)\n"
    "      --no-header      leave out the header line of table, tsv and csv\n"
    "      --no-progress    never show the progress line on standard error\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "One record per file, in the order the paths were given, whatever -j says:\n"
    "  table  duration (H:MM:SS.mmm), milliseconds, ticks, status, path; then a\n"
    "         total line\n"
    "  tsv    path, ticks, ms, status; tab, newline, carriage return and\n"
    "         backslash in a path are written \\t, \\n, \\r and \\\\\n"
    "  csv    the same columns, quoted as RFC 4180 says, lines ending in CRLF\n"
    "         (tsv and csv on a terminal: other control characters as \\xHH)\n"
    "  json   one object per line: path, ticks, ms, status; a path that is not\n"
    "         valid UTF-8 has each bad byte shown as U+FFFD in \"path\" and its\n"
    "         exact bytes, base64-encoded, in \"path_base64\"\n"
    "  lines  'PATH: WHAT' for each file that is not ok, nothing for the others:\n"
    "         the status (no-frames, read-error, open-failed); with --check the\n"
    "         kinds of damage found (cut-frame, junk-between-frames, ...), or the\n"
    "         verdict of a file that is not damaged (no-frames, read-error,\n"
    "         open-failed); paths escaped as in tsv; with --total, the table's\n"
    "         total line alone\n"
    "Ticks are 1/90,000 s; milliseconds are the ticks divided by 90, truncated.\n"
    "With --exact the columns are path, samples, ms, rate, status, seconds, errno\n"
    "(the table: duration, ms, samples, rate, status, path), json gives every\n"
    "field of the measure, and the total sums the exact milliseconds.\n"
    "With --check: tsv and csv have a line per file (path, verdict) and one per\n"
    "finding (path, verdict, finding, damage or note, offset, bytes, frame,\n"
    "recorded and found values of CRCs and counts); json gives the counts and\n"
    "the findings as an array.\n"
    "With --repair: tsv and csv have a line per file (path, outcome, file, output,\n"
    "input_bytes, output_bytes, removed_bytes, frames_kept, refusal, stage, errno)\n"
    "and one per change (change: removed or rewritten, what: the finding kind or\n"
    "the field, offset, bytes, old, new); json one object per file; lines a\n"
    "line per file repaired, partial or failed. The outcome is repaired,\n"
    "nothing-to-repair, partial (damage no lossless rewrite undoes is kept) or\n"
    "failed; the file written, unchanged, refused or failed.\n"
    "\n"
    "Status of each file:\n"
    "  ok           frames were found and counted\n"
    "  clamped      frames were counted up to the largest total the library\n"
    "               gives (2147483647 ticks, 6:37:40.929); the file plays longer\n"
    "  no-frames    the file was read to its end and holds no MPEG audio frame\n"
    "               (0 ticks)\n"
    "  open-failed  the file could not be opened: missing, no permission, a\n"
    "               directory, FIFO, socket or device (no ms; the reason goes\n"
    "               to standard error)\n"
    "  read-error   a read failed part-way; the record holds what was measured\n"
    "               before it\n"
    "\n"
    "A progress line (files done, files per second, time left) is shown on\n"
    "standard error when it is a terminal and the run lasts more than a second.\n"
    "Errors are printed as 'songtime: PATH: REASON'.\n"
    "\n"
    "Exit status: 0 when every file was measured (with --check: was ok); 1 with\n"
    "--check when a file is damaged; 2 on a usage error; 3 when a file or\n"
    "directory could not be opened or read, or the output not written; 4 with\n"
    "--check when a file holds no audio. With --repair: 0 when every file was\n"
    "repaired or had nothing to repair, 1 when one is partial, 3 when one could\n"
    "not be read or written, 4 when one holds no audio. Of several, the first of\n"
    "2, 3, 1, 4 wins. 130 or 143 when stopped by SIGINT (Ctrl-C) or SIGTERM.\n"
    "\n"
    "Examples:\n"
    "  songtime song.mp3                    one file, as a table on a terminal\n"
    "  songtime -j 4 --format csv ~/Music   a whole collection as CSV\n"
    "  songtime --total ~/Music             the playing time of everything\n"
    "  songtime --check ~/Music             which files are damaged, and where\n"
    "  songtime -c -f lines ~/Music         only the files that are not ok\n"
    "  songtime --repair --dry-run ~/Music  what a repair would remove and rewrite\n"
    "  songtime --repair --in-place --backup song.mp3\n"
    "                                       repair a file, the original kept as song.mp3~\n";

// With an argument, the message is worded so that the quoted word finishes the sentence; with a
// null one the quotes are left out. This only prints: the caller still has to set kExitUsage and
// return.
void PrintUsageError(const char *message, const char *argument) {
    if (argument != nullptr)
        std::fprintf(stderr, "songtime: %s '%s'\n", message, argument);
    else
        std::fprintf(stderr, "songtime: %s\n", message);
    std::fprintf(stderr, "Try 'songtime --help' for more information.\n");
}

void PrintMissingValue(const option *longOptions, int shortName) {
    const char *longName = "";
    for (const option *o = longOptions; o->name != nullptr; ++o)
        if (o->val == shortName) longName = o->name;
    std::fprintf(stderr, "songtime: option -%c (--%s) needs a value\n", shortName, longName);
    std::fprintf(stderr, "Try 'songtime --help' for more information.\n");
}

// A long option that takes no value, given one (--total=5): getopt_long
// leaves the option's value in optopt.
const char *LongOptionWithoutValue(const option *longOptions, int value) {
    // The entry with a null name ends the walk, so it must stay last in the table. Entries that do
    // take a value are passed over, because a value given to them is no mistake.
    for (const option *o = longOptions; o->name != nullptr; ++o)
        if (o->val == value && o->has_arg == no_argument) return o->name;
    return nullptr;
}

// --help and --version: what a normal run does when its output cannot be written.
int FinishInformation() {
    // The text may still sit in stdio's buffer, so a full disk or a closed pipe can show up only
    // at the flush. ferror catches a write that failed earlier, during the printf, which the flush
    // need not report again.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The callers set errno to 0 before they print, so a value other than 0 here stems from
        // the output and not from something before it. If no cause was left, the plain words stand
        // in for it.
        std::fprintf(stderr, "songtime: standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
        return kExitNotRead;
    }
    return kExitOk;
}

// On failure *jobs keeps its old value. strtol itself skips leading blanks and takes a plus sign,
// so " +8" is read as 8.
bool ParseJobs(const char *text, int *jobs) {
    char *end = nullptr;
    // strtol sets errno when a number overflows but does not clear it on success, so a leftover
    // value would make a good number look bad.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Each test catches a different input: errno a number too large for a long, end == text a word
    // without digits such as "" or "x", *end a tail as in "8x", and the range a 0, a negative
    // number or more than kMaxJobs. The range test also keeps the cast to int below from losing
    // anything.
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxJobs) return false;
    *jobs = static_cast<int>(value);
    return true;
}

// The names are compared exactly, letter case included: "json" is found, "JSON" is not. On failure
// *format is left alone.
bool ParseFormat(const char *text, Format *format) {
    struct Name {
        const char *name;
        Format format;
    };
    static constexpr Name kNames[] = {
        {"table", Format::kTable}, {"tsv", Format::kTsv}, {"csv", Format::kCsv}, {"json", Format::kJson},
        {"lines", Format::kLines}};
    for (const Name &name : kNames) {
        if (std::strcmp(text, name.name) == 0) {
            *format = name.format;
            return true;
        }
    }
    return false;
}

// These values share one switch with the short letters, so they start at 256, above what a
// single-byte character can hold. The rest count up from there (kFilesFrom is 258, kWriteInfo
// 268), and a new one can be added anywhere in the list without a clash.
enum LongOnly {
    kNoHeader = 256,
    kNoProgress,
    kFilesFrom,
    kRepair,
    kOutputDir,
    kInPlace,
    kBackup,
    kKeepMtime,
    kBreakLinks,
    kOverwrite,
    kDryRun,
    kDropCrcFailed,
    kWriteInfo,
};

// The repair's options are given together and make sense: one place to go,
// -o for one input, the in-place ones with --in-place. False after printing
// the usage error.
bool CheckRepairOptions(const Options &options) {
    // A new repair option has to be added here too, or it would be accepted without --repair and
    // do nothing. A non-empty string can stand for "was given" because ParseOptions refuses empty
    // values for -o and --output-dir. The backup suffix needs no test of its own, as it is set
    // only together with `backup`.
    const bool anyRepairOption = !options.output.empty() || !options.outputDir.empty() || options.inPlace ||
                                 options.backup || options.keepMtime || options.breakLinks || options.overwrite ||
                                 options.dryRun || options.dropCrcFailed || options.writeInfo;
    // Without --repair the checks further down have nothing to look at: either a stray repair
    // option is reported or all is well.
    if (!options.repair) {
        if (anyRepairOption) {
            PrintUsageError("-o, --output-dir, --in-place, --backup, --keep-mtime, --break-links, --overwrite, "
                            "--dry-run, --drop-crc-failed and --write-info go with --repair",
                            nullptr);
            return false;
        }
        return true;
    }
    if (options.check || options.exact) {
        PrintUsageError("--repair checks each file itself: it takes neither --check nor --exact", nullptr);
        return false;
    }
    // Counts how many of the three destinations were given. "-o x --in-place" counts 2 and is
    // refused just below; --output-dir alone counts 1 and passes.
    const int places = (options.output.empty() ? 0 : 1) + (options.outputDir.empty() ? 0 : 1) + (options.inPlace ? 1 : 0);
    if (places > 1) {
        PrintUsageError("--repair writes to one place: -o FILE, --output-dir DIR or --in-place, not several", nullptr);
        return false;
    }
    // A dry run is the one case that may go without a destination. It may also name one, since
    // only a count of 0 is looked at here.
    if (places == 0 && !options.dryRun) {
        PrintUsageError("--repair needs a place for the repaired files: -o FILE, --output-dir DIR or --in-place "
                        "(or --dry-run to see the plan); the input is only ever read unless --in-place is given",
                        nullptr);
        return false;
    }
    // One output file can hold the copy of one input only. A --files-from list is refused even
    // beside a single path, because how many names it holds is not known at this point.
    if (!options.output.empty() && (options.paths.size() != 1 || !options.filesFrom.empty())) {
        PrintUsageError("-o names the repaired copy of one file; for many, use --output-dir DIR", nullptr);
        return false;
    }
    // These three only say how an original is replaced, so with a separate output file or
    // directory, or with a dry run that lacks --in-place, they would have no effect.
    if (!options.inPlace && (options.backup || options.keepMtime || options.breakLinks)) {
        PrintUsageError("--backup, --keep-mtime and --break-links go with --in-place", nullptr);
        return false;
    }
    // As more than one destination was refused above, this also turns down --overwrite together
    // with --in-place, and --overwrite on a dry run that names no output.
    if (options.overwrite && options.output.empty() && options.outputDir.empty()) {
        PrintUsageError("--overwrite goes with -o or --output-dir", nullptr);
        return false;
    }
    // Only the bare name is refused, so a file that is really called "-" can still be repaired as
    // "./-". Names from a --files-from list are not in `paths` yet and are not looked at here.
    for (const std::string &path : options.paths) {
        if (path != kStandardInputName) continue;
        PrintUsageError("--repair reads files, not standard input ('-')", nullptr);
        return false;
    }
    return true;
}

}  // namespace

// Look at `run` in the result first: it is set to true only at the very end. Each earlier return
// has set exitStatus and has already printed what there is to say, so the caller has only to exit
// with that status.
ParseResult ParseOptions(int argc, char **argv, bool stdoutIsTerminal, int cores) {
    // With a null third field getopt_long returns the fourth, so a long option that carries a
    // letter lands in the same case as its short form. Such a letter must also be in the short
    // option string below, with a colon there if it takes a value. The row of zeros ends the table
    // for getopt_long and for the helpers above that walk it.
    static const option kLongOptions[] = {
        {"format", required_argument, nullptr, 'f'},
        {"jobs", required_argument, nullptr, 'j'},
        {"all-files", no_argument, nullptr, 'a'},
        {"total", no_argument, nullptr, 't'},
        {"exact", no_argument, nullptr, 'x'},
        {"check", no_argument, nullptr, 'c'},
        {"no-header", no_argument, nullptr, kNoHeader},
        {"no-progress", no_argument, nullptr, kNoProgress},
        {"files-from", required_argument, nullptr, kFilesFrom},
        {"null", no_argument, nullptr, '0'},
        {"repair", no_argument, nullptr, kRepair},
        {"output", required_argument, nullptr, 'o'},
        {"output-dir", required_argument, nullptr, kOutputDir},
        {"in-place", no_argument, nullptr, kInPlace},
        {"backup", optional_argument, nullptr, kBackup},
        {"keep-mtime", no_argument, nullptr, kKeepMtime},
        {"break-links", no_argument, nullptr, kBreakLinks},
        {"overwrite", no_argument, nullptr, kOverwrite},
        {"dry-run", no_argument, nullptr, kDryRun},
        {"drop-crc-failed", no_argument, nullptr, kDropCrcFailed},
        {"write-info", no_argument, nullptr, kWriteInfo},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Defaults come first, so that whatever the loop reads replaces them; of an option given twice
    // with different values, the last one counts.
    ParseResult result;
    Options &options = result.options;
    options.format = stdoutIsTerminal ? Format::kTable : Format::kTsv;
    // Brings the core count into the range ParseJobs accepts: 0 or less gives 1 job, more than
    // kMaxJobs gives kMaxJobs.
    options.jobs = cores < 1 ? 1 : (cores > kMaxJobs ? kMaxJobs : cores);

    // Our own messages, so they start with "songtime:" whatever argv[0] is.
    opterr = 0;
    // getopt_long keeps its position in this global between calls, so it is set to the first
    // argument after the program name.
    optind = 1;
    for (;;) {
        // The leading colon makes a missing value come back as ':' and not as '?', which lets the
        // two mistakes have different messages. A colon after a letter (f, j, o) means that it
        // needs a value. GNU getopt_long by default moves the paths behind the options as it goes,
        // so "song.mp3 -t" works like "-t song.mp3".
        const int c = getopt_long(argc, argv, ":f:j:atxc0o:hV", kLongOptions, nullptr);
        // Also reached at a "--" argument, after which everything is a path, even a name that
        // begins with a dash.
        if (c == -1) break;
        switch (c) {
            case 'f':
                if (!ParseFormat(optarg, &options.format)) {
                    PrintUsageError("unknown format (use table, tsv, csv, json or lines):", optarg);
                    result.exitStatus = kExitUsage;
                    return result;
                }
                break;
            case 'j':
                if (!ParseJobs(optarg, &options.jobs)) {
                    PrintUsageError("the number of jobs must be a whole number from 1 to 1024, not", optarg);
                    result.exitStatus = kExitUsage;
                    return result;
                }
                break;
            case 'a':
                options.allFiles = true;
                break;
            case 't':
                options.totalOnly = true;
                break;
            case 'x':
                options.exact = true;
                break;
            case 'c':
                options.check = true;
                break;
            case kNoHeader:
                options.header = false;
                break;
            case kNoProgress:
                options.progress = false;
                break;
            case kFilesFrom:
                // An empty filesFrom means "no list given" in the checks after the loop, so
                // "--files-from=" has to be refused here or it would pass unnoticed.
                if (optarg[0] == '\0') {
                    PrintUsageError("--files-from needs a file name ('-' for standard input)", nullptr);
                    result.exitStatus = kExitUsage;
                    return result;
                }
                options.filesFrom = optarg;
                break;
            // Only noted here, because the list it applies to may come later on the command line.
            // Whether there is one is checked after the loop.
            case '0':
                options.nulSeparated = true;
                break;
            case kRepair:
                options.repair = true;
                break;
            // Both options store a name that must not be empty, since CheckRepairOptions takes an
            // empty string as "not given". The test on c picks the message and the field.
            case 'o':
            case kOutputDir:
                if (optarg[0] == '\0') {
                    PrintUsageError(c == 'o' ? "-o needs a file name" : "--output-dir needs a directory name", nullptr);
                    result.exitStatus = kExitUsage;
                    return result;
                }
                (c == 'o' ? options.output : options.outputDir) = optarg;
                break;
            case kInPlace:
                options.inPlace = true;
                break;
            // The value is optional, so getopt_long takes it only when it is joined with '='. In
            // "--backup .bak" the word .bak is a path to repair and optarg is null, which leaves
            // the suffix as it was.
            case kBackup:
                options.backup = true;
                if (optarg != nullptr) {
                    // The suffix is put after the file's own path. An empty one would name the
                    // original itself, and one with a slash would point into another directory.
                    if (optarg[0] == '\0' || std::strchr(optarg, '/') != nullptr) {
                        PrintUsageError("the backup suffix must be a non-empty name without '/', not", optarg);
                        result.exitStatus = kExitUsage;
                        return result;
                    }
                    options.backupSuffix = optarg;
                }
                break;
            case kKeepMtime:
                options.keepMtime = true;
                break;
            case kBreakLinks:
                options.breakLinks = true;
                break;
            case kOverwrite:
                options.overwrite = true;
                break;
            case kDryRun:
                options.dryRun = true;
                break;
            case kDropCrcFailed:
                options.dropCrcFailed = true;
                break;
            case kWriteInfo:
                options.writeInfo = true;
                break;
            // Help is printed as soon as it is met: nothing after it is looked at, so "-h --bogus"
            // prints the help, while "--bogus -h" ends with the usage error.
            case 'h':
                // FinishInformation reads errno as the reason for a failed write, so a value left
                // from before must not reach it.
                errno = 0;
                std::printf(kHelp, options.jobs);
                result.exitStatus = FinishInformation();
                return result;
            case 'V':
                errno = 0;
                std::printf("songtime %s\n", SONGTIME_VERSION_STRING);
                result.exitStatus = FinishInformation();
                return result;
            case ':':
                // optopt is the option's short name, whether it was spelled short or long.
                PrintMissingValue(kLongOptions, optopt);
                result.exitStatus = kExitUsage;
                return result;
            // The '?' of getopt_long arrives here for several mistakes: a value given to an option
            // that takes none, an unknown letter, and a long name that is unknown or fits several
            // options. optopt tells them apart.
            default:
                // Every short letter a long option shares is a known one, and
                // the others have values past the letters, so an optopt that
                // names a long option means a value given to it.
                if (const char *name = LongOptionWithoutValue(kLongOptions, optopt)) {
                    std::fprintf(stderr, "songtime: option '--%s' takes no value\n", name);
                    std::fprintf(stderr, "Try 'songtime --help' for more information.\n");
                } else if (optopt != 0) {
                    // A long option the table does not know leaves optopt at 0;
                    // the word itself is the argument getopt_long just passed.
                    const char shortName[] = {'-', static_cast<char>(optopt), '\0'};
                    PrintUsageError("unknown option", shortName);
                } else {
                    PrintUsageError("unknown or ambiguous option", argv[optind - 1]);
                }
                result.exitStatus = kExitUsage;
                return result;
        }
    }
    // The loop has left optind at the first argument that is not an option, so the rest are paths,
    // kept in the order they were given.
    for (int i = optind; i < argc; ++i) options.paths.emplace_back(argv[i]);
    // Taken while `paths` holds only names from the command line, so these can be told from names
    // added to it later.
    options.commandLineCount = options.paths.size();
    // Has to wait until the whole command line is read, so that "-0 --files-from=x" and
    // "--files-from=x -0" are both accepted.
    if (options.nulSeparated && options.filesFrom.empty()) {
        PrintUsageError("-0 (--null) says how the --files-from list is separated, and no list was given", nullptr);
        result.exitStatus = kExitUsage;
        return result;
    }
    // Standard input can be read through only once, so "--files-from=- -" is refused. With a list
    // that comes from a named file, '-' among the paths stays allowed.
    if (options.filesFrom == kStandardInputName) {
        for (const std::string &path : options.paths) {
            if (path != kStandardInputName) continue;
            PrintUsageError("standard input cannot hold both the --files-from list and a file to measure ('-')",
                            nullptr);
            result.exitStatus = kExitUsage;
            return result;
        }
    }
    // A list counts as something to measure even if it turns out to be empty, since it is not
    // opened here.
    if (options.paths.empty() && options.filesFrom.empty()) {
        PrintUsageError("no file or directory given", nullptr);
        result.exitStatus = kExitUsage;
        return result;
    }
    // Runs after the check above, so by now there is at least one path or a list. It prints its
    // own message; only the status is left to set.
    if (!CheckRepairOptions(options)) {
        result.exitStatus = kExitUsage;
        return result;
    }
    // Reached only when each check has passed, so the caller can rely on the rules above for the
    // options it gets.
    result.run = true;
    return result;
}

}  // namespace songtime::cli
