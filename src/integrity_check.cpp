// The integrity check's findings: junk runs and what they hold, lost sync, cut frames, frame and LAME CRCs, info-frame counts, splices, tags.
#include "integrity_check.h"

#include <cstring>
#include <initializer_list>

#include "byte_scan.h"
#include "crc16.h"
#include "frame_crc.h"
#include "frame_header.h"
#include "indirect_call.h"

namespace songtime {

namespace {

using namespace info_format;

// Tags a junk run may begin with (an APE header looks like its footer).
using namespace tag_format;
constexpr int32_t kApeHeaderBytes = kApeFooterBytes;

// A header inside a frame is taken as the next frame's when the header one
// frame after it is there too, as far as every form of the walk holds the
// bytes (the smallest read-ahead block), or when that lies beyond.
constexpr int32_t kChainViewBytes = 4096;

template <size_t N>
bool Matches(const uint8_t *p, int32_t available, const uint8_t (&marker)[N]) {
    return available >= static_cast<int32_t>(N) && std::memcmp(p, marker, N) == 0;
}

// Encoders switch between stereo and joint stereo from frame to frame; a
// change to or from mono or dual channel is a splice.
int32_t ChannelGroup(int32_t channelMode) {
    return channelMode == header_bits::kChannelModeMono || channelMode == header_bits::kChannelModeDual ? channelMode : 0;
}

// Does the frame at `frame` (`available` bytes of it in view, `header` its
// decoded header) hold an info tag? A Xing/Info tag counts by its own four
// bytes here.
bool HasInfoTag(const uint8_t *frame, int32_t available, const HeaderFields &header) {
    return FindInfoTag(frame, available, header, kTagBytes).kind != InfoKind::kNone;
}

// The tag CRC has two definitions. LAME's covers the info frame up to the
// CRC field. ffmpeg's muxer (and its -c copy remux, which rewrites a LAME
// file's info frame) covers the frame's first 190 bytes, the CRC field's own
// two bytes taken as zeros, whatever the side information's length; the two
// agree only where the field ends at 190 (MPEG-1 stereo). A frame shorter
// than that (MPEG-2 mono, MPEG-1 mono VBR) is taken as followed by zeros, as
// the muxer's buffer holds them, not by the next frame's bytes.
constexpr int32_t kMuxerTagCrcBytes = 190;
constexpr uint8_t kMuxerZeros[kMuxerTagCrcBytes] = {};

uint16_t TagCrcByMuxer(const uint8_t *frame, int32_t length, int32_t crcAt) {
    const int32_t held = length < kMuxerTagCrcBytes ? length : kMuxerTagCrcBytes;
    const int32_t before = crcAt < held ? crcAt : held;
    uint16_t crc = LameCrc(kLameCrcStart, frame, static_cast<size_t>(before));
    const int32_t zeroed = crcAt + kCrcBytes < held ? kCrcBytes : held - before;
    crc = LameCrc(crc, kMuxerZeros, static_cast<size_t>(zeroed));
    crc = LameCrc(crc, frame + before + zeroed, static_cast<size_t>(held - before - zeroed));
    return LameCrc(crc, kMuxerZeros, static_cast<size_t>(kMuxerTagCrcBytes - held));
}

// Whether ffmpeg wrote the extension (its encoder version "Lavf..." or "Lavc..."):
// then a tag CRC that matches neither definition is shown by the muxer's.
bool WrittenByMuxer(const uint8_t *extension) {
    return extension[0] == 'L' && extension[1] == 'a' && extension[2] == 'v' && (extension[3] == 'f' || extension[3] == 'c');
}

// Does a tag begin at `p`? Then the stream's break there is the tag's, no lost bytes.
bool TagBegins(const uint8_t *p, int32_t available) {
    return Matches(p, available, kId3v1Marker) || Matches(p, available, kId3v2Marker) ||
           Matches(p, available, kApeMarker) || Matches(p, available, kLyricsBegin);
}

// Does the stream go on at `p`: a header of the same version, layer and
// sample rate (with a usable bitrate index; `format` is one the walk took)?
bool ContinuesStream(const uint8_t *p, uint32_t format) {
    using namespace header_bits;
    return HasSync(p[0], p[1]) && FormatBits(p[1], p[2]) == format && BitrateIndex(p[2]) != 15;
}

// The start of a header inside the frame at `frame` (its header decoded in
// `own`; past that header, before `length`) of the frame's version, layer,
// sample rate and channel mode, the next such header one frame further when the bytes are held, or
// that frame reaching the tags at the end (`toTags` bytes from `frame`); 0
// if none. `insideLength` receives that frame's length.
int32_t HeaderInside(const uint8_t *frame, const HeaderFields &own, int32_t length, int32_t available, uint64_t toTags,
                     int32_t &insideLength) {
    for (int32_t at = kHeaderBytes; at < length;) {
        const size_t found = FindHeaderStart(frame + at, static_cast<size_t>(length - at) + 2);
        if (found >= static_cast<size_t>(length - at)) return 0;
        const int32_t h = at + static_cast<int32_t>(found);
        HeaderFields inside;
        if (h + kHeaderBytes <= available && DecodeHeaderFields(frame + h, inside) && inside.format == own.format &&
            inside.channelMode == own.channelMode && inside.frameLength != 0) {
            const int32_t next = h + inside.frameLength;
            const int32_t limit = available < kChainViewBytes ? available : kChainViewBytes;
            if (static_cast<uint64_t>(next) >= toTags || next + kHeaderBytes > limit ||
                ContinuesStream(frame + next, own.format)) {
                insideLength = inside.frameLength;
                return h;
            }
        }
        at = h + 1;
    }
    return 0;
}

// Whether `bytes` bytes at `data` are all zero (the byte search for the
// first that is not, as wide as the processor runs).
bool AllZero(const uint8_t *data, int32_t bytes) {
    return bytes <= 0 || FindNonZeroByte(data, static_cast<size_t>(bytes)) == static_cast<size_t>(bytes);
}

}  // namespace

// For the repair (integrity_check.h); the check's own call stays inline.
uint16_t MuxerTagCrc(const uint8_t *frame, int32_t length, int32_t crcAt) noexcept { return TagCrcByMuxer(frame, length, crcAt); }

IntegrityCheck::IntegrityCheck(uint32_t options, SongFindingCallback callback, void *context) noexcept
    : options_(options), callback_(callback), context_(context) {
    musicCrcOn_ = (options_ & SONGTIME_CHECK_NO_MUSIC_CRC) == 0;
}

SONGTIME_INDIRECT_CALL void IntegrityCheck::Report(uint32_t kind, uint64_t offset, uint64_t bytes, uint32_t expected,
                                                   uint32_t found) noexcept {
    SongFinding finding;
    finding.size = sizeof finding;
    finding.kind = kind;
    finding.offset = offset;
    finding.bytes = Clip(offset, bytes);
    finding.frame = frames_;
    finding.damage = kind <= SONGTIME_FINDING_LAST_DAMAGE ? 1 : 0;
    finding.expected = expected;
    finding.found = found;
    if (finding.damage)
        ++damage_;
    else
        ++information_;
    if (kind < 32)
        kinds_ |= 1u << kind;
    else if (kind < 64)
        kindsHigh_ |= 1u << (kind - 32);
    if (callback_ != nullptr) callback_(context_, &finding);
}

// No finding reaches past the end of the data.
uint64_t IntegrityCheck::Clip(uint64_t offset, uint64_t bytes) const noexcept {
    if (!sizeKnown_) return bytes;
    if (offset >= size_) return 0;
    return bytes > size_ - offset ? size_ - offset : bytes;
}

void IntegrityCheck::Begin(uint64_t size, const TrailingTags &tags) noexcept {
    sizeKnown_ = tags.audioEnd != UINT64_MAX;
    size_ = size;
    audioEnd_ = tags.audioEnd;
    tags_ = tags;
}

void IntegrityCheck::Container(uint64_t offset, uint64_t payload, uint64_t end) noexcept {
    Report(SONGTIME_FINDING_RIFF_WAVE, offset, payload - offset);
    if (end < audioEnd_) audioEnd_ = end;  // what follows the data chunk is the container's
}

void IntegrityCheck::LeadingTag(uint64_t offset, uint64_t bytes) noexcept {
    if (sizeKnown_ && bytes > size_ - offset) {
        Report(SONGTIME_FINDING_ID3V2_PAST_END, offset, bytes, static_cast<uint32_t>(bytes),
               static_cast<uint32_t>(size_ - offset));
        return;
    }
    Report(SONGTIME_FINDING_ID3V2_TAG, offset, bytes);
    leadingTagsEnd_ = offset + bytes;
}

void IntegrityCheck::Passed(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept {
    if (offset != runEnd_) {
        runStart_ = runEnd_ = offset;
        runZeros_ = true;
        headCount_ = tailCount_ = 0;
    }
    if (bytes <= 0) return;
    for (int32_t i = 0; headCount_ < kHeadBytes && i < bytes; ++i) head_[headCount_++] = data[i];
    if (bytes >= kTailBytes) {
        std::memcpy(tail_, data + bytes - kTailBytes, kTailBytes);
        tailCount_ = kTailBytes;
    } else {
        const int32_t keep = tailCount_ + bytes > kTailBytes ? kTailBytes - bytes : tailCount_;
        std::memmove(tail_, tail_ + tailCount_ - keep, static_cast<size_t>(keep));
        std::memcpy(tail_ + keep, data, static_cast<size_t>(bytes));
        tailCount_ = keep + bytes;
    }
    if (runZeros_) runZeros_ = AllZero(data, bytes);
    runEnd_ += static_cast<uint64_t>(bytes);
}

void IntegrityCheck::ReportJunk(uint64_t from, uint64_t to, bool streamFollows, bool zeros) noexcept {
    if (to <= from) return;
    const bool before = frames_ == 0;
    uint32_t kind;
    if (before && zeros && streamFollows && from == leadingTagsEnd_)
        kind = SONGTIME_FINDING_TAG_PADDING;  // a tagger's padding left outside the tag's size
    else if (before)
        kind = zeros ? SONGTIME_FINDING_ZEROS_BEFORE_AUDIO : SONGTIME_FINDING_JUNK_BEFORE_AUDIO;
    else if (streamFollows)
        kind = zeros ? SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES : SONGTIME_FINDING_JUNK_BETWEEN_FRAMES;
    else
        kind = zeros ? SONGTIME_FINDING_ZEROS_AFTER_AUDIO : SONGTIME_FINDING_JUNK_AFTER_AUDIO;
    Report(kind, from, to - from);
}

// Where an ID3v2 tag begins a few bytes into the run of `run` bytes whose
// first bytes head_ holds, the whole tag inside the run; 0 if none.
int32_t IntegrityCheck::StrayBytesBeforeTag(uint64_t run) const noexcept {
    for (int32_t at = 1; at + kId3v2HeaderBytes <= headCount_ && static_cast<uint64_t>(at) < run; ++at) {
        if (head_[at] != kId3v2Marker[0] || !Matches(head_ + at, headCount_ - at, kId3v2Marker)) continue;
        const uint64_t tag = Id3v2TagBytes(head_ + at, headCount_ - at);
        if (tag != 0 && tag <= run - static_cast<uint64_t>(at)) return at;
    }
    return 0;
}

// In the run [from, to) between frames, whose first bytes head_ holds: where
// a frame of the stream's version, layer and sample rate begins, a few bytes
// in, that runs past `to`, where the stream was taken up again; -1 if none.
// `recorded` receives the frame's length.
int32_t IntegrityCheck::LostFrameInHead(uint64_t from, uint64_t to, int32_t &recorded) const noexcept {
    const int32_t last = headCount_ - kHeaderBytes;
    for (int32_t at = 0; at <= last && static_cast<uint64_t>(at) + kHeaderBytes < to - from; ++at) {
        if (head_[at] != header_bits::kSyncByte) continue;
        HeaderFields h;
        if (DecodeHeaderFields(head_ + at, h) && h.format == format_ && h.frameLength != 0 &&
            (channelMode_ < 0 || ChannelGroup(h.channelMode) == ChannelGroup(channelMode_)) &&
            from + static_cast<uint64_t>(at) + static_cast<uint64_t>(h.frameLength) > to) {
            recorded = h.frameLength;
            return at;
        }
    }
    return -1;
}

void IntegrityCheck::Junk(uint64_t from, uint64_t to, bool streamFollows) noexcept {
    if (to <= from) return;
    if (from == lostSyncEnd_) {
        lostSyncEnd_ = UINT64_MAX;
        return;  // the rest of the frame after the one cut short
    }
    // What the search saw of the run: its first bytes, its last, whether all were zero.
    const bool seen = runStart_ == from && runEnd_ >= to;
    const bool before = frames_ == 0;
    uint64_t pos = from;
    if (seen && headCount_ > 0) {
        // Stray bytes before an ID3v2 tag: they are the junk, the tag is a tag.
        const int32_t stray = StrayBytesBeforeTag(to - from);
        if (stray > 0) {
            ReportJunk(from, from + static_cast<uint64_t>(stray), streamFollows, AllZero(head_, stray));
            from = pos = from + static_cast<uint64_t>(stray);
            headCount_ -= stray;
            std::memmove(head_, head_ + stray, static_cast<size_t>(headCount_));
        }
        const uint64_t run = to - from;
        uint64_t tag = 0;
        uint32_t kind = 0;
        if (Matches(head_, headCount_, kId3v1Marker) && run >= static_cast<uint64_t>(kId3v1Bytes)) {
            tag = kId3v1Bytes;
            kind = SONGTIME_FINDING_ID3V1_IN_STREAM;
        } else if (Matches(head_, headCount_, kId3v2Marker) && (tag = Id3v2TagBytes(head_, headCount_)) != 0) {
            kind = before ? SONGTIME_FINDING_ID3V2_TAG : SONGTIME_FINDING_ID3V2_IN_STREAM;
        } else if (Matches(head_, headCount_, kApeMarker) && headCount_ >= kApeSizeOffset + 4) {
            tag = uint64_t{LittleEndian32(head_ + kApeSizeOffset)} + kApeHeaderBytes;
            kind = before ? SONGTIME_FINDING_APE_BEFORE_AUDIO : SONGTIME_FINDING_APE_IN_STREAM;
        }
        if (kind != 0) {
            if (tag > run) tag = run;
            Report(kind, from, tag);
            pos = from + tag;
        } else if (before) {
            // An encoder's info frame with junk after it, or whole with no
            // stream after it: alone, it is no stream, so the walk passed
            // over it; the damage is what follows.
            HeaderFields h;
            const bool frame = DecodeHeaderFields(head_, h) && h.frameLength != 0;
            const uint64_t length = frame ? static_cast<uint64_t>(h.frameLength) : 0;
            const bool alone = frame && !streamFollows && length == run;
            if (frame && (length < run || alone) && HasInfoTag(head_, headCount_, h)) {
                Report(SONGTIME_FINDING_INFO_FRAME, from, length);
                pos = from + length;
            } else if (alone) {
                // One frame and nothing else: no stream, so no audio.
                Report(SONGTIME_FINDING_LONE_FRAME, from, run);
                return;
            }
        } else if (streamFollows) {
            // A frame after a few stray bytes, itself cut short: the walk
            // took up the stream again at the next frame, inside this one.
            int32_t recorded = 0;
            const int32_t at = LostFrameInHead(from, to, recorded);
            if (at >= 0) {
                const uint64_t frame = from + static_cast<uint64_t>(at);
                ReportJunk(from, frame, true, AllZero(head_, at));
                Report(SONGTIME_FINDING_LOST_SYNC, frame, to - frame, static_cast<uint32_t>(recorded),
                       static_cast<uint32_t>(to - frame));
                return;
            }
        }
    }
    // An APE tag without a header, known by the footer that ends the run.
    uint64_t end = to;
    if (seen && tailCount_ == kTailBytes && to - pos >= static_cast<uint64_t>(kApeHeaderBytes) &&
        Matches(tail_, tailCount_, kApeMarker)) {
        const uint32_t version = LittleEndian32(tail_ + kApeVersionOffset);
        const uint64_t size = LittleEndian32(tail_ + kApeSizeOffset);
        const uint32_t flags = LittleEndian32(tail_ + kApeFlagsOffset);
        if ((version == kApeVersion1 || version == kApeVersion2) && !(flags & kApeIsHeader) &&
            size >= static_cast<uint64_t>(kApeHeaderBytes) && size <= to - pos) {
            end = to - size;
            const bool headerToo = (flags & kApeHasHeader) && end - pos >= static_cast<uint64_t>(kApeHeaderBytes);
            if (headerToo) end -= kApeHeaderBytes;
        }
    }
    // Zeros: only when the search saw the whole run and nothing but zeros.
    const bool zeros = seen && runZeros_ && pos == from && end == to;
    ReportJunk(pos, end, streamFollows, zeros);
    if (end != to) Report(before ? SONGTIME_FINDING_APE_BEFORE_AUDIO : SONGTIME_FINDING_APE_IN_STREAM, end, to - end);
}

void IntegrityCheck::StreamStart(uint64_t) noexcept {
    newStream_ = true;
    usualHeader_ = UINT32_MAX;
    usualMask_ = UINT32_MAX;  // the first frame of a stream is looked at carefully
}

void IntegrityCheck::InfoFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                               const songtime::InfoFrame &info) noexcept {
    uint32_t flags = info.kind == InfoKind::kXing ? SONGTIME_FLAG_XING
                     : info.kind == InfoKind::kInfo ? SONGTIME_FLAG_INFO
                                                   : SONGTIME_FLAG_VBRI;
    if (info.hasExtension) flags |= SONGTIME_FLAG_LAME;
    Report(SONGTIME_FINDING_INFO_FRAME, offset, static_cast<uint64_t>(length), 0, flags);
    const FrameCrc crc = CheckFrameCrc(frame, length, header);
    if (crc.result == FrameCrcResult::kMismatch)
        Report(SONGTIME_FINDING_FRAME_CRC, offset, static_cast<uint64_t>(length), crc.stored, crc.computed);

    hasInfo_ = true;
    infoOffset_ = offset;
    infoLength_ = length;
    formatKnown_ = true;
    format_ = header.format;
    newStream_ = false;
    // What the info frame records, as the walk read it.
    vbri_ = info.kind == InfoKind::kVbri;
    hasFrameCount_ = info.hasFrameCount;
    frameCount_ = info.frameCount;
    hasByteCount_ = info.hasByteCount;
    byteCount_ = info.byteCount;
    if (info.extensionOffset >= 0 && info.extensionOffset + kExtensionBytes <= length) {
        hasExtension_ = true;
        const uint8_t *e = frame + info.extensionOffset;
        musicLength_ = BigEndian32(e + kMusicLengthOffset);
        storedMusicCrc_ = BigEndian16(e + kMusicCrcOffset);
        const uint16_t storedTagCrc = BigEndian16(e + kTagCrcOffset);
        const int32_t tagCrcAt = info.extensionOffset + kTagCrcOffset;
        const uint16_t tagCrc = LameCrc(kLameCrcStart, frame, static_cast<size_t>(tagCrcAt));
        if (tagCrc != storedTagCrc) {
            const uint16_t muxerCrc = TagCrcByMuxer(frame, length, tagCrcAt);
            if (muxerCrc != storedTagCrc)
                Report(SONGTIME_FINDING_TAG_CRC, offset, static_cast<uint64_t>(length), storedTagCrc,
                       WrittenByMuxer(e) ? muxerCrc : tagCrc);
        }
    }
    ++frames_;
}

void IntegrityCheck::UpdateMusicCrc(const uint8_t *data, int64_t bytes) noexcept {
    musicCrc_ = LameCrc(musicCrc_, data, static_cast<size_t>(bytes));
}

void IntegrityCheck::FramesHeld(uint64_t, const uint8_t *data, int64_t bytes) noexcept {
    if (musicCrcOn_ && hasExtension_) UpdateMusicCrc(data, bytes);
}

void IntegrityCheck::CarefulFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &h, int32_t length,
                                  int32_t available, bool held) noexcept {
    using namespace header_bits;
    const uint32_t format = h.format;
    const int32_t bitrateIndex = h.bitrateIndex;
    const int32_t channelMode = h.channelMode;
    if (newStream_) {
        newStream_ = false;
        if (formatKnown_ && format != format_)
            Report(SONGTIME_FINDING_FORMAT_CHANGE, offset, static_cast<uint64_t>(length), format_, format);
    }
    formatKnown_ = true;
    format_ = format;
    if (firstBitrateIndex_ < 0) {
        firstBitrateIndex_ = bitrateIndex;
    } else if (!variableNoted_ && bitrateIndex != firstBitrateIndex_) {
        variableNoted_ = true;
        Report(SONGTIME_FINDING_VARIABLE_BITRATE, offset, static_cast<uint64_t>(length));
    }
    if (channelMode_ >= 0 && ChannelGroup(channelMode) != ChannelGroup(channelMode_))
        Report(SONGTIME_FINDING_CHANNEL_MODE_CHANGE, offset, static_cast<uint64_t>(length),
               static_cast<uint32_t>(channelMode_), static_cast<uint32_t>(channelMode));
    channelMode_ = channelMode;
    if (bitrateIndex == 0 && !freeFormatNoted_) {
        freeFormatNoted_ = true;
        Report(SONGTIME_FINDING_FREE_FORMAT, offset, static_cast<uint64_t>(length));
    }
    if (h.crc) {
        const FrameCrc crc = CheckFrameCrc(frame, length, h);
        if (crc.result == FrameCrcResult::kMismatch)
            Report(SONGTIME_FINDING_FRAME_CRC, offset, static_cast<uint64_t>(length), crc.stored, crc.computed);
    }
    if (HasInfoTag(frame, length, h))
        Report(SONGTIME_FINDING_INFO_FRAME_IN_STREAM, offset, static_cast<uint64_t>(length));
    if (!held && musicCrcOn_ && hasExtension_) UpdateMusicCrc(frame, length);
    // Frames with this header may take the fast path from now on: no CRC,
    // a bitrate that tells nothing new, and in Layer III room for the info
    // tags the fast path looks for.
    const bool bitrateKnown = variableNoted_ || bitrateIndex == firstBitrateIndex_;
    infoTagAt_ = h.layerCode == kLayer3 ? XingTagOffset(h) : -1;
    const bool tagsFit = infoTagAt_ < 0 || (infoTagAt_ + kTagBytes <= length && kVbriOffset + kTagBytes <= length);
    const uint32_t header = uint32_t{frame[1]} << 16 | uint32_t{frame[2]} << 8 | frame[3];
    // Compared: b1 whole (sync, version, layer, no CRC), the sample rate (and
    // the bitrate until the stream is known to vary), the channel mode.
    constexpr uint32_t kSameKind = 0xFF0CC0;
    constexpr uint32_t kBitrateBits = 0x00F000;
    usualMask_ = kSameKind | (variableNoted_ ? 0 : kBitrateBits);
    usualHeader_ = !h.crc && bitrateKnown && bitrateIndex != 0 && tagsFit ? header & usualMask_ : UINT32_MAX;

    // Does the stream go on after this frame?
    const uint64_t end = offset + static_cast<uint64_t>(length);
    uint64_t cutAt = 0;     // a frame after a lost sync, cut off at the end,
    int32_t cutLength = 0;  // and its whole length
    if (end > audioEnd_) {
        Report(SONGTIME_FINDING_CUT_FRAME, offset, audioEnd_ - offset, static_cast<uint32_t>(length),
               static_cast<uint32_t>(audioEnd_ - offset));
    } else if (end < audioEnd_) {
        const int32_t after = available - length;
        const uint64_t toTags = audioEnd_ - end;
        if (after < kHeaderBytes) {
            // The data ends within a header's length of this frame.
            const int32_t left = static_cast<uint64_t>(after) < toTags ? after : static_cast<int32_t>(toTags);
            const uint8_t *rest = frame + length;
            if (left > 0 && rest[0] == kSyncByte) {
                Defer(SONGTIME_FINDING_CUT_FRAME, end, static_cast<uint64_t>(left), 0, static_cast<uint32_t>(left));
            } else if (left > 0) {
                bool zeros = true;
                for (int32_t i = 0; i < left; ++i) zeros = zeros && rest[i] == 0;
                Defer(zeros ? SONGTIME_FINDING_ZEROS_AFTER_AUDIO : SONGTIME_FINDING_JUNK_AFTER_AUDIO, end,
                      static_cast<uint64_t>(left), 0, 0);
            }
        } else if (after >= kHeaderBytes && toTags >= static_cast<uint64_t>(kHeaderBytes) &&
                   !ContinuesStream(frame + length, format) && !TagBegins(frame + length, after)) {
            int32_t insideLength = 0;
            const int32_t inside = HeaderInside(frame, h, length, available, audioEnd_ - offset, insideLength);
            if (inside > 0) {
                Report(SONGTIME_FINDING_LOST_SYNC, offset, static_cast<uint64_t>(inside), static_cast<uint32_t>(length),
                       static_cast<uint32_t>(inside));
                lostSyncEnd_ = end;
                // The frame that follows, whose bytes the walk passes over,
                // may itself be the last one, cut off by the tags or the end.
                const uint64_t next = offset + static_cast<uint64_t>(inside);
                if (static_cast<uint64_t>(insideLength) > audioEnd_ - next) {
                    cutAt = next;
                    cutLength = insideLength;
                }
            }
        }
    }
    ++frames_;
    ++audioFrames_;
    audioBytes_ += static_cast<uint64_t>(length);
    if (cutLength != 0)
        Defer(SONGTIME_FINDING_CUT_FRAME, cutAt, audioEnd_ - cutAt, static_cast<uint32_t>(cutLength),
              static_cast<uint32_t>(audioEnd_ - cutAt));
}

