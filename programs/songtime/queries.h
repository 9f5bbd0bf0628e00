// The queries side by side: how each measures a file or bytes in memory, and which writers lay out its records.
#ifndef SONGTIME_PROGRAMS_QUERIES_H
#define SONGTIME_PROGRAMS_QUERIES_H

#include <cstddef>
#include <string>

#include "outcome.h"
#include "write_records.h"

namespace songtime::cli {

struct QueryWriters {
    Outcome (*measureFile)(const char *path);
    Outcome (*measureBytes)(const void *data, size_t size);
    // The line before the records ("" where the format has none) and one file's records.
    std::string (*recordHeader)(const RecordStyle &style);
    std::string (*record)(const RecordStyle &style, const std::string &path, const Outcome &outcome);
    // The table's closing line under the records.
    std::string (*tableTotalLine)(const RecordStyle &style, const Totals &totals);
    // What --total prints instead of the records.
    std::string (*totalHeader)(const RecordStyle &style);
    std::string (*totalRecord)(const RecordStyle &style, const Totals &totals);
};

const QueryWriters &WritersFor(Query query);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_QUERIES_H
