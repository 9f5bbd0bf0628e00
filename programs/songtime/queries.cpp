// The table of queries: GetSongTime, GetSongInfo and CheckSong with the writers of their records.
#include "queries.h"

#include "check_records.h"
#include "exact_records.h"
#include "measure_one.h"

namespace songtime::cli {
namespace {

// In the order of Query.
constexpr QueryWriters kQueries[] = {
    {MeasureFile, MeasureBytes, RecordHeader, Record, TableTotalLine, TotalHeader, TotalRecord},
    {MeasureFileExact, MeasureBytesExact, ExactRecordHeader, ExactRecord, ExactTableTotalLine, ExactTotalHeader,
     ExactTotalRecord},
    {CheckFile, CheckBytes, CheckRecordHeader, CheckRecord, CheckTableTotalLine, CheckTotalHeader, CheckTotalRecord},
};
static_assert(static_cast<size_t>(Query::kCheck) + 1 == sizeof kQueries / sizeof kQueries[0]);

}  // namespace

const QueryWriters &WritersFor(Query query) { return kQueries[static_cast<size_t>(query)]; }

}  // namespace songtime::cli