void IntegrityCheck::StreamTag(uint64_t offset, uint64_t bytes) noexcept {
    // A tag after the last frame, without the footer that would have found
    // it from the end, is a tag at the end like any other.
    const bool atEnd = bytes >= audioEnd_ - offset;
    Report(atEnd ? SONGTIME_FINDING_ID3V2_TAG_AT_END : SONGTIME_FINDING_ID3V2_IN_STREAM, offset, bytes);
}

void IntegrityCheck::CutFrame(uint64_t offset, const uint8_t *, int32_t length, int32_t held) noexcept {
    // The frame's bytes are those before the tags at the end, whatever the walk held after them.
    const uint64_t present = static_cast<uint64_t>(held) > audioEnd_ - offset ? audioEnd_ - offset : static_cast<uint64_t>(held);
    Defer(SONGTIME_FINDING_CUT_FRAME, offset, present, static_cast<uint32_t>(length), static_cast<uint32_t>(present));
}

// Where the data ends is known only after the walk: a read error ends it
// early, and what it cut short is no finding of the file's.
void IntegrityCheck::Defer(uint32_t kind, uint64_t offset, uint64_t bytes, uint32_t expected, uint32_t found) noexcept {
    atEnd_ = AtEnd{true, kind, frames_, offset, bytes, expected, found};
}

