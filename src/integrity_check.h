// The integrity check: what the exact walk meets, turned into findings (damage, and facts that are no damage) for the host's callback.
#ifndef SONGTIME_INTEGRITY_CHECK_H
#define SONGTIME_INTEGRITY_CHECK_H

#include <cstdint>

#include "info_frame.h"
#include "songtime.h"
#include "tag_bounds.h"

namespace songtime {

// The LAME tag CRC of the info frame `frame` (`length` bytes, the CRC field
// at `crcAt`) as ffmpeg's muxer computes it: over the frame's first 190
// bytes, the field's own two bytes taken as zeros, a shorter frame taken as
// followed by zeros. LAME's own covers the frame up to the field.
uint16_t MuxerTagCrc(const uint8_t *frame, int32_t length, int32_t crcAt) noexcept;

// The exact walk's observer (see NoWalkObserver in exact_walk.h for the
// events). Each finding goes to the callback at once, from a SongFinding on
// the stack: nothing is allocated, nothing is kept but a few counters and
// the last bytes of the junk run being passed over.
//
// - Junk: each run of bytes the walk passed over, by where it lies (before
//   the first frame, between frames, after the last), named zeros when every
//   byte is 0. A run that starts with an ID3v2, ID3v1 or APE tag (or ends
//   with an APE footer) is that tag, in the stream or before the audio; a
//   few stray bytes before an ID3v2 tag are junk, the tag a tag. A single
//   frame that fills the run, with no stream in the file, is a lone frame.
//   Zeros from the end of the leading ID3v2 tags to the first frame are a
//   tagger's padding, no damage.
// - Lost sync: a frame after which the stream does not go on, while a header
//   of the stream lies inside it, a frame's length before its end (or that
//   frame reaching the tags at the end): bytes of the frame are gone. The
//   bytes up to where the walk picks the stream up again are that next
//   frame's, no junk; when that frame runs past the tags, it is the cut
//   frame. A frame a few stray bytes into a run between frames that runs
//   past where the stream goes on lost bytes the same way.
// - Cut frame: the last frame cut off by the end of the data or running into
//   the tags at the end, its bytes those before the tags; the first bytes
//   of a header at the very end.
// - CRCs: each frame's CRC-16 where its header announces one; the LAME
//   extension's tag CRC over the info frame, and its music CRC over the audio
//   frames (optional: it reads every byte of them).
// - Counts: the info frame's frame count and byte count (and the LAME music
//   length) against the frames and bytes walked.
// - Splices: a change of version, layer or sample rate between frames, a
//   change of channel mode, an info frame after the first frame.
// - Information: the tags, the info frame, free format, a varying bitrate,
//   a RIFF/WAVE wrapper (its header up to the data chunk's bytes).
class IntegrityCheck {
public:
    static constexpr bool kReadsHeaders = true;  // every frame's header, as the walk decoded it
    static constexpr bool kLooksInsideTags = false;

    IntegrityCheck(uint32_t options, SongFindingCallback callback, void *context) noexcept;

    void Begin(uint64_t size, const TrailingTags &tags) noexcept;
    void Container(uint64_t offset, uint64_t payload, uint64_t end) noexcept;
    void LeadingTag(uint64_t offset, uint64_t bytes) noexcept;
    void Passed(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept;
    void Junk(uint64_t from, uint64_t to, bool streamFollows) noexcept;
    void StreamStart(uint64_t offset) noexcept;
    void InfoFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                   const songtime::InfoFrame &info) noexcept;
    // Inline for the usual frame: the same kind of header as the last one, no
    // CRC, no info tag, the stream going on after it; anything else, and the
    // first frame of a stream, takes the careful path.
    void Frame(uint64_t offset, const uint8_t *frame, const HeaderFields &fields, int32_t length, int32_t available,
               bool held) noexcept {
        const uint64_t end = offset + static_cast<uint64_t>(length);
        const int32_t after = available - length;
        const uint32_t header = uint32_t{frame[1]} << 16 | uint32_t{frame[2]} << 8 | frame[3];
        if ((header & usualMask_) == usualHeader_ && (frame[2] >> 4) != 0 && after >= 4 && end + 4 <= audioEnd_ && frame[length] == 0xFF &&
            (frame[length + 1] & 0xFE) == (frame[1] & 0xFE) && ((frame[length + 2] ^ frame[2]) & 0x0C) == 0 &&
            (frame[length + 2] >> 4) != 0x0F && (infoTagAt_ < 0 || (length >= info_format::kVbriOffset + info_format::kTagBytes &&
                                 !IsXingTag(frame + infoTagAt_) && !IsVbriTag(frame + info_format::kVbriOffset)))) {
            if (!held && musicCrcOn_ && hasExtension_) UpdateMusicCrc(frame, length);
            ++frames_;
            ++audioFrames_;
            audioBytes_ += static_cast<uint64_t>(length);
            return;
        }
        CarefulFrame(offset, frame, fields, length, available, held);
    }
    void FramesHeld(uint64_t offset, const uint8_t *data, int64_t bytes) noexcept;
    void StreamTag(uint64_t offset, uint64_t bytes) noexcept;
    void CutFrame(uint64_t offset, const uint8_t *frame, int32_t length, int32_t held) noexcept;
    void End(uint64_t offset) noexcept;

