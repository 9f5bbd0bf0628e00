// Writes the --check records: the verdict line and finding lines of each file, or one JSON object with the findings.
#include "check_records.h"

#include <cstdio>

#include "exact_records.h"
#include "path_text.h"
#include "songtime.h"

namespace songtime::cli {
namespace {

// Turns the outcome of one checked file into text in the chosen format, and the counts of a run
// into a closing line or a total record. Verdict reduces the status and the finding kinds to one
// word, which CheckRecord puts on the file's line and, in TSV and CSV, repeats on each finding's
// line so that a row can be read alone. The path is escaped or quoted once per record, by the
// rules of the format. The functions keep no state and return strings, so writing the header
// before the records is left to the caller.
constexpr const char kCsvLineEnd[] = "\r\n";
// The longest verdict, "open-failed", and the longest kind, "info-frame-in-stream".
constexpr int kVerdictWidth = 11;
constexpr int kKindWidth = 20;

struct KindName {
    uint32_t kind;
    const char *name;
};
// FindingName searches this list, and a kind without an entry is shown as "unknown". A name longer
// than kKindWidth would push the rest of its table line to the right.
constexpr KindName kKindNames[] = {
    {SONGTIME_FINDING_JUNK_BEFORE_AUDIO, "junk-before-audio"},
    {SONGTIME_FINDING_JUNK_BETWEEN_FRAMES, "junk-between-frames"},
    {SONGTIME_FINDING_JUNK_AFTER_AUDIO, "junk-after-audio"},
    {SONGTIME_FINDING_ZEROS_BEFORE_AUDIO, "zeros-before-audio"},
    {SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES, "zeros-between-frames"},
    {SONGTIME_FINDING_ZEROS_AFTER_AUDIO, "zeros-after-audio"},
    {SONGTIME_FINDING_LOST_SYNC, "lost-sync"},
    {SONGTIME_FINDING_CUT_FRAME, "cut-frame"},
    {SONGTIME_FINDING_FRAME_CRC, "frame-crc"},
    {SONGTIME_FINDING_TAG_CRC, "tag-crc"},
    {SONGTIME_FINDING_MUSIC_CRC, "music-crc"},
    {SONGTIME_FINDING_FRAME_COUNT, "frame-count"},
    {SONGTIME_FINDING_BYTE_COUNT, "byte-count"},
    {SONGTIME_FINDING_ID3V2_IN_STREAM, "id3v2-in-stream"},
    {SONGTIME_FINDING_ID3V1_IN_STREAM, "id3v1-in-stream"},
    {SONGTIME_FINDING_APE_IN_STREAM, "ape-in-stream"},
    {SONGTIME_FINDING_APE_BEFORE_AUDIO, "ape-before-audio"},
    {SONGTIME_FINDING_ID3V2_PAST_END, "id3v2-past-end"},
    {SONGTIME_FINDING_FORMAT_CHANGE, "format-change"},
    {SONGTIME_FINDING_CHANNEL_MODE_CHANGE, "channel-mode-change"},
    {SONGTIME_FINDING_INFO_FRAME_IN_STREAM, "info-frame-in-stream"},
    {SONGTIME_FINDING_READ_ERROR, "read-error"},
    {SONGTIME_FINDING_ID3V2_TAG, "id3v2-tag"},
    {SONGTIME_FINDING_ID3V1_TAG, "id3v1-tag"},
    {SONGTIME_FINDING_APE_TAG, "ape-tag"},
    {SONGTIME_FINDING_LYRICS3_TAG, "lyrics3-tag"},
    {SONGTIME_FINDING_ID3V2_TAG_AT_END, "id3v2-tag-at-end"},
    {SONGTIME_FINDING_INFO_FRAME, "info-frame"},
    {SONGTIME_FINDING_FREE_FORMAT, "free-format"},
    {SONGTIME_FINDING_VARIABLE_BITRATE, "variable-bitrate"},
};

std::string Number(uint64_t value) { return std::to_string(value); }

// CRCs are shown in hexadecimal, counts and lengths in decimal.
bool IsCrc(uint32_t kind) {
    return kind == SONGTIME_FINDING_FRAME_CRC || kind == SONGTIME_FINDING_TAG_CRC || kind == SONGTIME_FINDING_MUSIC_CRC;
}

std::string Value(uint32_t kind, uint32_t value) {
    if (!IsCrc(kind)) return Number(value);
    // Pads to at least four digits, so 0x2b becomes "002b" and CRCs line up and compare as text.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(value));
    return buffer;
}

// What the file records against what its bytes give, where the kind has both.
bool HasValues(const SongFinding &f) {
    // For a kind outside this list the two values are left out of the table and JSON, and their
    // TSV and CSV columns stay empty.
    return IsCrc(f.kind) || f.kind == SONGTIME_FINDING_FRAME_COUNT || f.kind == SONGTIME_FINDING_BYTE_COUNT ||
           f.kind == SONGTIME_FINDING_CUT_FRAME || f.kind == SONGTIME_FINDING_LOST_SYNC ||
           f.kind == SONGTIME_FINDING_ID3V2_PAST_END;
}

std::string TsvPath(const RecordStyle &style, const std::string &path) {
    // One escape or the other is applied, not both, since a second pass would escape the
    // backslashes of the first.
    return style.escapeForTerminal ? EscapeForTerminal(path) : EscapeTsvField(path);
}

std::string CsvPath(const RecordStyle &style, const std::string &path) {
    // Quoting comes last, so that it covers whatever characters the terminal escape has put in.
    return QuoteCsvField(style.escapeForTerminal ? EscapeForTerminal(path) : path);
}

std::string TableFinding(const SongFinding &f) {
    // The longest line is 101 characters: two 20-digit offsets and lengths, a 10-digit frame, a
    // 20-character kind, the 6-character class and 21 of fixed text. A longer kind name uses up
    // the spare room.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "    %-6s %-*s at %llu, %llu bytes, frame %u", f.damage ? "damage" : "note",
                  kKindWidth, FindingName(f.kind), static_cast<unsigned long long>(f.offset),
                  static_cast<unsigned long long>(f.bytes), static_cast<unsigned>(f.frame));
    std::string out = buffer;
    if (HasValues(f)) out += ": recorded " + Value(f.kind, f.expected) + ", found " + Value(f.kind, f.found);
    return out + '\n';
}

std::string JsonFinding(const SongFinding &f) {
    std::string out = std::string("{\"kind\":\"") + FindingName(f.kind) + "\",\"damage\":" + (f.damage ? "true" : "false") +
                      ",\"offset\":" + Number(f.offset) + ",\"bytes\":" + Number(f.bytes) + ",\"frame\":" + Number(f.frame);
    // CRC values are hexadecimal text and need quotes to be valid JSON; the other values are
    // written as bare decimal numbers.
    if (HasValues(f))
        out += ",\"recorded\":" + (IsCrc(f.kind) ? '"' + Value(f.kind, f.expected) + '"' : Number(f.expected)) +
               ",\"found\":" + (IsCrc(f.kind) ? '"' + Value(f.kind, f.found) + '"' : Number(f.found));
    return out + '}';
}

}  // namespace

