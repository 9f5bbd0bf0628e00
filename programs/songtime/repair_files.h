// --repair: where each repaired file goes, the repair of one file, and its records in every format.
#ifndef SONGTIME_PROGRAMS_REPAIR_FILES_H
#define SONGTIME_PROGRAMS_REPAIR_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "options.h"
#include "outcome.h"
#include "write_records.h"

namespace songtime::cli {

// What every file of a --repair run shares: set once, before the workers start.
struct RepairSettings {
    enum class Place { kNowhere, kFile, kDirectory, kInPlace };
    Place place = Place::kNowhere;  // kNowhere: --dry-run alone (the plan, no destination checked)
    std::string output;             // kFile
    std::string outputDir;          // kDirectory
    std::string backupSuffix;       // with SONGTIME_FILE_BACKUP; "" for the library's "~"
    uint32_t fileOptions = 0;       // SONGTIME_FILE_*
    uint32_t repairOptions = 0;     // SONGTIME_REPAIR_*
    bool dryRun = false;
};
RepairSettings RepairSettingsFrom(const Options &options);
void SetRepairSettings(const RepairSettings &settings);

// Where --output-dir DIR puts the repair of `path`: DIR/PATH, with a leading
// "/" and every "." and ".." part of PATH dropped.
std::string OutputPathIn(const std::string &directory, const std::string &path);

// The repair of one file (RepairSongToFile; RepairSong with no writer for a
// plain dry run). Missing directories under --output-dir are made once the
// repair has something to write.
Outcome RepairFile(const char *path);
// Standard input is not repaired (a usage error before the run): a failure.
Outcome RepairBytes(const void *data, size_t size);

// What went wrong with a file's repair, for standard error ("" when nothing did).
std::string RepairProblem(const Outcome &outcome);

std::string RepairRecordHeader(const RecordStyle &style);
std::string RepairRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome);
std::string RepairTableTotalLine(const RecordStyle &style, const Totals &totals);
std::string RepairTotalHeader(const RecordStyle &style);
std::string RepairTotalRecord(const RecordStyle &style, const Totals &totals);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_REPAIR_FILES_H
