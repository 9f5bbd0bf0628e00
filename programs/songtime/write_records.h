// The record layouts of the four output formats, the total line, and the durations in them.
#ifndef SONGTIME_PROGRAMS_WRITE_RECORDS_H
#define SONGTIME_PROGRAMS_WRITE_RECORDS_H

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

// The status word of a record: "ok", "no-frames", "read-error" (--exact) or "open-failed".
const char *StatusName(Status status);

// Milliseconds as H:MM:SS.mmm (hours not padded, never wrapped).
std::string FormatDuration(int64_t ms);

// The line before the records ("" for json), one record (for ok, no-frames
// and open-failed outcomes), and the table's closing total line. Each ends
// with the format's line ending.
std::string RecordHeader(Format format);
std::string Record(Format format, const std::string &path, const Outcome &outcome);
std::string TableTotalLine(const Totals &totals);

// What --total prints: a header line ("" for json) and the one sum record.
std::string TotalHeader(Format format);
std::string TotalRecord(Format format, const Totals &totals);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_WRITE_RECORDS_H
