// Writes the --check records: verdict and finding lines, one JSON object per file, or a line naming a file's damage.
#include "check_records.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "exact_records.h"
#include "names.h"
#include "path_text.h"
#include "songtime.h"

namespace songtime::cli {
namespace {

// The longest verdict, "open-failed", and the longest kinds, "info-frame-in-stream" and "zeros-between-frames".
constexpr int kVerdictWidth = 11;
// Both widths are minimums for padding: a longer name is not cut, it only pushes the rest of its
// line to the right.
constexpr int kKindWidth = 20;

std::string Number(uint64_t value) { return std::to_string(value); }

// The kinds listed here are shown in hexadecimal in the table, and through HasValues they also get
// recorded and found values in the other formats.
bool IsCrc(uint32_t kind) {
    return kind == SONGTIME_FINDING_FRAME_CRC || kind == SONGTIME_FINDING_TAG_CRC || kind == SONGTIME_FINDING_MUSIC_CRC;
}

// For people, CRCs in hexadecimal as they are usually shown; counts and lengths in decimal.
std::string TableValue(uint32_t kind, uint32_t value) {
    // Four digits are a minimum, so 31 prints as "001f" for a CRC kind and as "31" for a count. A
    // full 32-bit value takes eight digits and still fits the buffer.
    if (!IsCrc(kind)) return Number(value);
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(value));
    return buffer;
}

// What the file records against what its bytes give, where the kind has both.
bool HasValues(const SongFinding &f) {
    // The table, TSV, CSV and JSON writers all ask this function. For a kind that is not listed,
    // the table and JSON leave the two values out, while TSV and CSV keep their cells empty.
    return IsCrc(f.kind) || f.kind == SONGTIME_FINDING_FRAME_COUNT || f.kind == SONGTIME_FINDING_BYTE_COUNT ||
           f.kind == SONGTIME_FINDING_CUT_FRAME || f.kind == SONGTIME_FINDING_LOST_SYNC ||
           f.kind == SONGTIME_FINDING_ID3V2_PAST_END;
}

std::string TableFinding(const SongFinding &f) {
    char buffer[160];
    // With a kind of 20 characters and the largest offset, byte count and frame, this text is 101
    // characters long, so the buffer has room to spare. A much longer kind name would be cut by
    // snprintf.
    std::snprintf(buffer, sizeof buffer, "    %-6s %-*s at %llu, %llu bytes, frame %u", f.damage ? "damage" : "note",
                  kKindWidth, FindingName(f.kind).c_str(), static_cast<unsigned long long>(f.offset),
                  static_cast<unsigned long long>(f.bytes), static_cast<unsigned>(f.frame));
    std::string out = buffer;
    if (HasValues(f))
        out += ": recorded " + TableValue(f.kind, f.expected) + ", found " + TableValue(f.kind, f.found);
    return out + '\n';
}

// The exact measure under the verdict line, for --check --exact.
std::string TableMeasure(const Outcome &outcome) {
    // A file that was not measured gets no measure line, rather than one full of zeros.
    if (!outcome.measured) return "";
    std::string out = "    measure " + FormatDuration(outcome.info.ms) + ", " + Number(outcome.info.ms) + " ms, " +
                      Number(outcome.info.samples) + " samples";
    if (outcome.info.sampleRate != 0) out += " at " + Number(outcome.info.sampleRate) + " Hz";
    return out + '\n';
}

// The kinds of damage found, each once, in the order they first appear: "cut-frame, frame-count".
std::string DamageKinds(const std::vector<SongFinding> &findings) {
    std::vector<uint32_t> seen;
    std::string out;
    for (const SongFinding &f : findings) {
        // Notes are skipped, and a kind already seen is not repeated: cut-frame, frame-count,
        // cut-frame gives "cut-frame, frame-count". The linear search is cheap because the list
        // holds distinct kinds only.
        if (!f.damage || std::find(seen.begin(), seen.end(), f.kind) != seen.end()) continue;
        seen.push_back(f.kind);
        out += (out.empty() ? "" : ", ") + FindingName(f.kind);
    }
    return out;
}

// What the lines format says of a file: nothing when it is ok, its kinds of
// damage when it is damaged, else the verdict (no-frames, read-error, open-failed).
std::string LinesWhat(const std::string &verdict, const Outcome &outcome) {
    // These comparisons depend on the exact text VerdictName returns, so a verdict renamed there
    // must be renamed here. One that matches neither test is printed as it is.
    if (verdict == "ok") return "";
    if (verdict == "damaged") return DamageKinds(outcome.findings);
    return verdict;
}

// CRCs stay decimal numbers here, unlike in the table. For a kind without values, recorded and
// found are absent, not null.
std::string JsonFinding(const SongFinding &f) {
    std::string out = "{\"kind\":\"" + FindingName(f.kind) + "\",\"damage\":" + (f.damage ? "true" : "false") +
                      ",\"offset\":" + Number(f.offset) + ",\"bytes\":" + Number(f.bytes) +
                      ",\"frame\":" + Number(f.frame);
    if (HasValues(f)) out += ",\"recorded\":" + Number(f.expected) + ",\"found\":" + Number(f.found);
    return out + '}';
}

}  // namespace

