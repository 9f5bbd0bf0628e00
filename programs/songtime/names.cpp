// The finding kinds' and flags' words: each is the macro's name after its prefix, in lower case.
#include "names.h"

#include <cstdio>

#include "songtime.h"

namespace songtime::cli {
namespace {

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

}  // namespace

std::string FindingName(uint32_t kind) {
    for (const Name &name : kKindNames)
        if (name.value == kind) return name.word;
    return "kind-" + std::to_string(kind);
}

std::string FlagName(uint32_t bit) {
    for (const Name &name : kFlagNames)
        if (name.value == bit) return name.word;
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "flag-0x%04x", static_cast<unsigned>(bit));
    return buffer;
}

std::vector<std::string> FlagNames(uint32_t flags) {
    std::vector<std::string> names;
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((flags & bit) != 0) names.push_back(FlagName(bit));
    return names;
}

}  // namespace songtime::cli
