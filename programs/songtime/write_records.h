// The record layouts of the four output formats, the total line, and the durations in them.
#ifndef SONGTIME_PROGRAMS_WRITE_RECORDS_H
#define SONGTIME_PROGRAMS_WRITE_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "measure_files.h"
#include "options.h"

namespace songtime::cli {

struct Totals {
    int64_t files = 0;   // records with status ok or no-frames
    int64_t ticks = 0;   // their ticks, summed
    int64_t ms = 0;      // their milliseconds, summed (as a script adding the records up would get)
    int64_t failed = 0;  // records with status open-failed
};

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

    // The style for a run of up to `files` files: the table's columns hold
    // the largest total those files can add up to, so the total line stays
    // aligned with the records above it.
    static RecordStyle ForFiles(Format format, bool escapeForTerminal, size_t files);
};

// The status word of a record: "ok", "clamped", "no-frames", "read-error" (--exact) or "open-failed".
const char *StatusName(Status status);

// Milliseconds as H:MM:SS.mmm (hours not padded, never wrapped).
std::string FormatDuration(int64_t ms);

// The line before the records ("" for json), one record (for ok, no-frames
// and open-failed outcomes), and the table's closing total line. Each ends
// with the format's line ending.
std::string RecordHeader(const RecordStyle &style);
std::string Record(const RecordStyle &style, const std::string &path, const Outcome &outcome);
std::string TableTotalLine(const RecordStyle &style, const Totals &totals);

// What --total prints: a header line ("" for json) and the one sum record.
std::string TotalHeader(const RecordStyle &style);
std::string TotalRecord(const RecordStyle &style, const Totals &totals);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_WRITE_RECORDS_H