void IntegrityCheck::End(uint64_t offset) noexcept { end_ = offset; }

void IntegrityCheck::CheckInfoCounts() noexcept {
    if (!hasInfo_) return;
    // An encoder writing to a pipe cannot go back to fill the counts in.
    if (hasFrameCount_ && frameCount_ == 0 && (!hasByteCount_ || byteCount_ == 0)) return;
    const uint64_t walked = audioBytes_ + static_cast<uint64_t>(infoLength_);
    const uint32_t walkedBytes = walked > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(walked);
    const uint64_t audio = audioBytes_ > UINT32_MAX ? UINT32_MAX : audioBytes_;
    const uint32_t savedFrames = frames_;
    frames_ = 0;  // the findings are the info frame's
    if (hasFrameCount_) {
        // VBRI headers count the frames with or without their own.
        const bool matches = frameCount_ == audioFrames_ || (vbri_ && frameCount_ == audioFrames_ + 1);
        if (!matches)
            Report(SONGTIME_FINDING_FRAME_COUNT, infoOffset_, static_cast<uint64_t>(infoLength_), frameCount_, audioFrames_);
    }
    if (hasByteCount_ && byteCount_ != walkedBytes && !(vbri_ && byteCount_ == audio)) {
        Report(SONGTIME_FINDING_BYTE_COUNT, infoOffset_, static_cast<uint64_t>(infoLength_), byteCount_, walkedBytes);
    } else if (hasExtension_ && musicLength_ != 0 && musicLength_ != walkedBytes) {
        Report(SONGTIME_FINDING_BYTE_COUNT, infoOffset_, static_cast<uint64_t>(infoLength_), musicLength_, walkedBytes);
    }
    if (hasExtension_ && musicCrcOn_ && musicLength_ != 0 && storedMusicCrc_ != musicCrc_)
        Report(SONGTIME_FINDING_MUSIC_CRC, infoOffset_, static_cast<uint64_t>(infoLength_), storedMusicCrc_, musicCrc_);
    frames_ = savedFrames;
}

