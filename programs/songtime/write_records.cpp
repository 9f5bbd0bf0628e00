// Writes records as an aligned table, TSV, CSV (RFC 4180) or JSON lines.
#include "write_records.h"

#include <cinttypes>
#include <cstdio>

#include "path_text.h"

namespace songtime::cli {
namespace {

// Widths that hold the largest values GetSongTime gives: 6:37:40.929,
// 23860929 ms and 2147483647 ticks, and the longest status word.
constexpr const char kTableRow[] = "%11s  %8s  %10s  %-11s  %s\n";
constexpr const char kCsvLineEnd[] = "\r\n";

std::string Printf(const char *format, const char *a, const char *b, const char *c, const char *d,
                   const std::string &e) {
    const int length = std::snprintf(nullptr, 0, format, a, b, c, d, e.c_str());
    std::string out(static_cast<size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, format, a, b, c, d, e.c_str());
    return out;
}

std::string Number(int64_t value) { return std::to_string(value); }

// No milliseconds for a file that did not open: GetSongTime wrote none.
bool HasMs(const Outcome &outcome) { return outcome.status != Status::kOpenFailed; }

}  // namespace

const char *StatusName(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kNoFrames: return "no-frames";
        case Status::kReadError: return "read-error";
        case Status::kOpenFailed: return "open-failed";
        default: return "";
    }
}

std::string FormatDuration(int64_t ms) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buffer;
}

std::string RecordHeader(Format format) {
    switch (format) {
        case Format::kTable: return Printf(kTableRow, "DURATION", "MS", "TICKS", "STATUS", "PATH");
        case Format::kTsv: return "path\tticks\tms\tstatus\n";
        case Format::kCsv: return std::string("path,ticks,ms,status") + kCsvLineEnd;
        case Format::kJson: return "";
    }
    return "";
}

std::string Record(Format format, const std::string &path, const Outcome &outcome) {
    const std::string ticks = Number(outcome.ticks);
    const std::string ms = HasMs(outcome) ? Number(outcome.ms) : "";
    const char *status = StatusName(outcome.status);
    switch (format) {
        case Format::kTable:
            return Printf(kTableRow, HasMs(outcome) ? FormatDuration(outcome.ms).c_str() : "-",
                          HasMs(outcome) ? ms.c_str() : "-", ticks.c_str(), status, EscapeForTerminal(path));
        case Format::kTsv:
            return EscapeTsvField(path) + '\t' + ticks + '\t' + ms + '\t' + status + '\n';
        case Format::kCsv:
            return QuoteCsvField(path) + ',' + ticks + ',' + ms + ',' + status + kCsvLineEnd;
        case Format::kJson: {
            bool lossy = false;
            std::string out = "{\"path\":" + JsonString(path, &lossy);
            if (lossy) out += ",\"path_base64\":\"" + Base64(path) + '"';
            out += ",\"ticks\":" + ticks + ",\"ms\":" + (HasMs(outcome) ? ms : "null") + ",\"status\":\"" + status +
                   "\"}\n";
            return out;
        }
    }
    return "";
}

std::string TableTotalLine(const Totals &totals) {
    std::string summary = Number(totals.files) + (totals.files == 1 ? " file" : " files");
    if (totals.failed > 0) summary += ", " + Number(totals.failed) + " could not be opened";
    return Printf(kTableRow, FormatDuration(totals.ms).c_str(), Number(totals.ms).c_str(),
                  Number(totals.ticks).c_str(), "total", summary);
}

std::string TotalHeader(Format format) {
    switch (format) {
        case Format::kTable: return RecordHeader(format);
        case Format::kTsv: return "files\tticks\tms\n";
        case Format::kCsv: return std::string("files,ticks,ms") + kCsvLineEnd;
        case Format::kJson: return "";
    }
    return "";
}

std::string TotalRecord(Format format, const Totals &totals) {
    const std::string files = Number(totals.files);
    const std::string ticks = Number(totals.ticks);
    const std::string ms = Number(totals.ms);
    switch (format) {
        case Format::kTable: return TableTotalLine(totals);
        case Format::kTsv: return files + '\t' + ticks + '\t' + ms + '\n';
        case Format::kCsv: return files + ',' + ticks + ',' + ms + kCsvLineEnd;
        case Format::kJson: return "{\"files\":" + files + ",\"ticks\":" + ticks + ",\"ms\":" + ms + "}\n";
    }
    return "";
}

}  // namespace songtime::cli