const char *Verdict(const Outcome &outcome) {
    // The status is looked at first, so a file that failed to open or to read keeps that verdict
    // whatever findings were gathered before the failure.
    switch (outcome.status) {
        case Status::kOpenFailed: return "open-failed";
        case Status::kReadError: return "read-error";
        case Status::kNoFrames: {
            // A file of no frames is all junk; it is damaged only by something else (a tag
            // swallowing the audio, a cut frame).
            uint32_t junk = 0;
            // Bit n of the mask stands for kind n, as in check.kinds. The loop relies on the junk
            // and zeros kinds having consecutive values, so a new kind placed between them would
            // count as junk too.
            for (uint32_t kind = SONGTIME_FINDING_JUNK_BEFORE_AUDIO; kind <= SONGTIME_FINDING_ZEROS_AFTER_AUDIO; ++kind)
                junk |= 1u << kind;
            uint32_t damage = 0;
            for (uint32_t kind = 1; kind <= SONGTIME_FINDING_LAST_DAMAGE; ++kind) damage |= 1u << kind;
            // With only junk-before-audio set, removing the junk bits leaves zero and the verdict
            // is "no-frames"; a cut-frame bit beside it survives the mask and gives "damaged".
            return (outcome.check.kinds & damage & ~junk) != 0 ? "damaged" : "no-frames";
        }
        // Here the damage count alone decides; findings counted as information leave the file
        // "ok".
        default: return outcome.check.damage > 0 ? "damaged" : "ok";
    }
}

const char *FindingName(uint32_t kind) {
    // A linear search is enough for so short a list. The result points to a string literal, so
    // callers may keep it without copying.
    for (const KindName &k : kKindNames)
        if (k.kind == kind) return k.name;
    return "unknown";
}

std::string CheckRecordHeader(const RecordStyle &style) {
    switch (style.format) {
        case Format::kTable: return "";
        case Format::kTsv: return "path\tverdict\tfinding\tdamage\toffset\tbytes\tframe\trecorded\tfound\n";
        // The column names are made a std::string first because two character arrays cannot be
        // joined with +. Their order must match the rows built in CheckRecord.
        case Format::kCsv: return std::string("path,verdict,finding,damage,offset,bytes,frame,recorded,found") + kCsvLineEnd;
        case Format::kJson: return "";
    }
    return "";
}

