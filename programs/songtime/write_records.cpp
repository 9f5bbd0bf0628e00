// Writes records as an aligned table, TSV, CSV (RFC 4180) or JSON lines.
#include "write_records.h"

#include <cinttypes>
#include <cstdio>

#include "path_text.h"
#include "songtime.h"

namespace songtime::cli {
namespace {

// The largest values one file gives: GetSongTime clamps at 2147483647
// ticks, which are 23860929 ms (6:37:40.929).
constexpr int64_t kLargestTicks = 2147483647;
constexpr int64_t kLargestMs = kLargestTicks / 90;
// Wide enough for the longest status word, "open-failed".
constexpr int kStatusWidth = 11;
// Each `*` takes its column width from an int argument placed before the string. The first three
// columns are right-aligned and the status is left-aligned. The path comes last with no width, so
// a long one shifts nothing and a short one leaves no trailing spaces.
constexpr const char kTableRow[] = "%*s  %*s  %*s  %-*s  %s\n";
constexpr const char kCsvLineEnd[] = "\r\n";

// The header, the records and the total line all pass through here, which is what keeps their
// columns aligned. The widths are minimums: a longer value pushes its row out of line but is not
// cut.
std::string TableRow(const RecordStyle &style, const char *duration, const char *ms, const char *ticks,
                     const char *status, const std::string &path) {
    // With a null buffer and size 0, snprintf only reports the length. The call that writes must
    // get the same arguments, or the string would have the wrong size.
    const int length = std::snprintf(nullptr, 0, kTableRow, style.durationWidth, duration, style.msWidth, ms,
                                     style.ticksWidth, ticks, kStatusWidth, status, path.c_str());
    std::string out(static_cast<size_t>(length), '\0');
    // The extra byte is for snprintf's terminator, which lands on the string's own. Passing only
    // size() would lose the final newline.
    std::snprintf(out.data(), out.size() + 1, kTableRow, style.durationWidth, duration, style.msWidth, ms,
                  style.ticksWidth, ticks, kStatusWidth, status, path.c_str());
    return out;
}

int Width(const std::string &text) { return static_cast<int>(text.size()); }

std::string Number(int64_t value) { return std::to_string(value); }

// No milliseconds for a file that did not open: GetSongTime wrote none.
bool HasMs(const Outcome &outcome) { return outcome.measured; }

// ok or clamped: a file the lines format says nothing about.
bool MeasuredInFull(const Outcome &outcome) {
    return outcome.status == Status::kOk || outcome.status == Status::kClamped;
}

// Counts of files in the largest run the table's columns are sized for.
constexpr uint64_t kLargestFileCount = uint64_t{1} << 32;

}  // namespace

std::string TsvPath(const RecordStyle &style, const std::string &path) {
    // EscapeForTerminal writes the four TSV characters as EscapeTsvField does.
    return style.escapeForTerminal ? EscapeForTerminal(path) : EscapeTsvField(path);
}

std::string CsvPath(const RecordStyle &style, const std::string &path) {
    // Quoting comes last, so it sees the text as it will be printed, escapes included.
    return QuoteCsvField(style.escapeForTerminal ? EscapeForTerminal(path) : path);
}

std::string LinesRecord(const RecordStyle &style, const std::string &path, const std::string &what) {
    if (what.empty()) return "";
    return TsvPath(style, path) + ": " + what + '\n';
}

const char *LineEnd(const RecordStyle &style) { return style.format == Format::kCsv ? kCsvLineEnd : "\n"; }

// The object is left open: the caller appends its other members and the closing brace, as Record
// does.
std::string JsonPathMembers(const std::string &path) {
    bool lossy = false;
    std::string out = "{\"path\":" + JsonString(path, &lossy);
    if (lossy) out += ",\"path_base64\":\"" + Base64(path) + '"';
    return out;
}

void AddToTotals(const Outcome &outcome, Query query, Totals *totals) {
    // Such an outcome enters no count, not even checked or repairFiles.
    if (outcome.status == Status::kProblem) return;
    if (outcome.status == Status::kOpenFailed) ++totals->openFailed;
    if (outcome.status == Status::kReadError) ++totals->readError;
    // Tested apart from the status: a read error that still gave values counts both in readError
    // and in files.
    if (outcome.measured) {
        ++totals->files;
        totals->ticks += outcome.ticks;
        // Summed from each file's whole milliseconds, so the result can differ from the summed
        // ticks divided by 90.
        totals->ms += outcome.ms;
    }
    if (query == Query::kRepair) {
        ++totals->repairFiles;
        const bool written = outcome.write.outcome != SONGTIME_FILE_REFUSED && outcome.write.outcome != SONGTIME_FILE_FAILED;
        // One failed step is enough, and returning here keeps removedBytes free of bytes from
        // files whose repair did not go through.
        if (outcome.status != Status::kOk || !written || outcome.repair.outcome == SONGTIME_REPAIR_FAILED) {
            ++totals->repairFailed;
            return;
        }
        totals->removedBytes += static_cast<int64_t>(outcome.repair.removedBytes);
        switch (outcome.repair.outcome) {
            case SONGTIME_REPAIR_REPAIRED: ++totals->repaired; break;
            case SONGTIME_REPAIR_NOTHING_TO_REPAIR: ++totals->nothingToRepair; break;
            case SONGTIME_REPAIR_PARTIAL: ++totals->partial; break;
            // An outcome not listed above counts as failed, so the four repair counts still add up
            // to repairFiles.
            default: ++totals->repairFailed; break;
        }
        return;
    }
    if (query != Query::kCheck) return;
    ++totals->checked;
    // These have no verdict to count. Of 5 checked files with 1 that did not open, ok, damaged and
    // noFrames add up to 4.
    if (outcome.status == Status::kOpenFailed || outcome.status == Status::kReadError) return;
    switch (outcome.check.verdict) {
        case SONGTIME_VERDICT_OK: ++totals->ok; break;
        case SONGTIME_VERDICT_NO_FRAMES: ++totals->noFrames; break;
        default: ++totals->damaged; break;
    }
}

RecordStyle RecordStyle::ForFiles(Format format, bool escapeForTerminal, size_t files) {
    RecordStyle style;
    style.format = format;
    style.escapeForTerminal = escapeForTerminal;
    // Far beyond any collection, and still far from overflowing the sums.
    // Compared as 64-bit counts: a 32-bit size_t holds no 1 << 32.
    const uint64_t wide = files;
    // No files are treated as one, so the columns still fit a record. At the cap of 2^32 files the
    // largest tick sum is 2^63 - 2^32, which fits in int64_t.
    const int64_t count = static_cast<int64_t>(wide < 1 ? 1 : (wide > kLargestFileCount ? kLargestFileCount : wide));
    // For one file the widest duration is 6:37:40.929, 11 characters; for 1000 files it is
    // 6628:02:09.000, 14 characters.
    style.durationWidth = Width(FormatDuration(count * kLargestMs));
    style.msWidth = Width(Number(count * kLargestMs));
    style.ticksWidth = Width(Number(count * kLargestTicks));
    style.files = count;
    return style;
}

const char *StatusName(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kClamped: return "clamped";
        case Status::kNoFrames: return "no-frames";
        case Status::kReadError: return "read-error";
        case Status::kOpenFailed: return "open-failed";
        default: return "";
    }
}

