// Writes the --exact records as an aligned table, TSV, CSV (RFC 4180) or JSON lines.
#include "exact_records.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "path_text.h"
#include "songtime.h"

namespace songtime::cli {
namespace {

// The largest milliseconds one file can report (the field is 32 bits:
// 1193:02:47.295); samples get 12 digits (more than a day at 48 kHz), rates
// 6, statuses the longest word, "open-failed".
constexpr int64_t kLargestMs = UINT32_MAX;
constexpr int kSamplesWidth = 12;
constexpr int kRateWidth = 6;
constexpr int kStatusWidth = 11;
// Each * takes a width argument ahead of its text. The numbers are right-aligned and the status
// left-aligned; the path comes last without a width, so its length cannot disturb the other
// columns.
constexpr const char kTableRow[] = "%*s  %*s  %*s  %*s  %-*s  %s\n";
constexpr const char kCsvLineEnd[] = "\r\n";

std::string Number(uint64_t value) { return std::to_string(value); }

std::string TableRow(const RecordStyle &style, const char *duration, const char *ms, const char *samples,
                     const char *rate, const char *status, const std::string &path) {
    // Rows are written before the real total is known, so the widths come from the largest sum the
    // run could reach. One file allows 4294967295 ms, 10 digits; three allow 12884901885, 11
    // digits. The header, the rows and the total line align only if they are given the same
    // style.files.
    const int64_t sum = style.files * kLargestMs;
    const int durationWidth = static_cast<int>(FormatDuration(sum).size());
    const int msWidth = static_cast<int>(std::to_string(sum).size());
    // The first call writes nothing and returns the length the row needs. The second must pass the
    // same arguments, or the row would be cut or padded with null characters.
    const int length = std::snprintf(nullptr, 0, kTableRow, durationWidth, duration, msWidth, ms, kSamplesWidth,
                                     samples, kRateWidth, rate, kStatusWidth, status, path.c_str());
    std::string out(static_cast<size_t>(length), '\0');
    // The size includes the terminator, which lands on the null character the string already keeps
    // after its last element.
    std::snprintf(out.data(), out.size() + 1, kTableRow, durationWidth, duration, msWidth, ms, kSamplesWidth, samples,
                  kRateWidth, rate, kStatusWidth, status, path.c_str());
    return out;
}

// A file that did not open has no measure at all.
bool HasInfo(const Outcome &outcome) { return outcome.status != Status::kOpenFailed; }

struct FlagName {
    uint32_t bit;
    const char *name;
};
// The order here is the order of the names in the JSON array, whatever the bit values. A set bit
// without an entry is left out of the output.
constexpr FlagName kFlagNames[] = {
    {SONGTIME_FLAG_XING, "xing"},
    {SONGTIME_FLAG_INFO, "info"},
    {SONGTIME_FLAG_VBRI, "vbri"},
    {SONGTIME_FLAG_LAME, "lame"},
    {SONGTIME_FLAG_ID3V2, "id3v2"},
    {SONGTIME_FLAG_ID3V1, "id3v1"},
    {SONGTIME_FLAG_APE, "ape"},
    {SONGTIME_FLAG_LYRICS3, "lyrics3"},
    {SONGTIME_FLAG_ID3V2_TRAILING, "id3v2_trailing"},
    {SONGTIME_FLAG_FREE_FORMAT, "free_format"},
    {SONGTIME_FLAG_FORMAT_CHANGE, "format_change"},
    {SONGTIME_FLAG_CUT_FRAME, "cut_frame"},
    {SONGTIME_FLAG_JUNK, "junk"},
    {SONGTIME_FLAG_READ_ERROR, "read_error"},
};

std::string JsonBitrateMode(uint32_t mode) {
    if (mode == SONGTIME_CBR) return "\"cbr\"";
    if (mode == SONGTIME_VBR) return "\"vbr\"";
    // Any other mode, such as one not determined, is written as a bare null and not as a string.
    return "null";
}

// Every field of the structure, in its order, under snake_case keys; null
// for each when the file did not open.
std::string JsonFields(const Outcome &outcome) {
    const SongInfo &i = outcome.info;
    const bool has = HasInfo(outcome);
    // The value goes in as it stands, so callers must pass finished JSON: a number, a quoted
    // string or an array. The comma in front is right even for the first field, because the path
    // is already in the object.
    const auto field = [has](const char *key, const std::string &value) {
        return std::string(",\"") + key + "\":" + (has ? value : "null");
    };
    return field("samples", Number(i.samples)) + field("ms", Number(i.ms)) +
           field("sample_rate", Number(i.sampleRate)) + field("channels", Number(i.channels)) +
           field("mpeg_version", Number(i.mpegVersion)) + field("layer", Number(i.layer)) +
           field("audio_frames", Number(i.audioFrames)) + field("audio_bytes", Number(i.audioBytes)) +
           field("first_frame_offset", Number(i.firstFrameOffset)) +
           field("encoder_delay", Number(i.encoderDelay)) + field("encoder_padding", Number(i.encoderPadding)) +
           field("bitrate", Number(i.bitrate)) + field("bitrate_mode", JsonBitrateMode(i.bitrateMode)) +
           field("flags", JsonFlagNames(i.flags));
}

}  // namespace

std::string JsonFlagNames(uint32_t flags) {
    std::string out = "[";
    for (const FlagName &flag : kFlagNames) {
        if ((flags & flag.bit) == 0) continue;
        // The opening bracket alone has size 1, so a larger size means a name is already there.
        // Two flags give ["xing","lame"] and none gives [].
        if (out.size() > 1) out += ',';
        out += std::string("\"") + flag.name + '"';
    }
    return out + ']';
}

std::string ExactRecordHeader(const RecordStyle &style) {
    switch (style.format) {
        // Going through TableRow gives the headings the same widths as the rows below them.
        case Format::kTable: return TableRow(style, "DURATION", "MS", "SAMPLES", "RATE", "STATUS", "PATH");
        case Format::kTsv: return "path\tsamples\tms\trate\tstatus\n";
        case Format::kCsv: return std::string("path,samples,ms,rate,status") + kCsvLineEnd;
        case Format::kJson: return "";
    }
    return "";
}

std::string ExactRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome) {
    const bool has = HasInfo(outcome);
    // Without a measure the TSV and CSV columns stay empty, so that a missing value cannot be
    // taken for a measured zero; the table shows "-" instead.
    const std::string samples = has ? Number(outcome.info.samples) : "";
    const std::string ms = has ? Number(outcome.info.ms) : "";
    const std::string rate = has ? Number(outcome.info.sampleRate) : "";
    const char *status = StatusName(outcome.status);
    switch (style.format) {
        case Format::kTable:
            // The temporary strings behind these c_str() pointers live until the whole return
            // expression is done, by which time TableRow has copied their text.
            return TableRow(style, has ? FormatDuration(outcome.info.ms).c_str() : "-", has ? ms.c_str() : "-",
                            has ? samples.c_str() : "-", has ? rate.c_str() : "-", status, EscapeForTerminal(path));
        case Format::kTsv:
            // EscapeForTerminal writes the four TSV characters as EscapeTsvField does.
            return (style.escapeForTerminal ? EscapeForTerminal(path) : EscapeTsvField(path)) + '\t' + samples +
                   '\t' + ms + '\t' + rate + '\t' + status + '\n';
        case Format::kCsv:
            return QuoteCsvField(style.escapeForTerminal ? EscapeForTerminal(path) : path) + ',' + samples + ',' + ms +
                   ',' + rate + ',' + status + kCsvLineEnd;
        case Format::kJson: {
            // JsonString sets the flag when the text cannot stand for the path exactly, so it has
            // to run before the test; the base64 key then carries the original bytes.
            bool lossy = false;
            std::string out = "{\"path\":" + JsonString(path, &lossy);
            if (lossy) out += ",\"path_base64\":\"" + Base64(path) + '"';
            return out + JsonFields(outcome) + ",\"status\":\"" + status + "\"}\n";
        }
    }
    return "";
}

