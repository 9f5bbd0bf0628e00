// The records of --check: a verdict per file and a line per finding (table, TSV, CSV), the findings as an array (JSON).
#ifndef SONGTIME_PROGRAMS_CHECK_RECORDS_H
#define SONGTIME_PROGRAMS_CHECK_RECORDS_H

#include <cstdint>
#include <string>

#include "measure_files.h"
#include "options.h"
#include "write_records.h"

namespace songtime::cli {

// What --check counts over a run, for the table's closing line and --total.
struct CheckTotals {
    int64_t files = 0;
    int64_t ok = 0;
    int64_t damaged = 0;
    int64_t noFrames = 0;
    int64_t failed = 0;  // open-failed and read-error
};

// The verdict of a checked file: "ok", "damaged", "no-frames" (no frame, and no damage but
// the junk that makes up the file), "read-error" or "open-failed".
const char *Verdict(const Outcome &outcome);

// The kebab-case name of a SONGTIME_FINDING_* kind ("frame-crc"), or "unknown".
const char *FindingName(uint32_t kind);

// The line before the records ("" for json); a file's records (its verdict
// line, then a line per finding; one JSON object with a "findings" array);
// the table's closing line; and what --check --total prints.
std::string CheckRecordHeader(const RecordStyle &style);
std::string CheckRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome);
std::string CheckTableTotalLine(const CheckTotals &totals);
std::string CheckTotalHeader(const RecordStyle &style);
std::string CheckTotalRecord(const RecordStyle &style, const CheckTotals &totals);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_CHECK_RECORDS_H
