// The records of --exact: samples, milliseconds, rate and status per file, every SongInfo field in JSON.
#ifndef SONGTIME_PROGRAMS_EXACT_RECORDS_H
#define SONGTIME_PROGRAMS_EXACT_RECORDS_H

#include <string>

#include "options.h"
#include "outcome.h"
#include "write_records.h"

namespace songtime::cli {

// The line before the records ("" for json), one record (for every status),
// and the table's closing total line, which sums the exact milliseconds. Each
// ends with the format's line ending. Paths are written as the style says, as
// in the other records; the table's duration and ms columns hold the sum of
// style.files files of the longest duration the structure can hold.
std::string ExactRecordHeader(const RecordStyle &style);
std::string ExactRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome);
std::string ExactTableTotalLine(const RecordStyle &style, const Totals &totals);

// What --exact --total prints: a header line ("" for json) and the sum record.
std::string ExactTotalHeader(const RecordStyle &style);
std::string ExactTotalRecord(const RecordStyle &style, const Totals &totals);

// The exact measure's fields after the path, as the check's records carry
// them with --exact: the TSV or CSV columns (each field led by the
// separator) with their header, and the JSON members from "samples" to
// "flags" (each led by a comma).
std::string ExactColumnsHeader(const RecordStyle &style);
std::string ExactColumns(const RecordStyle &style, const Outcome &outcome);
std::string JsonExactMembers(const Outcome &outcome);

// The duration in seconds, as JSON and TSV write it: samples / sample rate,
// or the milliseconds / 1000 when the rate changes mid-stream.
std::string SecondsText(const Outcome &outcome);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_EXACT_RECORDS_H
