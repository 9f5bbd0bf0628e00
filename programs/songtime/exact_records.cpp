// Writes the --exact records as an aligned table, TSV, CSV (RFC 4180) or JSON lines.
#include "exact_records.h"

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "names.h"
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
// Each "*" takes its width from the argument just before the value, so a caller passes width and
// text in pairs, in this order. The first four columns are right-aligned and the status is
// left-aligned; the path comes last without a width, so a long one shifts nothing after it.
constexpr const char kTableRow[] = "%*s  %*s  %*s  %*s  %-*s  %s\n";

std::string Number(uint64_t value) { return std::to_string(value); }

// Header, records and total line all come through here and line up because the widths depend on
// style.files alone, never on the row's own values. For one file the sum is 4294967295, so the ms
// column is 10 wide. Widths are minimums: a longer text is printed whole and pushes the rest of
// its row to the right.
std::string TableRow(const RecordStyle &style, const char *duration, const char *ms, const char *samples,
                     const char *rate, const char *status, const std::string &path) {
    // The product fits in 64 signed bits for up to 2^31 files.
    const int64_t sum = style.files * kLargestMs;
    const int durationWidth = static_cast<int>(FormatDuration(sum).size());
    const int msWidth = static_cast<int>(std::to_string(sum).size());
    // With a null buffer and size 0, snprintf writes nothing and returns the length the row needs,
    // so a path of any length fits.
    const int length = std::snprintf(nullptr, 0, kTableRow, durationWidth, duration, msWidth, ms, kSamplesWidth,
                                     samples, kRateWidth, rate, kStatusWidth, status, path.c_str());
    std::string out(static_cast<size_t>(length), '\0');
    // The extra byte is for the terminator, which lands on the string's own. Passing only
    // out.size() would cut off the final newline.
    std::snprintf(out.data(), out.size() + 1, kTableRow, durationWidth, duration, msWidth, ms, kSamplesWidth, samples,
                  kRateWidth, rate, kStatusWidth, status, path.c_str());
    return out;
}

// The facts of the first audio frame (rate, channels, version, layer,
// bitrate, where it starts) exist only where there is one.
bool HasAudio(const Outcome &outcome) { return outcome.measured && outcome.info.sampleRate != 0; }

// The quotes belong to the returned text because the caller pastes it in as a raw JSON value; a
// mode other than these two becomes a bare null.
std::string JsonBitrateMode(uint32_t mode) {
    if (mode == SONGTIME_CBR) return "\"cbr\"";
    if (mode == SONGTIME_VBR) return "\"vbr\"";
    return "null";
}

std::string JsonFlagNames(uint32_t flags) {
    std::string out = "[";
    for (const std::string &name : FlagNames(flags)) {
        // A size of 1 means only the bracket is there, so the first name gets no comma. No names
        // give [], and two names a and b give ["a","b"]. Names are not escaped here.
        if (out.size() > 1) out += ',';
        out += '"' + name + '"';
    }
    return out + ']';
}

}  // namespace

std::string SecondsText(const Outcome &outcome) {
    const SongInfo &i = outcome.info;
    // The flag is tested first, since one rate cannot convert samples counted at several. The zero
    // test keeps 0 / 0, a NaN that JSON cannot hold, out of the output. For example, 66150 samples
    // at 44100 give 1.5.
    const double seconds = (i.flags & SONGTIME_FLAG_FORMAT_CHANGE) != 0 ? i.ms / 1000.0
                           : i.sampleRate == 0                         ? 0.0
                                                                       : static_cast<double>(i.samples) / i.sampleRate;
    // The shortest text that reads back as the same double.
    char buffer[32];
    // to_chars ignores the locale, so the decimal mark is a point and cannot split a CSV field. It
    // writes no terminator, hence the string built from the end pointer; 32 bytes are enough for
    // the shortest form of any double.
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, written.ptr);
}

// Every field of the structure, in its order, under snake_case keys; null
// for each when the file was not measured, and for the first frame's facts
// when it holds no audio frame.
std::string JsonExactMembers(const Outcome &outcome) {
    const SongInfo &i = outcome.info;
    const bool measured = outcome.measured;
    const bool audio = HasAudio(outcome);
    // The value is built even when `has` is false, so each expression passed in must also work on
    // an outcome that was not measured.
    const auto field = [](const char *key, bool has, const std::string &value) {
        return std::string(",\"") + key + "\":" + (has ? value : "null");
    };
    return field("samples", measured, Number(i.samples)) + field("seconds", measured, SecondsText(outcome)) +
           field("ms", measured, Number(i.ms)) + field("sample_rate", audio, Number(i.sampleRate)) +
           field("channels", audio, Number(i.channels)) + field("mpeg_version", audio, Number(i.mpegVersion)) +
           field("layer", audio, Number(i.layer)) + field("audio_frames", measured, Number(i.audioFrames)) +
           field("audio_bytes", measured, Number(i.audioBytes)) +
           field("first_frame_offset", audio, Number(i.firstFrameOffset)) +
           field("encoder_delay", measured, Number(i.encoderDelay)) +
           field("encoder_padding", measured, Number(i.encoderPadding)) +
           field("bitrate", audio, Number(i.bitrate)) + field("bitrate_mode", audio, JsonBitrateMode(i.bitrateMode)) +
           field("flags", measured, JsonFlagNames(i.flags));
}