// The column order must match the cells CheckRecord writes. The formats other than TSV and CSV
// have no header and get an empty string.
std::string CheckRecordHeader(const RecordStyle &style) {
    if (style.format != Format::kTsv && style.format != Format::kCsv) return "";
    const char *columns = style.format == Format::kTsv
                              ? "path\tverdict\tfinding\tdamage\toffset\tbytes\tframe\trecorded\tfound"
                              : "path,verdict,finding,damage,offset,bytes,frame,recorded,found";
    return columns + (style.exactFields ? ExactColumnsHeader(style) : "") + LineEnd(style);
}

// Builds everything one file contributes in the chosen style: a verdict line with its findings
// beneath, separated rows, one JSON object, or the lines format's record.
std::string CheckRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome) {
    const std::string verdict = VerdictName(outcome);
    switch (style.format) {
        case Format::kTable: {
            char buffer[40];
            // Only the padded verdict goes through the fixed buffer. The path is appended to the
            // string afterwards, so its length is not limited.
            std::snprintf(buffer, sizeof buffer, "%-*s  ", kVerdictWidth, verdict.c_str());
            std::string out = buffer + EscapeForTerminal(path) + '\n';
            if (style.exactFields) out += TableMeasure(outcome);
            for (const SongFinding &f : outcome.findings) out += TableFinding(f);
            return out;
        }
        case Format::kTsv:
        case Format::kCsv: {
            const char separator = style.format == Format::kTsv ? '\t' : ',';
            const std::string lead =
                (style.format == Format::kTsv ? TsvPath(style, path) : CsvPath(style, path)) + separator + verdict;
            // Each line ends with the file's exact measure, as each starts with its path and verdict.
            const std::string tail = (style.exactFields ? ExactColumns(style, outcome) : "") + LineEnd(style);
            // The verdict row comes first even when there are findings, so a file with two
            // findings gives three rows. The seven separators leave the columns from finding to
            // found empty, which keeps the exact columns in their place.
            std::string out = lead + std::string(7, separator) + tail;
            for (const SongFinding &f : outcome.findings) {
                // Each finding row also has seven separators after the verdict. Values that do not
                // apply become empty cells, so the columns do not shift.
                out += lead + separator + FindingName(f.kind) + separator + (f.damage ? "damage" : "note") +
                       separator + Number(f.offset) + separator + Number(f.bytes) + separator + Number(f.frame) +
                       separator + (HasValues(f) ? Number(f.expected) : "") + separator +
                       (HasValues(f) ? Number(f.found) : "") + tail;
            }
            return out;
        }
        case Format::kJson: {
            const bool checked = outcome.measured;
            // An unmeasured file gets null for its counts and lengths, so a reader can tell it
            // from a measured file where they are 0.
            const auto count = [checked](uint64_t value) { return checked ? Number(value) : std::string("null"); };
            // The object's opening brace has to come from JsonPathMembers, since only the closing
            // one is added below.
            std::string out = JsonPathMembers(path) + ",\"status\":\"" + StatusName(outcome.status) +
                              "\",\"verdict\":\"" + verdict + '"';
            // damage and information: the 1.2 names of the two counts, kept through 1.3.
            out += ",\"damage_count\":" + count(outcome.check.damage) + ",\"note_count\":" +
                   count(outcome.check.information) + ",\"damage\":" + count(outcome.check.damage) +
                   ",\"information\":" + count(outcome.check.information);
            // The exact members take the place of samples, seconds and ms; they are not added to
            // them.
            if (style.exactFields)
                out += JsonExactMembers(outcome);
            else
                out += ",\"samples\":" + count(outcome.info.samples) + ",\"seconds\":" + (checked ? SecondsText(outcome) : "null") +
                       ",\"ms\":" + count(outcome.info.ms);
            // errno and findings are written whether or not the file was measured, and a file
            // without findings gets an empty array.
            out += ",\"errno\":" + std::to_string(outcome.errorNumber) + ",\"findings\":[";
            for (size_t i = 0; i < outcome.findings.size(); ++i) out += (i ? "," : "") + JsonFinding(outcome.findings[i]);
            return out + "]}\n";
        }
        case Format::kLines: return LinesRecord(style, path, LinesWhat(verdict, outcome));
    }
    // Each case above returns, so this is reached only by a format value outside the enumeration.
    return "";
}