void IntegrityCheck::Finish(int32_t result) noexcept {
    if (result == SONGTIME_READ_ERROR) {
        Report(SONGTIME_FINDING_READ_ERROR, end_, 0);
        return;  // the counts and CRCs cover only what was read
    }
    if (atEnd_.set) {
        const uint32_t savedFrames = frames_;
        frames_ = atEnd_.frame;
        Report(atEnd_.kind, atEnd_.offset, atEnd_.bytes, atEnd_.expected, atEnd_.found);
        frames_ = savedFrames;
    }
    CheckInfoCounts();
    for (int32_t i = tags_.spanCount - 1; i >= 0; --i) {
        const TagSpan &span = tags_.spans[i];
        const bool lyrics3 = span.kind == kFoundLyrics3 || span.kind == kFoundLyrics3v1;
        const uint32_t kind = span.kind == kFoundId3v1 ? SONGTIME_FINDING_ID3V1_TAG
                              : span.kind == kFoundApe ? SONGTIME_FINDING_APE_TAG
                              : lyrics3 ? SONGTIME_FINDING_LYRICS3_TAG
                                        : SONGTIME_FINDING_ID3V2_TAG_AT_END;
        // A Lyrics3 tag's version: 1 or 2.
        const uint32_t version = !lyrics3 ? 0 : span.kind == kFoundLyrics3v1 ? 1 : 2;
        Report(kind, span.offset, span.bytes, 0, version);
    }
}

}  // namespace songtime
