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
std::string ExactRecordHeader(Format format);
std::string ExactRecord(Format format, const std::string &path, const Outcome &outcome);
std::string ExactTableTotalLine(const Totals &totals);

// What --exact --total prints: a header line ("" for json) and the sum record.
std::string ExactTotalHeader(Format format);
std::string ExactTotalRecord(Format format, const Totals &totals);

// The snake_case names of the SONGTIME_FLAG_* bits set in `flags`, as a JSON array.
std::string JsonFlagNames(uint32_t flags);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_EXACT_RECORDS_H