    // After the walk, with its result: the counts and CRCs of the info frame,
    // the tags at the end, a read error.
    void Finish(int32_t result) noexcept;

    uint32_t damage() const noexcept { return damage_; }
    uint32_t information() const noexcept { return information_; }
    uint32_t kinds() const noexcept { return kinds_; }
    uint32_t kindsHigh() const noexcept { return kindsHigh_; }

private:
    static constexpr int32_t kHeadBytes = 64;  // a tag's header, or a frame header and its info tag
    static constexpr int32_t kTailBytes = 32;

    void Report(uint32_t kind, uint64_t offset, uint64_t bytes, uint32_t expected = 0, uint32_t found = 0) noexcept;
    void ReportJunk(uint64_t from, uint64_t to, bool streamFollows, bool zeros) noexcept;
    uint64_t Clip(uint64_t offset, uint64_t bytes) const noexcept;
    int32_t StrayBytesBeforeTag(uint64_t run) const noexcept;
    int32_t LostFrameInHead(uint64_t from, uint64_t to, int32_t &recorded) const noexcept;
    void CheckInfoCounts() noexcept;
    void Defer(uint32_t kind, uint64_t offset, uint64_t bytes, uint32_t expected, uint32_t found) noexcept;
    void CarefulFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length, int32_t available,
                      bool held) noexcept;
    void UpdateMusicCrc(const uint8_t *data, int64_t bytes) noexcept;

    uint32_t options_;
    SongFindingCallback callback_;
    void *context_;
    uint32_t damage_ = 0;
    uint32_t information_ = 0;
    uint32_t kinds_ = 0;
    uint32_t kindsHigh_ = 0;

    uint64_t size_ = 0;
    bool sizeKnown_ = false;
    uint64_t audioEnd_ = UINT64_MAX;
    TrailingTags tags_{};
    uint64_t end_ = 0;  // where the walk stopped
    // The finding where the data ended (a cut frame, a few bytes after the
    // last frame), reported once the walk is known to have read to the end.
    struct AtEnd {
        bool set;
        uint32_t kind;
        uint32_t frame;
        uint64_t offset;
        uint64_t bytes;
        uint32_t expected;
        uint32_t found;
    };
    AtEnd atEnd_{false, 0, 0, 0, 0, 0, 0};

    uint32_t frames_ = 0;       // frames met, the info frame included
    uint32_t audioFrames_ = 0;  // frames met after the info frame
    uint64_t audioBytes_ = 0;
    bool newStream_ = false;
    bool formatKnown_ = false;
    uint32_t format_ = 0;       // FormatBits of the last frame
    int32_t channelMode_ = -1;  // of the last audio frame
    int32_t firstBitrateIndex_ = -1;
    bool variableNoted_ = false;
    bool freeFormatNoted_ = false;
    // The header bytes 1-3 of a frame the fast path may take (protection bit
    // set, bitrate noted or the first one, the channel mode of the last
    // frame), under usualMask_; a value no masked header has until a careful
    // frame sets it. And where
    // an info tag would stand in such a frame (Layer III), else -1.
    uint32_t usualHeader_ = UINT32_MAX;
    uint32_t usualMask_ = UINT32_MAX;  // the bits compared: not padding, private, mode extension or flags; the bitrate once VBR is noted
    int32_t infoTagAt_ = -1;
    uint64_t lostSyncEnd_ = UINT64_MAX;  // the end of a frame reported as lost sync: the run from there is no junk

    // The info frame: where, and what it records.
    bool hasInfo_ = false;
    bool vbri_ = false;
    uint64_t infoOffset_ = 0;
    int32_t infoLength_ = 0;
    bool hasFrameCount_ = false;
    uint32_t frameCount_ = 0;
    bool hasByteCount_ = false;
    uint32_t byteCount_ = 0;
    bool hasExtension_ = false;
    uint32_t musicLength_ = 0;
    uint16_t storedMusicCrc_ = 0;
    uint16_t musicCrc_ = 0;
    bool musicCrcOn_ = true;

    // The junk run being passed over.
    uint64_t runStart_ = UINT64_MAX;
    uint64_t runEnd_ = UINT64_MAX;
    bool runZeros_ = true;
    int32_t headCount_ = 0;
    uint8_t head_[kHeadBytes] = {};
    int32_t tailCount_ = 0;
    uint8_t tail_[kTailBytes] = {};

    uint64_t leadingTagsEnd_ = UINT64_MAX;  // the end of the last ID3v2 tag before the audio; none: UINT64_MAX
};

}  // namespace songtime

#endif  // SONGTIME_INTEGRITY_CHECK_H