// The ok and damaged counts always appear, while the three others appear only when above zero.
// Three files with one damaged and one unreadable give "3 files: 1 ok, 1 damaged, 1 could not be
// read".
std::string CheckTableTotalLine(const RecordStyle &, const Totals &totals) {
    std::string line = std::to_string(totals.checked) + (totals.checked == 1 ? " file: " : " files: ") +
                       std::to_string(totals.ok) + " ok, " + std::to_string(totals.damaged) + " damaged";
    if (totals.noFrames > 0) line += ", " + std::to_string(totals.noFrames) + " without frames";
    if (totals.readError > 0) line += ", " + std::to_string(totals.readError) + " could not be read";
    if (totals.openFailed > 0) line += ", " + std::to_string(totals.openFailed) + " could not be opened";
    return line + '\n';
}

// These names must stay in the order of the values in CheckTotalRecord, which repeats them as its
// JSON keys.
std::string CheckTotalHeader(const RecordStyle &style) {
    // failed (read_error and open_failed together) is the 1.2 column, kept through 1.3 where it was.
    switch (style.format) {
        case Format::kTable: return "";
        case Format::kTsv: return "files\tok\tdamaged\tno_frames\tfailed\tread_error\topen_failed\n";
        case Format::kCsv: return std::string("files,ok,damaged,no_frames,failed,read_error,open_failed") + LineEnd(style);
        case Format::kJson:
        case Format::kLines: return "";
    }
    return "";
}

std::string CheckTotalRecord(const RecordStyle &style, const Totals &totals) {
    // The values and the keys below are matched by index, so a new total needs an entry at the
    // same place in both, and in the headers above. The failed entry is a sum: 2 read errors and 1
    // failed open give 3.
    const std::string values[] = {std::to_string(totals.checked),    std::to_string(totals.ok),
                                  std::to_string(totals.damaged),    std::to_string(totals.noFrames),
                                  std::to_string(totals.readError + totals.openFailed),
                                  std::to_string(totals.readError),  std::to_string(totals.openFailed)};
    const char *keys[] = {"files", "ok", "damaged", "no_frames", "failed", "read_error", "open_failed"};
    // The lines format shares the table's sentence, so the loop below handles only JSON, TSV and
    // CSV.
    if (style.format == Format::kTable || style.format == Format::kLines) return CheckTableTotalLine(style, totals);
    std::string out;
    for (size_t i = 0; i < std::size(values); ++i) {
        // The first JSON entry brings the opening brace and later ones a comma, giving
        // {"files":3,"ok":2 and so on. The values are unquoted, so they are JSON numbers.
        if (style.format == Format::kJson)
            out += std::string(i ? "," : "{") + '"' + keys[i] + "\":" + values[i];
        else
            out += (i ? (style.format == Format::kCsv ? "," : "\t") : "") + values[i];
    }
    return out + (style.format == Format::kJson ? "}\n" : LineEnd(style));
}

}  // namespace songtime::cli
