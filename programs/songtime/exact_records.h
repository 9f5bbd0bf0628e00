// The records of --exact: samples, milliseconds, rate and status per file, every SongInfo field in JSON.
#ifndef SONGTIME_PROGRAMS_EXACT_RECORDS_H
#define SONGTIME_PROGRAMS_EXACT_RECORDS_H

#include <string>

#include "measure_files.h"
#include "options.h"
#include "write_records.h"

namespace songtime::cli {

// The line before the records ("" for json), one record (for ok, no-frames,
// read-error and open-failed outcomes), and the table's closing total line,
// which sums the exact milliseconds. Each ends with the format's line ending.
// Paths are written as the style says, as in the other records; the table's
// duration and ms columns hold the sum of style.files files of the longest
// duration the structure can hold.
std::string ExactRecordHeader(const RecordStyle &style);
std::string ExactRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome);
std::string ExactTableTotalLine(const RecordStyle &style, const Totals &totals);

// What --exact --total prints: a header line ("" for json) and the sum record.
std::string ExactTotalHeader(const RecordStyle &style);
std::string ExactTotalRecord(const RecordStyle &style, const Totals &totals);

// The snake_case names of the SONGTIME_FLAG_* bits set in `flags`, as a JSON array.
std::string JsonFlagNames(uint32_t flags);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_EXACT_RECORDS_H