std::string CheckRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome) {
    const char *verdict = Verdict(outcome);
    switch (style.format) {
        case Format::kTable: {
            // Holds the verdict padded to 11, two spaces and the terminator, 14 bytes in all. The
            // path has no length limit and is therefore appended outside the buffer.
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%-*s  ", kVerdictWidth, verdict);
            std::string out = buffer + EscapeForTerminal(path) + '\n';
            for (const SongFinding &f : outcome.findings) out += TableFinding(f);
            return out;
        }
        case Format::kTsv:
        case Format::kCsv: {
            const bool tsv = style.format == Format::kTsv;
            const char separator = tsv ? '\t' : ',';
            const std::string end = tsv ? "\n" : kCsvLineEnd;
            const std::string lead = (tsv ? TsvPath(style, path) : CsvPath(style, path)) + separator + verdict;
            // The file's own line leaves the seven finding columns empty: lead holds one separator
            // and these seven make eight, which is what nine columns need. An ok file in CSV reads
            // "a.mp3,ok,,,,,,,".
            std::string out = lead + std::string(7, separator) + end;
            for (const SongFinding &f : outcome.findings) {
                // Seven separators follow lead here as well, and the last two are written even
                // when the kind has no values, so that every row has nine columns.
                out += lead + separator + FindingName(f.kind) + separator + (f.damage ? "damage" : "note") + separator +
                       Number(f.offset) + separator + Number(f.bytes) + separator + Number(f.frame) + separator +
                       (HasValues(f) ? Value(f.kind, f.expected) : "") + separator +
                       (HasValues(f) ? Value(f.kind, f.found) : "") + end;
            }
            return out;
        }
        case Format::kJson: {
            bool lossy = false;
            // JsonString must run before lossy is tested, since it sets the flag when the path
            // cannot be carried exactly as JSON text. The base64 key then gives the exact bytes.
            std::string out = "{\"path\":" + JsonString(path, &lossy);
            if (lossy) out += ",\"path_base64\":\"" + Base64(path) + '"';
            out += std::string(",\"verdict\":\"") + verdict + '"';
            // A file that did not open has no counts or measures, so these keys are absent rather
            // than zero. A read error still shows what was gathered.
            if (outcome.status != Status::kOpenFailed) {
                out += ",\"damage\":" + Number(outcome.check.damage) + ",\"information\":" + Number(outcome.check.information);
                out += ",\"samples\":" + Number(outcome.info.samples) + ",\"ms\":" + Number(outcome.info.ms);
            }
            out += ",\"findings\":[";
            // The comma goes before each finding but the first, so no findings give "[]".
            for (size_t i = 0; i < outcome.findings.size(); ++i) out += (i ? "," : "") + JsonFinding(outcome.findings[i]);
            return out + "]}\n";
        }
    }
    // Reached only if the format holds none of the listed values.
    return "";
}

std::string CheckTableTotalLine(const CheckTotals &totals) {
    // Gives, for instance, "3 files: 2 ok, 1 damaged". The two counts after it are added only when
    // they are not zero, so a run without such files keeps the short form.
    std::string line = std::to_string(totals.files) + (totals.files == 1 ? " file: " : " files: ") +
                       std::to_string(totals.ok) + " ok, " + std::to_string(totals.damaged) + " damaged";
    if (totals.noFrames > 0) line += ", " + std::to_string(totals.noFrames) + " without frames";
    if (totals.failed > 0) line += ", " + std::to_string(totals.failed) + " could not be read";
    return line + '\n';
}

std::string CheckTotalHeader(const RecordStyle &style) {
    switch (style.format) {
        // The table's closing line names its own figures, and JSON has its keys, so neither needs
        // a header.
        case Format::kTable: return "";
        case Format::kTsv: return "files\tok\tdamaged\tno_frames\tfailed\n";
        case Format::kCsv: return std::string("files,ok,damaged,no_frames,failed") + kCsvLineEnd;
        case Format::kJson: return "";
    }
    return "";
}

std::string CheckTotalRecord(const RecordStyle &style, const CheckTotals &totals) {
    // The five texts are made once and shared by the TSV, CSV and JSON branches. Unlike the
    // closing line, these write zero counts too, so the columns and keys stay the same from run to
    // run.
    const std::string f = std::to_string(totals.files), o = std::to_string(totals.ok), d = std::to_string(totals.damaged),
                      n = std::to_string(totals.noFrames), x = std::to_string(totals.failed);
    switch (style.format) {
        case Format::kTable: return CheckTableTotalLine(totals);
        case Format::kTsv: return f + '\t' + o + '\t' + d + '\t' + n + '\t' + x + '\n';
        case Format::kCsv: return f + ',' + o + ',' + d + ',' + n + ',' + x + kCsvLineEnd;
        case Format::kJson:
            return "{\"files\":" + f + ",\"ok\":" + o + ",\"damaged\":" + d + ",\"no_frames\":" + n + ",\"failed\":" + x + "}\n";
    }
    return "";
}

}  // namespace songtime::cli
