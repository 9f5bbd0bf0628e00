// The table of queries: GetSongTime, GetSongInfo, CheckSong and the repair with the writers of their records.
#include "queries.h"

#include "check_records.h"
#include "exact_records.h"
#include "measure_one.h"
#include "repair_files.h"

namespace songtime::cli {
namespace {

// In the order of Query.
constexpr QueryWriters kQueries[] = {
    {MeasureFile, MeasureBytes, RecordHeader, Record, TableTotalLine, TotalHeader, TotalRecord},
    {MeasureFileExact, MeasureBytesExact, ExactRecordHeader, ExactRecord, ExactTableTotalLine, ExactTotalHeader,
     ExactTotalRecord},
    {CheckFile, CheckBytes, CheckRecordHeader, CheckRecord, CheckTableTotalLine, CheckTotalHeader, CheckTotalRecord},
    {RepairFile, RepairBytes, RepairRecordHeader, RepairRecord, RepairTableTotalLine, RepairTotalHeader,
     RepairTotalRecord},
};
static_assert(static_cast<size_t>(Query::kRepair) + 1 == sizeof kQueries / sizeof kQueries[0]);

}  // namespace

const QueryWriters &WritersFor(Query query) { return kQueries[static_cast<size_t>(query)]; }

}  // namespace songtime::cli
