// The records of --check: a verdict per file and a line per finding (table, TSV, CSV), the findings as an array (JSON).
#ifndef SONGTIME_PROGRAMS_CHECK_RECORDS_H
#define SONGTIME_PROGRAMS_CHECK_RECORDS_H

#include <string>

#include "options.h"
#include "outcome.h"
#include "write_records.h"

namespace songtime::cli {

// The line before the records ("" for json, lines and the table); a file's
// records (its verdict line, then a line per finding; one JSON object with a
// "findings" array; for lines, "PATH: KINDS" when it is damaged, "PATH:
// VERDICT" when it is not ok, nothing when it is), with the exact measure's
// fields when style.exactFields is set; the table's closing line; and what
// --check --total prints.
std::string CheckRecordHeader(const RecordStyle &style);
std::string CheckRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome);
std::string CheckTableTotalLine(const RecordStyle &style, const Totals &totals);
std::string CheckTotalHeader(const RecordStyle &style);
std::string CheckTotalRecord(const RecordStyle &style, const Totals &totals);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_CHECK_RECORDS_H
