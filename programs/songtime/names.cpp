// The finding kinds' and flags' words: each is the macro's name after its prefix, in lower case.
#include "names.h"

#include <cstdio>

#include "songtime.h"

namespace songtime::cli {
namespace {

// Turns the library's numeric codes and flag bits into the words the command prints. Constant
// tables pair a value with its word, and a lookup walks a table from the front. Lookup serves the
// four repair codes that hold one value each, where 0 means none and gives an empty string, while
// finding kinds and flag bits have searches of their own. The functions that take a set of flags
// go through its bits from the lowest up and name them one at a time. A value without an entry is
// written as a number behind a prefix, so it still shows in the output. The tables never change
// and no call depends on an earlier one.
struct Name {
    uint32_t value;
    const char *word;
};

// Kind 20 (the channel mode change, damage until 1.2) is no longer given: it
// is 32 now, a note.
constexpr Name kKindNames[] = {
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
    {SONGTIME_FINDING_CHANNEL_MODE_CHANGE, "channel-mode-change"},
    {SONGTIME_FINDING_TAG_PADDING, "tag-padding"},
    {SONGTIME_FINDING_LONE_FRAME, "lone-frame"},
    {SONGTIME_FINDING_RIFF_WAVE, "riff-wave"},
};

// Each entry has to be a single bit, since FlagNames asks for one bit at a time and FlagName
// compares for equality. These words are joined with underscores, those of the finding kinds with
// hyphens.
constexpr Name kFlagNames[] = {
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
    {SONGTIME_FLAG_RIFF_WAVE, "riff_wave"},
};

// An entry with the value 0 would never be found here or in the next three tables, because Lookup
// answers 0 before it searches.
constexpr Name kRepairOutcomes[] = {
    {SONGTIME_REPAIR_REPAIRED, "repaired"},
    {SONGTIME_REPAIR_NOTHING_TO_REPAIR, "nothing-to-repair"},
    {SONGTIME_REPAIR_PARTIAL, "partial"},
    {SONGTIME_REPAIR_FAILED, "failed"},
};

// The word "failed" is also in the table above, and both tables share the prefix "outcome-" for
// unknown numbers, so the word alone does not tell which of the two outcomes it came from.
constexpr Name kFileOutcomes[] = {
    {SONGTIME_FILE_WRITTEN, "written"},
    {SONGTIME_FILE_UNCHANGED, "unchanged"},
    {SONGTIME_FILE_REFUSED, "refused"},
    {SONGTIME_FILE_FAILED, "failed"},
};

constexpr Name kRefusals[] = {
    {SONGTIME_REFUSED_OUTPUT_EXISTS, "output-exists"}, {SONGTIME_REFUSED_NOT_REGULAR, "not-regular"},
    {SONGTIME_REFUSED_HARD_LINKS, "hard-links"},       {SONGTIME_REFUSED_LOCKED, "locked"},
    {SONGTIME_REFUSED_CHANGED, "changed"},             {SONGTIME_REFUSED_NOT_VERIFIED, "not-verified"},
};

constexpr Name kStages[] = {
    {SONGTIME_STAGE_PREPARE, "prepare"},
    {SONGTIME_STAGE_RESOLVE, "resolve"},
    {SONGTIME_STAGE_OPEN_ORIGINAL, "open-original"},
    {SONGTIME_STAGE_LOCK, "lock"},
    {SONGTIME_STAGE_CREATE_TEMPORARY, "create-temporary"},
    {SONGTIME_STAGE_PRODUCE, "produce"},
    {SONGTIME_STAGE_READ_ORIGINAL, "read-original"},
    {SONGTIME_STAGE_WRITE, "write"},
    {SONGTIME_STAGE_COPY_ATTRIBUTES, "copy-attributes"},
    {SONGTIME_STAGE_FLUSH, "flush"},
    {SONGTIME_STAGE_VERIFY, "verify"},
    {SONGTIME_STAGE_CHECK_UNCHANGED, "check-unchanged"},
    {SONGTIME_STAGE_BACKUP, "backup"},
    {SONGTIME_STAGE_RENAME, "rename"},
    {SONGTIME_STAGE_FLUSH_DIRECTORY, "flush-directory"},
};

// List each bit once: RepairedFlagNames does not stop at its first match, so a bit listed twice
// would be named twice.
constexpr Name kRepairedFlags[] = {
    {SONGTIME_REPAIRED_WRITTEN, "written"},         {SONGTIME_REPAIRED_REMOVED, "removed"},
    {SONGTIME_REPAIRED_INFO_FRAME, "info_frame"},   {SONGTIME_REPAIRED_SEEK_TABLE, "seek_table"},
    {SONGTIME_REPAIRED_APE_MOVED, "ape_moved"},     {SONGTIME_REPAIRED_INFO_ADDED, "info_added"},
    {SONGTIME_REPAIRED_END_UNKNOWN, "end_unknown"}, {SONGTIME_REPAIRED_MUSIC_CRC_KEPT, "music_crc_kept"},
    {SONGTIME_REPAIRED_TAG_SIZE, "tag_size"},       {SONGTIME_REPAIRED_INFO_FILLED, "info_filled"},
    {SONGTIME_REPAIRED_INFO_NO_ROOM, "info_no_room"},
    {SONGTIME_REPAIRED_JUNK_LOCATED, "junk_located"}, {SONGTIME_REPAIRED_MAY_HOLD_JUNK, "may_hold_junk"},
};

// N is deduced from the table passed in, so a table can grow without a count to keep in step.
// `unknown` is the prefix for a number without an entry: a stage of 77 missing from kStages gives
// "stage-77".
template <size_t N>
std::string Lookup(const Name (&names)[N], uint32_t value, const char *unknown) {
    // Tested before the search, so that none comes out as an empty string and not as "stage-0" or
    // the like.
    if (value == 0) return "";
    for (const Name &name : names)
        if (name.value == value) return name.word;
    return unknown + std::to_string(value);
}

}  // namespace

std::string RepairOutcomeName(uint32_t outcome) { return Lookup(kRepairOutcomes, outcome, "outcome-"); }
std::string FileOutcomeName(uint32_t outcome) { return Lookup(kFileOutcomes, outcome, "outcome-"); }
std::string RefusalName(uint32_t refusal) { return Lookup(kRefusals, refusal, "refusal-"); }
std::string StageName(uint32_t stage) { return Lookup(kStages, stage, "stage-"); }

std::vector<std::string> RepairedFlagNames(uint32_t flags) {
    std::vector<std::string> names;
    // Shifting the top bit of an unsigned 32-bit value out leaves 0, which ends the loop after 32
    // rounds. Flags of 0x5 give the words of 0x1 and then of 0x4; flags of 0 give an empty list.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((flags & bit) == 0) continue;
        bool known = false;
        for (const Name &name : kRepairedFlags) {
            if (name.value != bit) continue;
            names.push_back(name.word);
            known = true;
        }
        if (!known) {
            // The longest text is "flag-0x80000000", 15 characters and the final NUL, so 24 bytes
            // hold any bit. The 4 in the format is a least width: 0x10 is written 0010, and higher
            // bits take up to eight digits.
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "flag-0x%04x", static_cast<unsigned>(bit));
            names.push_back(buffer);
        }
    }
    return names;
}

// Does not go through Lookup, so a kind of 0 gets no empty string: without an entry in the table
// it is "kind-0".
std::string FindingName(uint32_t kind) {
    for (const Name &name : kKindNames)
        if (name.value == kind) return name.word;
    return "kind-" + std::to_string(kind);
}

// Expects one bit. A value with several bits is compared whole and not split; FlagNames does the
// splitting.
std::string FlagName(uint32_t bit) {
    for (const Name &name : kFlagNames)
        if (name.value == bit) return name.word;
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "flag-0x%04x", static_cast<unsigned>(bit));
    return buffer;
}

// An unknown bit keeps its place in the order, since FlagName gives a word for whatever bit it is
// handed.
std::vector<std::string> FlagNames(uint32_t flags) {
    std::vector<std::string> names;
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((flags & bit) != 0) names.push_back(FlagName(bit));
    return names;
}

}  // namespace songtime::cli
