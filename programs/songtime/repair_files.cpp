// The repair of each file of a --repair run (RepairSongToFile) and its records: a line per file and per change, or one JSON object.
#include "repair_files.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "names.h"
#include "path_text.h"
#include "songtime.h"

namespace songtime::cli {
namespace {

// RepairFile reads this copy without a lock, so SetRepairSettings must have returned before a
// worker repairs its first file; a later call would race with the workers.
RepairSettings settings;

// The longest outcome word, "nothing-to-repair", and the longest kind, "info-frame-in-stream".
constexpr int kOutcomeWidth = 17;
constexpr int kWhatWidth = 20;

std::string Number(uint64_t value) { return std::to_string(value); }

// The context is the Outcome that RepairFile hands to the library with this callback. Each finding
// is copied as it is reported, so the records list the removals in the order of the calls.
void SONGTIME_CALL KeepRemoval(void *context, const SongFinding *finding) {
    static_cast<Outcome *>(context)->findings.push_back(*finding);
}

// Makes every missing directory above `path` (as mkdir -p), with the mode the umask leaves.
bool MakeParentDirectories(const std::string &path) {
    // The search starts at position 1, so the leading slash of an absolute path never yields an
    // empty name, and what follows the last slash is never made. For "/out/a/b.mp3" this makes
    // "/out", then "/out/a".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        // An existing name is no error: most parents are there already, and another worker may
        // make the same one at the same moment. Directories made before a failure stay.
        if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// One change a repair makes, as its records show it.
// The info frame's fields a repair may rewrite, by their vocabulary names, old and new.
struct RewrittenField {
    const char *field;
    uint32_t oldValue, newValue;
};
// Must match the rows in RewrittenFieldsOf. A larger number would leave a row whose name is a null
// pointer, which the JSON record would then append to a string; a smaller one does not compile.
constexpr size_t kRewrittenFields = 6;

// Lists the fields whether or not they changed. ChangesOf keeps the rows whose values differ,
// while the JSON record writes them all, and both follow the order given here.
std::array<RewrittenField, kRewrittenFields> RewrittenFieldsOf(const SongRepair &r) {
    return {{
        {"frame_count", r.oldFrameCount, r.newFrameCount},    {"byte_count", r.oldByteCount, r.newByteCount},
        {"music_length", r.oldMusicLength, r.newMusicLength}, {"music_crc", r.oldMusicCrc, r.newMusicCrc},
        {"tag_crc", r.oldTagCrc, r.newTagCrc},                {"padding", r.oldPadding, r.newPadding},
    }};
}

// One row of a record, whatever the format. The numbers count only when hasPlace or hasValues is
// set, because zero is a real offset and a real old value; without the flag the TSV and CSV
// columns stay empty.
struct Change {
    const char *change;  // removed, rewritten, added, moved
    std::string what;    // the finding kind, or the field
    bool hasPlace = false;
    uint64_t offset = 0, bytes = 0;
    uint32_t frame = 0;
    uint32_t mayHold = 0;  // a junk run's: the bytes of the frame before it that may hold its first ones
    bool hasValues = false;
    uint32_t oldValue = 0, newValue = 0;
};

// Flattens a repair into rows: first the removals as reported, then the info frame's fields that
// differ, then the changes known only from a flag. The table, TSV and CSV print them in this
// order.
std::vector<Change> ChangesOf(const Outcome &outcome) {
    std::vector<Change> changes;
    for (const SongFinding &f : outcome.findings) {
        Change c{"removed", FindingName(f.kind)};
        c.hasPlace = true;
        c.offset = f.offset;
        c.bytes = f.bytes;
        c.mayHold = f.found;
        c.frame = f.frame;
        changes.push_back(c);
    }
    const SongRepair &r = outcome.repair;
    const std::array<RewrittenField, kRewrittenFields> fields = RewrittenFieldsOf(r);
    for (const auto &field : fields) {
        // Equal values mean the repair left the field alone. A frame count going from 100 to 98
        // gives a row, 98 to 98 gives none.
        if (field.oldValue == field.newValue) continue;
        Change c{"rewritten", field.field};
        c.hasValues = true;
        c.oldValue = field.oldValue;
        c.newValue = field.newValue;
        changes.push_back(c);
    }
    // The changes told by flags have neither a place nor old and new values, so both has-flags
    // keep their default and the records show just the two words.
    if (r.flags & SONGTIME_REPAIRED_SEEK_TABLE) changes.push_back({"rewritten", "seek_table"});
    if (r.flags & SONGTIME_REPAIRED_INFO_ADDED) changes.push_back({"added", "info_frame"});
    if (r.flags & SONGTIME_REPAIRED_APE_MOVED) changes.push_back({"moved", "ape_tag"});
    if (r.flags & SONGTIME_REPAIRED_TAG_SIZE) changes.push_back({"rewritten", "id3v2_size"});
    if (r.flags & SONGTIME_REPAIRED_INFO_FILLED) changes.push_back({"added", "info_fields"});
    return changes;
}

bool IsCrcField(const std::string &what) { return what == "music_crc" || what == "tag_crc"; }

// Only the table shows CRCs in hexadecimal, padded to four digits: 2623 becomes "0a3f". TSV, CSV
// and JSON write the same value in decimal through Number.
std::string TableValue(const std::string &what, uint32_t value) {
    if (!IsCrcField(what)) return Number(value);
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(value));
    return buffer;
}

// Decides whether the table and the lines format add the refusal or the stage. A file that was
// written but whose directory could not be flushed does not count here; RepairProblem reports that
// case.
bool WriteWentWrong(const Outcome &outcome) {
    return outcome.write.outcome == SONGTIME_FILE_REFUSED || outcome.write.outcome == SONGTIME_FILE_FAILED;
}

// The kinds of damage the repaired file keeps: "frame-crc, format-change".
std::string KeptDamage(uint32_t kinds) {
    std::string out;
    // A kind's number is its bit's position, and bit 0 stands for none. A mask of 10 (binary 1010)
    // therefore names kinds 1 and 3. The loop stops at 31 because shifting a 32-bit value by 32 is
    // undefined.
    for (uint32_t kind = 1; kind < 32; ++kind)
        if (kinds & (1u << kind)) out += (out.empty() ? "" : ", ") + FindingName(kind);
    return out;
}

// What the lines format and the table say of a file beyond its outcome word.
std::string OutcomeWord(const Outcome &outcome) {
    // A file that could not be opened or read, or that holds no frames, has no repair to name, so
    // its status is the word. RepairRecord compares the result with "nothing-to-repair", so that
    // spelling has to agree with RepairOutcomeName.
    if (outcome.status == Status::kOpenFailed || outcome.status == Status::kReadError ||
        outcome.status == Status::kNoFrames)
        return StatusName(outcome.status);
    return RepairOutcomeName(outcome.repair.outcome);
}

std::string JsonText(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

// The first destination given wins: a named output, then an output directory, then in place. With
// none of them the place stays kNowhere, and RepairFile then only plans the repair.
RepairSettings RepairSettingsFrom(const Options &options) {
    RepairSettings s;
    if (!options.output.empty()) {
        s.place = RepairSettings::Place::kFile;
        s.output = options.output;
    } else if (!options.outputDir.empty()) {
        s.place = RepairSettings::Place::kDirectory;
        s.outputDir = options.outputDir;
    } else if (options.inPlace) {
        s.place = RepairSettings::Place::kInPlace;
        s.fileOptions |= SONGTIME_FILE_IN_PLACE;
    }
    if (options.backup) s.fileOptions |= SONGTIME_FILE_BACKUP;
    s.backupSuffix = options.backupSuffix;
    if (options.keepMtime) s.fileOptions |= SONGTIME_FILE_KEEP_MTIME;
    if (options.breakLinks) s.fileOptions |= SONGTIME_FILE_BREAK_LINKS;
    if (options.overwrite) s.fileOptions |= SONGTIME_FILE_OVERWRITE;
    if (options.dryRun) s.fileOptions |= SONGTIME_FILE_DRY_RUN;
    if (options.dropCrcFailed) s.repairOptions |= SONGTIME_REPAIR_DROP_CRC_FAILED;
    if (options.writeInfo) s.repairOptions |= SONGTIME_REPAIR_WRITE_INFO;
    // Kept beside the library's flag because RepairFile itself must know not to make directories,
    // and the records say that the run was dry.
    s.dryRun = options.dryRun;
    return s;
}

void SetRepairSettings(const RepairSettings &s) { settings = s; }

// Copies the path part by part, dropping ".." rather than resolving it: "out/" with
// "/music/../a//b.mp3" gives "out/music/a/b.mp3". The part before a ".." stays, and no part taken
// from the path climbs above the directory.
std::string OutputPathIn(const std::string &directory, const std::string &path) {
    std::string out = directory;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        // A directory of "/" already ends in the separator, so none is added before the first
        // part; otherwise the result would begin with two slashes.
        if (!part.empty() && part != "." && part != "..") out += (out == "/" ? "" : "/") + part;
        at = end + 1;
    }
    return out;
}

// Picks the output path, runs the repair, runs it a second time if the output's directories were
// missing, and then turns the library's result into the status that the records and totals share.
// The outcome is returned on failure too.
Outcome RepairFile(const char *path) {
    Outcome outcome;
    outcome.dryRun = settings.dryRun;
    // May run twice for one file, so it first resets everything the library fills in. Without
    // that, the removals of the first attempt would be listed again after the second.
    const auto run = [&](bool toFile) {
        outcome.findings.clear();
        outcome.repair = SongRepair{};
        outcome.repair.size = sizeof outcome.repair;
        outcome.repair.options = settings.repairOptions;
        outcome.write = SongFileWrite{};
        outcome.write.size = sizeof outcome.write;
        // Cleared first, so that a value saved after the call comes from this attempt and not from
        // earlier work on the same thread.
        errno = 0;
        if (!toFile) {
            outcome.repairResult = RepairSong(path, &outcome.repair, nullptr, KeepRemoval, &outcome);
            // RepairSong knows nothing of the write record, so the outcome of a run that writes
            // nothing is set by hand.
            outcome.write.outcome = SONGTIME_FILE_UNCHANGED;
        } else {
            const bool inPlace = settings.place == RepairSettings::Place::kInPlace;
            outcome.repairResult = RepairSongToFile(
                path, inPlace ? nullptr : outcome.output.c_str(),
                settings.backupSuffix.empty() ? nullptr : settings.backupSuffix.c_str(), settings.fileOptions,
                &outcome.repair, &outcome.write, KeepRemoval, &outcome);
        }
        outcome.errorNumber = errno;
    };
    // The output must be set before the run, which passes its characters to the library. For
    // kInPlace it holds the input path for messages and records only, since the library is then
    // given a null output.
    switch (settings.place) {
        case RepairSettings::Place::kNowhere: break;
        case RepairSettings::Place::kFile: outcome.output = settings.output; break;
        case RepairSettings::Place::kDirectory: outcome.output = OutputPathIn(settings.outputDir, path); break;
        case RepairSettings::Place::kInPlace: outcome.output = path; break;
    }
    run(settings.place != RepairSettings::Place::kNowhere);
    // The output's directories are made only for a file that is written.
    const bool noDirectory = outcome.repairResult == SONGTIME_WRITE_FAILED &&
                             outcome.write.stage == SONGTIME_STAGE_RESOLVE && outcome.write.error == ENOENT;
    // The first attempt shows whether directories are missing: it fails with ENOENT while
    // resolving the destination. Only --output-dir makes them; for a single named output the
    // failure stands and is reported.
    if (settings.place == RepairSettings::Place::kDirectory && noDirectory) {
        if (settings.dryRun) {
            // The directories would be made in a real run, so their absence is no failure of a dry
            // one. Planning again without a writer replaces the failed write, while the output
            // path stays for the records.
            run(false);
        } else if (MakeParentDirectories(outcome.output)) {
            // The whole repair is done again, now that the path exists. If the directories cannot
            // be made, the outcome of the first attempt is kept with its ENOENT.
            run(true);
        }
    }

    switch (outcome.repairResult) {
        // The status tells only whether the input could be read and held audio. A failed write or
        // a lack of memory therefore still counts as kOk here, and RepairProblem finds it in the
        // write record and the repair's outcome.
        case SONGTIME_MEASURED:
        case SONGTIME_WRITE_FAILED:
        case SONGTIME_NO_MEMORY:
            outcome.status = Status::kOk;
            outcome.measured = true;
            // Calls inside the library may leave errno set even when they succeed. Once the file
            // was read, only the write record's own error may reach the errno column.
            outcome.errorNumber = 0;
            break;
        case SONGTIME_NO_AUDIO:
            outcome.status = Status::kNoFrames;
            outcome.measured = true;
            outcome.errorNumber = 0;
            break;
        case SONGTIME_READ_ERROR: outcome.status = Status::kReadError; break;
        // Looks at the path again to tell a directory or a device from a file that would not open.
        // The errno of the attempt is already saved, so this stat cannot disturb it.
        default: {
            outcome.status = Status::kOpenFailed;
            struct stat info;
            if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) outcome.fileType = info.st_mode & S_IFMT;
            break;
        }
    }
    // Nothing could come of a file that was not read, so its records name no output. A file
    // without frames keeps the path that was chosen for it.
    if (outcome.status != Status::kOk && outcome.status != Status::kNoFrames) outcome.output.clear();
    return outcome;
}

// Fills the bytes slot that the table of queries needs. EINVAL gives the record an error number,
// and the bytes are never looked at.
Outcome RepairBytes(const void *, size_t) {
    Outcome outcome;
    outcome.status = Status::kOpenFailed;
    outcome.errorNumber = EINVAL;
    return outcome;
}

// The checks go from the write to the repair: a refusal or a failed write is the more exact
// reason, and the general "could not be repaired" is left for when the write reported neither.
std::string RepairProblem(const Outcome &outcome) {
    const SongFileWrite &w = outcome.write;
    // An error of 0 would make strerror describe success, which would mislead in a message about a
    // failure.
    const std::string why = w.error != 0 ? std::strerror(w.error) : "no reason given";
    if (w.outcome == SONGTIME_FILE_REFUSED) {
        std::string reason;
        switch (w.refusal) {
            case SONGTIME_REFUSED_OUTPUT_EXISTS: reason = EscapeForTerminal(outcome.output) + " exists (--overwrite replaces it)"; break;
            case SONGTIME_REFUSED_NOT_REGULAR: reason = EscapeForTerminal(outcome.output) + " is not a regular file"; break;
            case SONGTIME_REFUSED_HARD_LINKS:
                reason = "the file has other hard links (--break-links replaces this name only)";
                break;
            case SONGTIME_REFUSED_LOCKED: reason = "another repair of the file is under way"; break;
            case SONGTIME_REFUSED_CHANGED: reason = "the file changed while it was repaired"; break;
            case SONGTIME_REFUSED_NOT_VERIFIED: reason = "the repaired copy did not check as planned"; break;
            default: reason = RefusalName(w.refusal) + " (" + why + ")"; break;
        }
        return "not repaired: " + reason + "; nothing was written";
    }
    if (w.outcome == SONGTIME_FILE_FAILED)
        return "not repaired: " + EscapeForTerminal(outcome.output) + ": " + StageName(w.stage) + ": " + why +
               "; nothing was written";
    // The file is already written at this point and only the flush of its directory failed, so the
    // message says "repaired" and does not claim that nothing was written.
    if (w.outcome == SONGTIME_FILE_WRITTEN && w.stage == SONGTIME_STAGE_FLUSH_DIRECTORY && w.error != 0)
        return "repaired, but its directory could not be flushed: " + why;
    if (outcome.status == Status::kOk && outcome.repair.outcome == SONGTIME_REPAIR_FAILED)
        return outcome.repairResult == SONGTIME_NO_MEMORY
                   ? "could not be repaired: not enough memory"
                   : "could not be repaired (a RIFF/WAVE wrapper, or a stream the repair cannot rewrite); nothing was written";
    return "";
}

std::string RepairRecordHeader(const RecordStyle &style) {
    if (style.format != Format::kTsv && style.format != Format::kCsv) return "";
    // The order is shared with RepairRecord: two leading columns, six for a change, and nine that
    // describe the file. A column added here needs its value at the same place there.
    const char *columns[] = {"path", "outcome", "change", "what", "offset", "bytes", "old", "new",
                             "file", "output", "input_bytes", "output_bytes", "removed_bytes", "frames_kept",
                             "refusal", "stage", "errno"};
    std::string out;
    for (size_t i = 0; i < std::size(columns); ++i)
        out += (i ? (style.format == Format::kTsv ? "\t" : ",") : "") + std::string(columns[i]);
    return out + LineEnd(style);
}

std::string RepairRecord(const RecordStyle &style, const std::string &path, const Outcome &outcome) {
    const std::string word = OutcomeWord(outcome);
    const bool repaired = outcome.status == Status::kOk;
    // Findings and flags mean something only for a file that was read to a result; for the others
    // the list is empty and the records show the file's line alone.
    const std::vector<Change> changes = repaired ? ChangesOf(outcome) : std::vector<Change>{};
    const SongRepair &r = outcome.repair;
    const SongFileWrite &w = outcome.write;
    const std::string file = FileOutcomeName(w.outcome);
    switch (style.format) {
        case Format::kTable: {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%-*s  ", kOutcomeWidth, word.c_str());
            std::string out = buffer + EscapeForTerminal(path);
            // A repair in place has the input as its output, so the arrow would only repeat the
            // path.
            if (w.outcome == SONGTIME_FILE_WRITTEN && outcome.output != path)
                out += " -> " + EscapeForTerminal(outcome.output);
            if (outcome.dryRun && !changes.empty()) out += " (dry run: nothing written)";
            out += '\n';
            for (const Change &c : changes) {
                // Four spaces, nine for the change, one more and twenty for its object make 34
                // characters, which fit the buffer of 40. The padding lines up the places, and the
                // loop below trims it from lines where nothing follows.
                std::snprintf(buffer, sizeof buffer, "    %-9s %-*s", c.change, kWhatWidth, c.what.c_str());
                std::string line = buffer;
                if (c.hasPlace)
                    line += " at " + Number(c.offset) + ", " + Number(c.bytes) + " bytes, frame " + Number(c.frame);
                if (c.mayHold != 0) line += " (the frame before may hold its first bytes)";
                if (c.hasValues) line += " " + TableValue(c.what, c.oldValue) + " -> " + TableValue(c.what, c.newValue);
                while (!line.empty() && line.back() == ' ') line.pop_back();
                out += line + '\n';
            }
            // The word "kept" is padded by hand to the ten characters that the change column and
            // its space take, so the kinds start under the objects above.
            if (repaired && r.damageKinds != 0) out += "    kept      " + KeptDamage(r.damageKinds) + '\n';
            if (WriteWentWrong(outcome))
                out += "    " + file + "  " + (w.refusal ? RefusalName(w.refusal) : StageName(w.stage)) + '\n';
            return out;
        }
        case Format::kTsv:
        case Format::kCsv: {
            const bool tsv = style.format == Format::kTsv;
            const char separator = tsv ? '\t' : ',';
            // The columns before and after the change are built once and repeated on each row, so
            // a row can be read alone. A sum over input_bytes must take only the rows whose change
            // is empty, or it counts a file several times.
            const std::string lead = (tsv ? TsvPath(style, path) : CsvPath(style, path)) + separator + word;
            std::string tail;
            const auto add = [&](const std::string &value) { tail += separator + value; };
            add(file);
            add(outcome.output.empty() ? "" : (tsv ? TsvPath(style, outcome.output) : CsvPath(style, outcome.output)));
            add(repaired ? Number(r.inputBytes) : "");
            add(repaired ? Number(r.outputBytes) : "");
            add(repaired ? Number(r.removedBytes) : "");
            add(repaired ? Number(r.framesKept) : "");
            add(RefusalName(w.refusal));
            add(StageName(w.stage));
            add(std::to_string(w.error != 0 ? w.error : outcome.errorNumber));
            tail += LineEnd(style);
            // The file's own row comes first, also when nothing changed. Six separators followed
            // by the one that opens the tail leave exactly the six change columns empty.
            std::string out = lead + std::string(6, separator) + tail;
            for (const Change &c : changes) {
                out += lead + separator + c.change + separator + c.what + separator +
                       (c.hasPlace ? Number(c.offset) : "") + separator + (c.hasPlace ? Number(c.bytes) : "") +
                       separator + (c.hasValues ? Number(c.oldValue) : "") + separator +
                       (c.hasValues ? Number(c.newValue) : "") + tail;
            }
            return out;
        }
        case Format::kJson: {
            // Writes null for a file that was not repaired, so that a missing count is not taken
            // for a real zero.
            const auto count = [repaired](uint64_t value) { return repaired ? Number(value) : std::string("null"); };
            const auto word_or_null = [](const std::string &text) { return text.empty() ? std::string("null") : '"' + text + '"'; };
            std::string out = JsonPathMembers(path) + ",\"status\":\"" + StatusName(outcome.status) + "\",\"outcome\":\"" +
                              word + "\",\"file\":\"" + file + "\",\"output\":" +
                              (outcome.output.empty() ? std::string("null") : JsonText(outcome.output)) +
                              ",\"dry_run\":" + (outcome.dryRun ? "true" : "false") + ",\"input_bytes\":" +
                              count(r.inputBytes) + ",\"output_bytes\":" + count(r.outputBytes) +
                              ",\"removed_bytes\":" + count(r.removedBytes) + ",\"frames_kept\":" +
                              count(r.framesKept) + ",\"frames_removed\":" + count(r.framesRemoved) +
                              ",\"damage_kinds\":[";
            bool first = true;
            for (uint32_t kind = 1; kind < 32; ++kind) {
                if (!(r.damageKinds & (1u << kind)) || !repaired) continue;
                out += std::string(first ? "" : ",") + '"' + FindingName(kind) + '"';
                first = false;
            }
            out += "],\"flags\":[";
            first = true;
            for (const std::string &flag : RepairedFlagNames(repaired ? r.flags : 0)) {
                out += std::string(first ? "" : ",") + '"' + flag + '"';
                first = false;
            }
            // Taken from what the repair decided and not from the write, so a dry run reports true
            // for a file it would change; "dry_run" and "file" tell the two apart.
            const bool changed = repaired && (r.outcome == SONGTIME_REPAIR_REPAIRED || r.outcome == SONGTIME_REPAIR_PARTIAL) &&
                                 (r.flags & (SONGTIME_REPAIRED_REMOVED | SONGTIME_REPAIRED_INFO_FRAME |
                                             SONGTIME_REPAIRED_APE_MOVED | SONGTIME_REPAIRED_INFO_ADDED |
                                             SONGTIME_REPAIRED_TAG_SIZE)) != 0;
            out += std::string("],\"changed\":") + (changed ? "true" : "false") + ",\"refusal\":" +
                   word_or_null(RefusalName(w.refusal)) + ",\"stage\":" + word_or_null(StageName(w.stage)) +
                   ",\"errno\":" + std::to_string(w.error != 0 ? w.error : outcome.errorNumber) + ",\"removals\":[";
            first = true;
            for (const Change &c : changes) {
                // Only removals have a place. The rewritten values follow under "fields", and the
                // other changes show as flags.
                if (!c.hasPlace) continue;
                out += std::string(first ? "" : ",") + "{\"kind\":\"" + c.what + "\",\"offset\":" + Number(c.offset) +
                       ",\"bytes\":" + Number(c.bytes) + ",\"frame\":" + Number(c.frame) +
                       ",\"may_hold\":" + Number(c.mayHold) + '}';
                first = false;
            }
            out += "],\"fields\":";
            // Both returns close the record. The second also closes the "fields" object, which the
            // first row of the loop opened, hence its two braces.
            if (!repaired) return out + "null}\n";
            const std::array<RewrittenField, kRewrittenFields> fields = RewrittenFieldsOf(r);
            for (size_t i = 0; i < std::size(fields); ++i)
                out += std::string(i ? "," : "{") + '"' + fields[i].field + "\":{\"old\":" + Number(fields[i].oldValue) +
                       ",\"new\":" + Number(fields[i].newValue) + '}';
            return out + "}}\n";
        }
        case Format::kLines: {
            // The lines format names only files with something to tell, so a file in order adds no
            // output.
            if (word == "nothing-to-repair") return "";
            std::string what = word;
            if (repaired && r.damageKinds != 0) what += " (kept: " + KeptDamage(r.damageKinds) + ")";
            if (WriteWentWrong(outcome))
                what += " (" + file + ": " + (w.refusal ? RefusalName(w.refusal) : StageName(w.stage)) + ")";
            return LinesRecord(style, path, what);
        }
    }
    // Each case above returns, so this serves only a value outside the Format enumeration.
    return "";
}

std::string RepairTableTotalLine(const RecordStyle &, const Totals &totals) {
    return std::to_string(totals.repairFiles) + (totals.repairFiles == 1 ? " file: " : " files: ") +
           std::to_string(totals.repaired) + " repaired, " + std::to_string(totals.nothingToRepair) +
           " nothing to repair, " + std::to_string(totals.partial) + " not repairable (partial), " +
           std::to_string(totals.repairFailed) + " failed; " + std::to_string(totals.removedBytes) +
           " bytes removed\n";
}

std::string RepairTotalHeader(const RecordStyle &style) {
    switch (style.format) {
        case Format::kTsv: return "files\trepaired\tnothing_to_repair\tpartial\tfailed\tremoved_bytes\n";
        case Format::kCsv: return std::string("files,repaired,nothing_to_repair,partial,failed,removed_bytes") + LineEnd(style);
        default: return "";
    }
}

std::string RepairTotalRecord(const RecordStyle &style, const Totals &totals) {
    if (style.format == Format::kTable || style.format == Format::kLines) return RepairTableTotalLine(style, totals);
    // Runs parallel to the keys below and to the column names in RepairTotalHeader; changing the
    // order in one place would put numbers under the wrong names.
    const int64_t values[] = {totals.repairFiles, totals.repaired,     totals.nothingToRepair,
                              totals.partial,     totals.repairFailed, totals.removedBytes};
    const char *keys[] = {"files", "repaired", "nothing_to_repair", "partial", "failed", "removed_bytes"};
    std::string out;
    for (size_t i = 0; i < std::size(values); ++i) {
        if (style.format == Format::kJson)
            out += std::string(i ? "," : "{") + '"' + keys[i] + "\":" + std::to_string(values[i]);
        else
            out += (i ? (style.format == Format::kCsv ? "," : "\t") : "") + std::to_string(values[i]);
    }
    // The opening brace came with the first value, so JSON needs only the closing one; TSV and CSV
    // end as the style asks.
    return out + (style.format == Format::kJson ? "}\n" : LineEnd(style));
}

}  // namespace songtime::cli