std::string ExactTableTotalLine(const RecordStyle &style, const Totals &totals) {
    // The summary takes the place of the path, as in "3 files, 1 could not be opened". The
    // failures are mentioned only when there are some.
    std::string summary = std::to_string(totals.files) + (totals.files == 1 ? " file" : " files");
    if (totals.failed > 0) summary += ", " + std::to_string(totals.failed) + " could not be opened";
    // Samples and rate are left blank, as the totals used here hold only durations and counts.
    return TableRow(style, FormatDuration(totals.ms).c_str(), std::to_string(totals.ms).c_str(), "", "", "total",
                    summary);
}

std::string ExactTotalHeader(const RecordStyle &style) {
    switch (style.format) {
        // In a table the total is an ordinary row, so it takes the same headings as the file
        // records.
        case Format::kTable: return ExactRecordHeader(style);
        case Format::kTsv: return "files\tms\n";
        case Format::kCsv: return std::string("files,ms") + kCsvLineEnd;
        case Format::kJson: return "";
    }
    return "";
}

std::string ExactTotalRecord(const RecordStyle &style, const Totals &totals) {
    const std::string files = std::to_string(totals.files);
    const std::string ms = std::to_string(totals.ms);
    switch (style.format) {
        // The table is the only format here that also tells how many files failed; the others give
        // the file count and the milliseconds.
        case Format::kTable: return ExactTableTotalLine(style, totals);
        case Format::kTsv: return files + '\t' + ms + '\n';
        case Format::kCsv: return files + ',' + ms + kCsvLineEnd;
        case Format::kJson: return "{\"files\":" + files + ",\"ms\":" + ms + "}\n";
    }
    return "";
}

}  // namespace songtime::cli
