// The record layouts of the output formats, the total line, and the durations in them.
#ifndef SONGTIME_PROGRAMS_WRITE_RECORDS_H
#define SONGTIME_PROGRAMS_WRITE_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "options.h"
#include "outcome.h"

namespace songtime::cli {

// What a run adds up, for the table's total line and --total.
struct Totals {
    int64_t files = 0;       // records measured: ok, clamped, no-frames, and read-error with values
    int64_t ticks = 0;       // their ticks, summed
    int64_t ms = 0;          // their milliseconds, summed (as a script adding the records up would get)
    int64_t openFailed = 0;  // records of status open-failed
    int64_t readError = 0;   // records of status read-error
    // --check: every record, and the records of each verdict (read-error and
    // open-failed are counted above).
    int64_t checked = 0;
    int64_t ok = 0;
    int64_t damaged = 0;  // a verdict newer than this program counts here too
    int64_t noFrames = 0;
    // --repair: every record, by outcome (failed: also not read, not written, no audio).
    int64_t repairFiles = 0;
    int64_t repaired = 0;
    int64_t nothingToRepair = 0;
    int64_t partial = 0;
    int64_t repairFailed = 0;
    int64_t removedBytes = 0;  // bytes removed from the files (in a dry run: that would be)
};

// Adds one file's record under `query` to `totals`.
void AddToTotals(const Outcome &outcome, Query query, Totals *totals);

// How records are laid out: the format, the table's column widths, and
// whether control characters in paths are escaped for a terminal.
struct RecordStyle {
    Format format = Format::kTsv;
    // Standard output is a terminal: in tsv and csv too, control characters
    // and bytes that are not UTF-8 are escaped as in the table.
    bool escapeForTerminal = false;
    // Table columns, wide enough for any sum of `files` records (see ForFiles).
    int durationWidth = 0;
    int msWidth = 0;
    int ticksWidth = 0;
    // The number of files the widths were chosen for (--exact sizes its own columns).
    int64_t files = 1;
    // --check --exact: the check's records carry the exact measure's fields.
    bool exactFields = false;

    // The style for a run of up to `files` files: the table's columns hold
    // the largest total those files can add up to, so the total line stays
    // aligned with the records above it.
    static RecordStyle ForFiles(Format format, bool escapeForTerminal, size_t files);
};

// The status word of a record: "ok", "clamped", "no-frames", "read-error" or "open-failed".
const char *StatusName(Status status);

// Milliseconds as H:MM:SS.mmm (hours not padded, never wrapped).
std::string FormatDuration(int64_t ms);

// The line ending of the style's format (CR LF for csv).
const char *LineEnd(const RecordStyle &style);
// The path as a TSV or CSV field of the style (escaped as on a terminal when
// standard output is one).
std::string TsvPath(const RecordStyle &style, const std::string &path);
std::string CsvPath(const RecordStyle &style, const std::string &path);
// A line of the lines format, "PATH: WHAT" with the path escaped as in TSV; "" when `what` is empty.
std::string LinesRecord(const RecordStyle &style, const std::string &path, const std::string &what);
// `{"path":...` with path_base64 where the path is not UTF-8: the start of a JSON record.
std::string JsonPathMembers(const std::string &path);

// The line before the records ("" for json), one record (for every status),
// and the table's closing total line. Each ends
// with the format's line ending.
std::string RecordHeader(const RecordStyle &style);
std::string Record(const RecordStyle &style, const std::string &path, const Outcome &outcome);
std::string TableTotalLine(const RecordStyle &style, const Totals &totals);

// What --total prints: a header line ("" for json) and the one sum record.
std::string TotalHeader(const RecordStyle &style);
std::string TotalRecord(const RecordStyle &style, const Totals &totals);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_WRITE_RECORDS_H