// The names must stay in the order of the list in ExactColumns.
std::string ExactColumnsHeader(const RecordStyle &style) {
    return style.format == Format::kCsv ? ",samples,ms,rate,status,seconds,errno" : "\tsamples\tms\trate\tstatus\tseconds\terrno";
}

std::string ExactColumns(const RecordStyle &style, const Outcome &outcome) {
    const char separator = style.format == Format::kCsv ? ',' : '\t';
    const bool measured = outcome.measured;
    std::string out;
    // Missing values stay as empty fields, so every row has the same number of columns. A CSV row
    // for an unmeasured file with status open-failed and error 2 gets ",,,,open-failed,,2".
    for (const std::string &field :
         {measured ? Number(outcome.info.samples) : "", measured ? Number(outcome.info.ms) : "",
          HasAudio(outcome) ? Number(outcome.info.sampleRate) : "", std::string(StatusName(outcome.status)),
          measured ? SecondsText(outcome) : "", std::to_string(outcome.errorNumber)})
        out += separator + field;
    return out;
}

std::string ExactRecordHeader(const RecordStyle &style) {
    // There is no default case, so a compiler that checks switches over enums can point out a
    // format added later.
    switch (style.format) {
        case Format::kTable: return TableRow(style, "DURATION", "MS", "SAMPLES", "RATE", "STATUS", "PATH");
        case Format::kTsv:
        case Format::kCsv: return std::string("path") + ExactColumnsHeader(style) + LineEnd(style);
        case Format::kJson:
        case Format::kLines: return "";
    }
    return "";
}

std::string ExactRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome) {
    const bool measured = outcome.measured;
    const char *status = StatusName(outcome.status);
    switch (style.format) {
        case Format::kTable:
            // The c_str() pointers refer to temporaries that live until the end of this full
            // expression. Moving them into const char * variables beforehand would leave them
            // dangling.
            return TableRow(style, measured ? FormatDuration(outcome.info.ms).c_str() : "-",
                            measured ? Number(outcome.info.ms).c_str() : "-",
                            measured ? Number(outcome.info.samples).c_str() : "-",
                            HasAudio(outcome) ? Number(outcome.info.sampleRate).c_str() : "-", status,
                            EscapeForTerminal(path));
        case Format::kTsv: return TsvPath(style, path) + ExactColumns(style, outcome) + LineEnd(style);
        case Format::kCsv: return CsvPath(style, path) + ExactColumns(style, outcome) + LineEnd(style);
        case Format::kJson:
            return JsonPathMembers(path) + JsonExactMembers(outcome) + ",\"status\":\"" + status +
                   "\",\"errno\":" + std::to_string(outcome.errorNumber) + "}\n";
        case Format::kLines: return LinesRecord(style, path, outcome.status == Status::kOk ? "" : status);
    }
    return "";
}

// The word "total" takes the status column and the summary the path column. Samples stay blank
// because counts at different rates do not add up to a time.
std::string ExactTableTotalLine(const RecordStyle &style, const Totals &totals) {
    std::string summary = std::to_string(totals.files) + (totals.files == 1 ? " file" : " files");
    if (totals.openFailed > 0) summary += ", " + std::to_string(totals.openFailed) + " could not be opened";
    if (totals.readError > 0) summary += ", " + std::to_string(totals.readError) + " could not be read";
    return TableRow(style, FormatDuration(totals.ms).c_str(), std::to_string(totals.ms).c_str(), "", "", "total",
                    summary);
}

std::string ExactTotalHeader(const RecordStyle &style) {
    switch (style.format) {
        // With --total no records follow, so the table is just this heading and the closing line.
        case Format::kTable: return ExactRecordHeader(style);
        case Format::kTsv: return "files\tms\n";
        case Format::kCsv: return std::string("files,ms") + LineEnd(style);
        case Format::kJson:
        case Format::kLines: return "";
    }
    return "";
}

std::string ExactTotalRecord(const RecordStyle &style, const Totals &totals) {
    const std::string files = std::to_string(totals.files);
    const std::string ms = std::to_string(totals.ms);
    switch (style.format) {
        case Format::kTable:
        case Format::kLines: return ExactTableTotalLine(style, totals);
        case Format::kTsv: return files + '\t' + ms + '\n';
        case Format::kCsv: return files + ',' + ms + LineEnd(style);
        case Format::kJson: return "{\"files\":" + files + ",\"ms\":" + ms + "}\n";
    }
    return "";
}

}  // namespace songtime::cli