std::string FormatDuration(int64_t ms) {
    char buffer[48];
    // Each unit is divided out of the whole and then reduced, except the hours. 23860929 ms gives
    // 6 hours, 397 % 60 = 37 minutes, 23860 % 60 = 40 seconds and 929 ms.
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buffer;
}

std::string RecordHeader(const RecordStyle &style) {
    switch (style.format) {
        case Format::kTable: return TableRow(style, "DURATION", "MS", "TICKS", "STATUS", "PATH");
        case Format::kTsv: return "path\tticks\tms\tstatus\n";
        case Format::kCsv: return std::string("path,ticks,ms,status") + kCsvLineEnd;
        case Format::kJson:
        case Format::kLines: return "";
    }
    return "";
}

std::string Record(const RecordStyle &style, const std::string &path, const Outcome &outcome) {
    const std::string ticks = Number(outcome.ticks);
    const std::string ms = HasMs(outcome) ? Number(outcome.ms) : "";
    const char *status = StatusName(outcome.status);
    switch (style.format) {
        case Format::kTable:
            // The temporary duration string lives until the whole call ends, so its c_str() stays
            // valid inside TableRow.
            return TableRow(style, HasMs(outcome) ? FormatDuration(outcome.ms).c_str() : "-",
                            HasMs(outcome) ? ms.c_str() : "-", ticks.c_str(), status, EscapeForTerminal(path));
        // Without milliseconds the field is empty but its tabs remain, so the status is still the
        // fourth column.
        case Format::kTsv: return TsvPath(style, path) + '\t' + ticks + '\t' + ms + '\t' + status + '\n';
        case Format::kCsv:
            return CsvPath(style, path) + ',' + ticks + ',' + ms + ',' + status + kCsvLineEnd;
        case Format::kJson:
            // JSON needs a value here, so missing milliseconds become null rather than an empty
            // text.
            return JsonPathMembers(path) + ",\"ticks\":" + ticks + ",\"ms\":" + (HasMs(outcome) ? ms : "null") +
                   ",\"status\":\"" + status + "\"}\n";
        // An empty text makes LinesRecord return no line at all, so only files with something to
        // report appear.
        case Format::kLines: return LinesRecord(style, path, MeasuredInFull(outcome) ? "" : status);
    }
    return "";
}

std::string TableTotalLine(const RecordStyle &style, const Totals &totals) {
    std::string summary = Number(totals.files) + (totals.files == 1 ? " file" : " files");
    if (totals.openFailed > 0) summary += ", " + Number(totals.openFailed) + " could not be opened";
    if (totals.readError > 0) summary += ", " + Number(totals.readError) + " could not be read";
    // The summary stands in the path column and "total" in the status column. Failed files are
    // named in the summary because the file count leaves out those without measured values.
    return TableRow(style, FormatDuration(totals.ms).c_str(), Number(totals.ms).c_str(), Number(totals.ticks).c_str(),
                    "total", summary);
}

std::string TotalHeader(const RecordStyle &style) {
    switch (style.format) {
        case Format::kTable: return RecordHeader(style);
        case Format::kTsv: return "files\tticks\tms\n";
        case Format::kCsv: return std::string("files,ticks,ms") + kCsvLineEnd;
        case Format::kJson:
        case Format::kLines: return "";
    }
    return "";
}

std::string TotalRecord(const RecordStyle &style, const Totals &totals) {
    const std::string files = Number(totals.files);
    const std::string ticks = Number(totals.ticks);
    const std::string ms = Number(totals.ms);
    switch (style.format) {
        case Format::kTable:
        // The lines format prints its total as a table row too, though TotalHeader gives it no
        // header.
        case Format::kLines: return TableTotalLine(style, totals);
        case Format::kTsv: return files + '\t' + ticks + '\t' + ms + '\n';
        case Format::kCsv: return files + ',' + ticks + ',' + ms + kCsvLineEnd;
        case Format::kJson: return "{\"files\":" + files + ",\"ticks\":" + ticks + ",\"ms\":" + ms + "}\n";
    }
    return "";
}

}  // namespace songtime::cli
