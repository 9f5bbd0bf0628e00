// The repair plan: the runs of bytes kept, each removal with its reason, the music CRC per encode, and the info frame rewritten to tell the truth.
#include "repair_plan.h"

#include <cstring>

#include "bytes.h"
#include "crc16.h"
#include "frame_crc.h"
#include "indirect_call.h"

namespace songtime {

static_assert(kJunkSegments == kRepairSegments, "a junk decision for each encode");

namespace {

using namespace info_format;

constexpr uint32_t Bit(uint32_t kind) { return kind < 32 ? 1u << kind : 0; }

// The check's findings that name bytes a repair removes.
constexpr uint32_t kRemovalKinds =
    Bit(SONGTIME_FINDING_JUNK_BEFORE_AUDIO) | Bit(SONGTIME_FINDING_JUNK_BETWEEN_FRAMES) |
    Bit(SONGTIME_FINDING_JUNK_AFTER_AUDIO) | Bit(SONGTIME_FINDING_ZEROS_BEFORE_AUDIO) |
    Bit(SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES) | Bit(SONGTIME_FINDING_ZEROS_AFTER_AUDIO) |
    Bit(SONGTIME_FINDING_LOST_SYNC) | Bit(SONGTIME_FINDING_CUT_FRAME) | Bit(SONGTIME_FINDING_ID3V2_IN_STREAM) |
    Bit(SONGTIME_FINDING_ID3V1_IN_STREAM) | Bit(SONGTIME_FINDING_APE_IN_STREAM) |
    Bit(SONGTIME_FINDING_INFO_FRAME_IN_STREAM);

// The end padding: the second and third of the three bytes that hold delay and padding.
int32_t PaddingOf(const uint8_t *extension) {
    const uint8_t *p = extension + kDelayPaddingOffset;
    return (p[1] & 0x0F) << 8 | p[2];
}
void SetPadding(uint8_t *extension, int32_t padding) {
    uint8_t *p = extension + kDelayPaddingOffset;
    p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((padding >> 8) & 0x0F));
    p[2] = static_cast<uint8_t>(padding);
}
void SetBigEndian32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void SetBigEndian16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The LAME CRC has no final xor, so it is linear: the CRC of A then B is the
// CRC of A run on over as many zeros as B has bytes (ShiftLameCrc, in
// logarithmic time), xor the CRC of B alone.
uint16_t CombineLameCrc(uint16_t first, uint16_t second, uint64_t secondBytes) {
    return static_cast<uint16_t>(ShiftLameCrc(first, secondBytes) ^ second);
}

// Whether a frame the walk did not take (so the check never looked at it)
// may hold an info tag, which would make it an info frame in the stream:
// also when the bytes in view do not reach where a tag would stand.
bool HoldsInfoTag(const uint8_t *frame, int32_t available, const HeaderFields &header) {
    const int32_t needed = XingTagOffset(header) + kCrcBytes + kTagBytes;
    if (header.layerCode == kLayer3 && (available < needed || available < kVbriOffset + kVbriBytes)) return true;
    return FindInfoTag(frame, available, header, kTagBytes).kind != InfoKind::kNone;
}

// Counts a frame once the events it causes are reported, with the frames before it.
struct CountOnExit {
    uint32_t &count;
    ~CountOnExit() { ++count; }
};

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// The seek table after a VBRI header's counts, from its tag: the number of
// entries, their scale, the bytes of each entry, the frames each covers,
// then the entries, big-endian. Entry i is the bytes of the stream's frames
// [i * group, (i + 1) * group), the VBRI frame being frame 0, divided by the
// scale (as the Fraunhofer encoder writes it: its first entry holds its own
// frame, and the frames after the last whole group are in none).
constexpr int32_t kVbriEntriesOffset = 18;
constexpr int32_t kVbriScaleOffset = 20;
constexpr int32_t kVbriEntryBytesOffset = 22;
constexpr int32_t kVbriGroupOffset = 24;
constexpr int32_t kVbriTableOffset = 26;

// The frames per entry of the VBRI table in `frame`, or 0 when it has none
// that fits in its `length` bytes.
uint32_t VbriGroup(const uint8_t *frame, int32_t length) {
    const uint8_t *t = frame + kVbriOffset;
    if (kVbriOffset + kVbriTableOffset > length) return 0;
    const uint32_t entries = BigEndian16(t + kVbriEntriesOffset), scale = BigEndian16(t + kVbriScaleOffset);
    const uint32_t size = BigEndian16(t + kVbriEntryBytesOffset), group = BigEndian16(t + kVbriGroupOffset);
    if (entries == 0 || scale == 0 || size == 0 || size > 4 || group == 0) return 0;
    if (uint64_t{kVbriOffset + kVbriTableOffset} + uint64_t{entries} * size > static_cast<uint64_t>(length)) return 0;
    return group;
}

}  // namespace

// Whether a frame the walk did not take may be kept for its CRC: none, or
// one it can be checked against here (Layer III, whose CRC covers the side
// information, in view); a failing one is the damage the repair keeps, or,
// with the option, no reason to keep the frame.
bool RepairPlan::CrcAllowsRecovery(const uint8_t *frame, int32_t available, const HeaderFields &header) noexcept {
    if (!header.crc) return true;
    if (header.layerCode != kLayer3 || available < kHeaderBytes + kCrcBytes + SideInfoBytes(header)) return false;
    if (CheckFrameCrc(frame, header.frameLength, header).result != FrameCrcResult::kMismatch) return true;
    if (options_ & SONGTIME_REPAIR_DROP_CRC_FAILED) return false;
    report_.damageKinds |= Bit(SONGTIME_FINDING_FRAME_CRC);
    return true;
}

RepairPlan::RepairPlan(uint32_t options, RepairBlock &block, const RepairPass &pass, SongFindingCallback removed,
                       void *context) noexcept
    : options_(options), block_(block), pass_(pass), removed_(removed), context_(context) {
    report_.size = sizeof report_;
    report_.options = options;
    tocFramesKnown_ = pass.tocFramesKnown;
    tocFrames_ = pass.tocFrames;
    // The decisions on junk inside frames stay for the walks after the first.
    for (RepairBlock::JunkSegment &j : block_.junk) {
        const JunkDecision decision = j.decision;
        j = RepairBlock::JunkSegment{};
        if (pass.junkKnown) j.decision = decision;
    }
}

void RepairPlan::Begin(uint64_t size, const TrailingTags &tags) noexcept {
    size_ = size;
    if (tags.audioEnd == UINT64_MAX) failed_ = true;  // the file's size is not known
    audioEnd_ = tags.audioEnd < size ? tags.audioEnd : size;
    trailingStart_ = audioEnd_;
    apeAtEnd_ = (tags.found & kFoundApe) != 0;
}

// A wrapper's chunk sizes would have to change with the bytes removed: a
// wrapped stream is only ever found clean, its header and chunks kept.
void RepairPlan::Container(uint64_t offset, uint64_t payload, uint64_t end) noexcept {
    container_ = true;
    pass_.report = false;
    Keep(offset, payload - offset);
    if (end < trailingStart_) trailingStart_ = audioEnd_ = end;
}

void RepairPlan::LeadingTag(uint64_t offset, uint64_t bytes) noexcept {
    if (bytes > size_ - offset) {
        // Its size runs past the end: no audio is found behind it, but
        // maybe inside it (LooksInsideTag).
        tagStart_ = offset;
        tagClaim_ = bytes;
        return;
    }
    Keep(offset, bytes);
}

namespace {

// ID3v2 header flags, and the frame headers' sizes.
constexpr uint8_t kId3Unsynchronised = 0x80;
constexpr uint8_t kId3ExtendedHeader = 0x40;  // in version 2.2: the tag is compressed
constexpr uint8_t kId3Footer = 0x10;
constexpr uint32_t kSyncsafeLimit = 1u << 28;

bool HasFooter(const uint8_t *header) { return header[3] >= 4 && (header[5] & kId3Footer); }

uint32_t Syncsafe(uint32_t v) {
    return (v >> 21 & 0x7F) << 24 | (v >> 14 & 0x7F) << 16 | (v >> 7 & 0x7F) << 8 | (v & 0x7F);
}

// A syncsafe number in four bytes, or -1 when a byte has its top bit set.
int64_t ReadSyncsafe(const uint8_t *p) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return -1;
    return int64_t{p[0]} << 21 | int64_t{p[1]} << 14 | int64_t{p[2]} << 7 | p[3];
}

bool FrameIdByte(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

}  // namespace

// A tag whose size runs past the end (LeadingTag) is looked inside when its
// frames can be read here: versions 2.2 (not compressed), 2.3 and 2.4, and
// not 2.2 or 2.3 unsynchronised as a whole (their frames' bytes are not
// the stored ones).
bool RepairPlan::LooksInsideTag(uint64_t offset, const uint8_t *header) noexcept {
    if (offset != tagStart_ || tagClaim_ <= size_ - offset || keptFrames_ != 0 || infoSeen_) return false;
    const uint8_t major = header[3], flags = header[5];
    if (major < 2 || major > 4) return false;
    if (major < 4 && (flags & kId3Unsynchronised)) return false;
    if (major == 2 && (flags & kId3ExtendedHeader)) return false;
    std::memcpy(tagHeader_, header, sizeof tagHeader_);
    tagPending_ = true;
    tagRead_ = offset + kId3v2HeaderBytes;
    tagHeld_ = 0;
    tagSkip_ = 0;
    if (major >= 3 && (flags & kId3ExtendedHeader)) {
        tagState_ = TagRead::kExtendedHeader;
        tagNeed_ = 4;
    } else {
        tagState_ = TagRead::kFrameHeader;
        tagNeed_ = major == 2 ? 6 : 10;
    }
    return true;
}

// The tag's bytes after its header, in order, as the walk passes over them.
void RepairPlan::ReadTagBody(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept {
    if (tagState_ == TagRead::kBad) return;
    const uint64_t end = offset + static_cast<uint64_t>(bytes);
    if (end <= tagRead_) return;
    if (offset > tagRead_) {
        tagState_ = TagRead::kBad;  // bytes of it not seen
        return;
    }
    const uint8_t major = tagHeader_[3];
    const int32_t frameHeader = major == 2 ? 6 : 10;
    int32_t i = static_cast<int32_t>(tagRead_ - offset);
    while (i < bytes && tagState_ != TagRead::kBad) {
        switch (tagState_) {
            case TagRead::kExtendedHeader:
                tagHold_[tagHeld_++] = data[i++];
                if (tagHeld_ == 4) {
                    // Its size: 2.3 counts the bytes after the size field, 2.4
                    // (syncsafe) the whole; 2.3's next six bytes are its flags
                    // and the padding's size.
                    const int64_t total = major == 4 ? ReadSyncsafe(tagHold_) : int64_t{BigEndian32(tagHold_)} + 4;
                    if (total < 6 || static_cast<uint64_t>(total) > tagClaim_) {
                        tagState_ = TagRead::kBad;
                        break;
                    }
                    tagSkip_ = static_cast<uint64_t>(total);
                    tagNeed_ = major == 3 && total >= 10 ? 10 : 4;
                }
                if (tagHeld_ == tagNeed_) {
                    tagPaddingField_ = tagNeed_ == 10;
                    tagSkip_ -= static_cast<uint64_t>(tagNeed_);
                    tagState_ = TagRead::kFrameBody;
                }
                break;
            case TagRead::kFrameBody: {
                const uint64_t left = static_cast<uint64_t>(bytes - i);
                const uint64_t take = tagSkip_ < left ? tagSkip_ : left;
                i += static_cast<int32_t>(take);
                tagSkip_ -= take;
                if (tagSkip_ == 0) {
                    tagState_ = TagRead::kFrameHeader;
                    tagHeld_ = 0;
                    tagNeed_ = frameHeader;
                }
                break;
            }
            case TagRead::kFrameHeader:
                if (tagHeld_ == 0 && data[i] == 0) {
                    tagFramesEnd_ = offset + static_cast<uint64_t>(i);
                    tagState_ = TagRead::kPadding;
                    break;
                }
                tagHold_[tagHeld_++] = data[i++];
                if (tagHeld_ < tagNeed_) break;
                if (HasFooter(tagHeader_) && tagHold_[0] == '3' && tagHold_[1] == 'D' && tagHold_[2] == 'I') {
                    tagFramesEnd_ = offset + static_cast<uint64_t>(i) - kId3v2FooterBytes;
                    tagState_ = TagRead::kAfterFooter;
                    break;
                }
                for (int32_t k = 0; k < (major == 2 ? 3 : 4); ++k)
                    if (!FrameIdByte(tagHold_[k])) tagState_ = TagRead::kBad;
                if (tagState_ == TagRead::kBad) break;
                {
                    const int64_t size = major == 2   ? int64_t{tagHold_[3]} << 16 | int64_t{tagHold_[4]} << 8 | tagHold_[5]
                                         : major == 3 ? int64_t{BigEndian32(tagHold_ + 4)}
                                                      : ReadSyncsafe(tagHold_ + 4);
                    if (size < 0) {
                        tagState_ = TagRead::kBad;
                        break;
                    }
                    tagSkip_ = static_cast<uint64_t>(size);
                    tagState_ = TagRead::kFrameBody;
                }
                break;
            case TagRead::kPadding:
                while (i < bytes && data[i] == 0) ++i;
                if (i < bytes) tagState_ = TagRead::kBad;
                break;
            case TagRead::kAfterFooter:
            case TagRead::kBad: tagState_ = TagRead::kBad; break;
        }
    }
    tagRead_ = offset + static_cast<uint64_t>(i);
}

void RepairPlan::Patch(uint64_t offset, uint32_t value) noexcept {
    if (patchCount_ == kRepairPatches) return;
    RepairPatch &p = patches_[patchCount_++];
    p.offset = offset;
    SetBigEndian32(p.bytes, value);
}

// The audio found inside the tag starts at `audio`: the tag ends there when
// all its bytes before it were read and it can end there (its frames whole,
// then padding, or its footer just before); its sizes are then rewritten
// (the header's, the footer's, version 2.3's padding size) and every byte of
// it kept. Otherwise the plan is not to be trusted.
void RepairPlan::CloseTag(uint64_t audio) noexcept {
    tagPending_ = false;
    const bool footer = HasFooter(tagHeader_);
    const bool boundary = (tagState_ == TagRead::kFrameHeader && tagHeld_ == 0) ||
                          (tagState_ == TagRead::kFrameBody && tagSkip_ == 0);
    if (boundary) tagFramesEnd_ = audio;
    const bool ends = footer ? tagState_ == TagRead::kAfterFooter : boundary || tagState_ == TagRead::kPadding;
    const uint64_t body = audio - tagStart_ - kId3v2HeaderBytes - (footer ? kId3v2FooterBytes : 0);
    if (tagRead_ != audio || !ends || audio < tagStart_ + kId3v2HeaderBytes || body >= kSyncsafeLimit) {
        failed_ = true;
        return;
    }
    const uint32_t size = Syncsafe(static_cast<uint32_t>(body));
    Patch(tagStart_ + 6, size);
    if (footer) Patch(audio - 4, size);
    if (tagPaddingField_) Patch(tagStart_ + kId3v2HeaderBytes + 6, Clamp32(audio - tagFramesEnd_));
    report_.flags |= SONGTIME_REPAIRED_TAG_SIZE;
    Keep(tagStart_, audio - tagStart_);
}

void RepairPlan::Passed(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept {
    if (bytes <= 0) return;
    if (tagPending_) ReadTagBody(offset, data, bytes);
    const uint64_t end = offset + static_cast<uint64_t>(bytes);
    if (!infoSeen_ && keptFrames_ == 0) {
        if (offset != runEnd_) {
            runStart_ = runEnd_ = offset;
            runHeld_ = 0;
        }
        const int32_t room = kRepairFrameBytes - runHeld_;
        const int32_t take = bytes < room ? bytes : room;
        std::memcpy(block_.runHead + runHeld_, data, static_cast<size_t>(take));
        runHeld_ += take;
        runEnd_ = end;
    }
    PassJunkTail(offset, data, bytes);
    if (!recovering_) LookForLoneFrame(offset, data, bytes);
    // The bytes of a frame found inside one cut short, after the walk's view
    // of the short one (or of a lone frame in a junk run).
    if (recovering_ && offset <= recoveredCovered_ && end > recoveredCovered_ && recoveredCovered_ < recoveredEnd_) {
        const uint64_t to = end < recoveredEnd_ ? end : recoveredEnd_;
        if (crcOn_) Crc(data + (recoveredCovered_ - offset), static_cast<size_t>(to - recoveredCovered_));
        recoveredCovered_ = to;
    }
}

void RepairPlan::Junk(uint64_t from, uint64_t to, bool streamFollows) noexcept {
    if (recovering_ && recoveringLone_ && !streamFollows) recoveredCovered_ = 0;  // a lone frame only between frames
    if (recovering_) DecideRecovered(to);
    if (streamFollows) LookInsideFrame(from, to);
}

void RepairPlan::Found(const SongFinding &f, bool inJunk, uint64_t frameAt) noexcept {
    const uint32_t kind = f.kind;
    if (frameAt != UINT64_MAX && f.offset == frameAt) {
        frameKinds_ |= Bit(kind);
        if (kind == SONGTIME_FINDING_LOST_SYNC) lostSyncBytes_ = f.bytes;
    }
    switch (kind) {
        case SONGTIME_FINDING_VARIABLE_BITRATE: variableBitrate_ = true; break;
        case SONGTIME_FINDING_TAG_CRC: tagCrcBad_ = true; break;
        case SONGTIME_FINDING_FORMAT_CHANGE: report_.damageKinds |= Bit(kind); break;
        case SONGTIME_FINDING_CUT_FRAME:
            if (f.offset == endFrameCut_) return;  // the frame cut short, the last frame inside it kept
            cutAtEnd_ = true;
            break;
        case SONGTIME_FINDING_FREE_FORMAT: freeFormat_ = true; break;
        default: break;
    }
    if (inJunk) {
        if (tagPending_) return;  // the bytes of the tag the audio is looked for in
        switch (kind) {
            case SONGTIME_FINDING_ID3V2_TAG:
            case SONGTIME_FINDING_TAG_PADDING: Keep(f.offset, f.bytes); return;
            case SONGTIME_FINDING_APE_BEFORE_AUDIO:
                if (apeAtEnd_ || apeMoved_) {
                    // Two APE tags would make one unreadable: this one stays where it is.
                    report_.damageKinds |= Bit(kind);
                    Keep(f.offset, f.bytes);
                    return;
                }
                if (f.offset < keptEnd_) {
                    failed_ = true;
                    return;
                }
                RemoveGap(keptEnd_, f.offset);
                apeMoved_ = true;
                apeOffset_ = f.offset;
                apeBytes_ = f.bytes;
                keptEnd_ = f.offset + f.bytes;
                lastPieceEnd_ = UINT64_MAX;
                return;
            case SONGTIME_FINDING_INFO_FRAME:
                // An info frame the walk passed over (junk after it): it is the stream's first frame again.
                if (!infoSeen_ && f.offset == runStart_ && f.bytes <= static_cast<uint64_t>(runHeld_) && f.offset >= keptEnd_) {
                    HeaderFields h;
                    const int32_t length = static_cast<int32_t>(f.bytes);
                    if (DecodeHeaderFields(block_.runHead, h) && h.frameLength == length) {
                        const songtime::InfoFrame info = ReadInfoFrame(block_.runHead, length, h);
                        if (info.kind != InfoKind::kNone) {
                            ++walkedFrames_;
                            tagCrcBad_ = true;  // the check did not look at its tag CRC: it is written afresh
                            TakeInfoFrame(f.offset, block_.runHead, h, length, info);
                            return;
                        }
                    }
                }
                break;
            case SONGTIME_FINDING_LOST_SYNC:
                // A frame cut short inside a junk run: one of the stream's frames, gone.
                if (segmentCount_ > 0) ++segments_[segmentCount_ - 1].recoveredFrames;
                break;
            default: break;
        }
    }
    const bool removal = (kRemovalKinds & Bit(kind)) != 0 ||
                         (kind == SONGTIME_FINDING_FRAME_CRC && (options_ & SONGTIME_REPAIR_DROP_CRC_FAILED));
    if (removal && hintCount_ < kHints) hints_[hintCount_++] = Hint{f.offset, f.bytes, kind, f.frame};
}

void RepairPlan::InfoFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                           const songtime::InfoFrame &info) noexcept {
    const CountOnExit count{walkedFrames_};
    if (frameKinds_ & Bit(SONGTIME_FINDING_FRAME_CRC)) report_.damageKinds |= Bit(SONGTIME_FINDING_FRAME_CRC);
    frameKinds_ = 0;
    TakeInfoFrame(offset, frame, header, length, info);
}

void RepairPlan::TakeInfoFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                               const songtime::InfoFrame &info) noexcept {
    infoSeen_ = true;
    infoOffset_ = offset;
    infoLength_ = length;
    info_ = info;
    infoHeader_ = header;
    infoInPlace_ = length <= kRepairFrameBytes;
    if (infoInPlace_) std::memcpy(block_.infoFrame, frame, static_cast<size_t>(length));
    if (infoInPlace_ && info.kind == InfoKind::kVbri) vbriGroup_ = VbriGroup(frame, length);
    StartSegment(offset, frame, length, info);
    crcOn_ = segments_[0].hasExtension;
    if (!tocFramesKnown_ && info.hasFrameCount) tocFrames_ = info.frameCount;
    runFormat_ = header.format;
    runFrames_ = 1;  // a guess, right unless frames are lost
    Keep(offset, static_cast<uint64_t>(length));
}

void RepairPlan::StartSegment(uint64_t offset, const uint8_t *frame, int32_t length, const songtime::InfoFrame &info) noexcept {
    if (segmentCount_ == kRepairSegments) {
        segmentsOverflow_ = true;
        return;
    }
    if (segmentCount_ > 0) EndSegment(segmentCount_ - 1);  // the encode before is complete
    RepairSegment &s = segments_[segmentCount_++];
    s = RepairSegment{};
    s.start = offset;
    s.infoLength = length;
    s.hasFrameCount = info.hasFrameCount;
    s.frameCount = info.frameCount;
    if (info.extensionOffset >= 0 && info.extensionOffset + kExtensionBytes <= length) {
        const uint8_t *e = frame + info.extensionOffset;
        s.hasExtension = true;
        s.musicLength = BigEndian32(e + kMusicLengthOffset);
        s.storedCrc = BigEndian16(e + kMusicCrcOffset);
        s.padding = PaddingOf(e);
    }
}

void RepairPlan::Crc(const uint8_t *data, size_t bytes) noexcept {
    if (segmentCount_ == 0) return;
    RepairSegment &s = segments_[segmentCount_ - 1];
    s.crc = LameCrc(s.crc, data, bytes);
}

void RepairPlan::FlushCrc() noexcept {
    if (pendingCrcBytes_ != 0) Crc(pendingCrc_, pendingCrcBytes_);
    pendingCrc_ = nullptr;
    pendingCrcBytes_ = 0;
}

void RepairPlan::Frame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                       int32_t available, bool held) noexcept {
    const CountOnExit count{walkedFrames_};
    lastFrameEnd_ = UINT64_MAX;
    if (recovering_) DecideRecovered(offset);
    const uint32_t kinds = frameKinds_;
    frameKinds_ = 0;
    if (kinds & Bit(SONGTIME_FINDING_INFO_FRAME_IN_STREAM)) {
        // The join of two encodes: its info frame goes, the second encode is checked against it.
        FlushCrc();
        ++report_.framesRemoved;
        // An exact copy of the first encode's info frame, in that encode: it
        // goes, and the encode goes on (its frames after it counted, its CRC
        // summed on, its end padding kept when its last frame is intact).
        if (segmentCount_ == 1 && infoInPlace_ && length == infoLength_ && available >= length &&
            std::memcmp(frame, block_.infoFrame, static_cast<size_t>(length)) == 0)
            return;
        const int32_t inView = available < length ? available : length;
        StartSegment(offset, frame, length, ReadInfoFrame(frame, inView, header));
        return;
    }
    RepairSegment *s = segmentCount_ > 0 ? &segments_[segmentCount_ - 1] : nullptr;
    if (s != nullptr) {
        ++s->walkedFrames;
        s->walkedBytes += static_cast<uint64_t>(length);
    }
    if (kinds & Bit(SONGTIME_FINDING_CUT_FRAME)) {  // running into the tags at the end
        FlushCrc();
        ++report_.framesRemoved;
        // The cut found by this frame alone: it may hold the intact last frame.
        if (KeepLastFrameInside(offset, frame, available)) cutAtEnd_ = false;
        return;
    }
    if (kinds & Bit(SONGTIME_FINDING_LOST_SYNC)) {
        // Bytes of this frame are gone; the next frame's header lies inside it.
        FlushCrc();
        ++report_.framesRemoved;
        const uint64_t inside = lostSyncBytes_;
        HeaderFields next;
        if (inside + kHeaderBytes <= static_cast<uint64_t>(available) && inside < static_cast<uint64_t>(length) &&
            DecodeHeaderFields(frame + inside, next) && next.format == header.format && next.frameLength != 0 &&
            inside + static_cast<uint64_t>(next.frameLength) > static_cast<uint64_t>(length) &&
            !HoldsInfoTag(frame + inside, available - static_cast<int32_t>(inside), next) &&
            CrcAllowsRecovery(frame + inside, available - static_cast<int32_t>(inside), next)) {
            recovering_ = true;
            recoveredStart_ = offset + inside;
            recoveredEnd_ = recoveredStart_ + static_cast<uint64_t>(next.frameLength);
            recoveredCovered_ = offset + static_cast<uint64_t>(length);
            recoveredFormat_ = next.format;
            recoveredHeader_ = next;
            crcBeforeRecovered_ = s != nullptr ? s->crc : 0;
            if (crcOn_) Crc(frame + inside, static_cast<size_t>(static_cast<uint64_t>(length) - inside));
        }
        return;
    }
    if (kinds & Bit(SONGTIME_FINDING_FRAME_CRC)) {
        if (options_ & SONGTIME_REPAIR_DROP_CRC_FAILED) {
            FlushCrc();
            ++report_.framesRemoved;
            if (s != nullptr) s->loss = true;
            return;
        }
        ++crcFailedKept_;  // damage kept, unless a cut of junk inside it restores it
    }
    if (keptFrames_ == 0) firstHeader_ = header;
    KeepFrame(offset, frame, length, held, header.format);
    // The frame just kept: its bytes are held when the walk may find junk
    // after it (the next header is not in view where this frame ends).
    if (keptEnd_ != offset + static_cast<uint64_t>(length)) return;  // not kept
    lastFrameEnd_ = keptEnd_;
    lastFrameLength_ = static_cast<uint32_t>(length);
    const bool followed = available >= length + kHeaderBytes && frame[length] == 0xFF &&
                          (frame[length + 1] & 0xFE) == (frame[1] & 0xFE) && ((frame[length + 2] ^ frame[2]) & 0x0C) == 0 &&
                          (frame[length + 2] >> 4) != 0x0F;
    if (followed || length > kRepairFrameBytes || length <= kHeaderBytes) {
        junkFrameAt_ = UINT64_MAX;
        return;
    }
    NoteFrameBytes(offset, frame, header, length);
}

// In line: the frames' path.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline)) inline
#endif
void RepairPlan::KeepFrame(uint64_t offset, const uint8_t *frame, int32_t length, bool held, uint32_t format) noexcept {
    // A walk of the repaired file finds a run of one format only as two
    // frames at least (an info frame counts): a frame left alone in its
    // format would be lost to it.
    if (runFrames_ == 0 || format != runFormat_) {
        if (runFrames_ == 1) loneFrame_ = true;
        runFormat_ = format;
        runFrames_ = 0;
    }
    ++runFrames_;
    if (offset < keptEnd_) {
        failed_ = true;  // the walk's frames overlap what was kept: no plan to trust
        return;
    }
    if (crcOn_) {
        if (held && pendingCrc_ != nullptr && pendingCrc_ + pendingCrcBytes_ == frame) {
            pendingCrcBytes_ += static_cast<size_t>(length);
        } else {
            FlushCrc();
            if (held) {
                pendingCrc_ = frame;
                pendingCrcBytes_ = static_cast<size_t>(length);
            } else {
                Crc(frame, static_cast<size_t>(length));
            }
        }
    }
    if (offset == keptEnd_ && offset == lastPieceEnd_ && pieceCount_ > 0 && !tagPending_ && length > 0) {
        // Right after the last piece (frames back to back): it grows, as Keep
        // would grow it, without a gap to remove or a tag to close; its
        // stored length catches up in FlushPiece.
        const uint64_t bytes = static_cast<uint64_t>(length);
        keptEnd_ = offset + bytes;
        report_.outputBytes += bytes;
        pieceGrowth_ += bytes;
        lastPieceEnd_ = keptEnd_;
    } else {
        Keep(offset, static_cast<uint64_t>(length));
    }
    const uint32_t k = keptFrames_;
    const uint32_t place = Clamp32(keptAudioBytes_);
    if (vbriGroup_ != 0) {
        // The VBRI frame is the stream's frame 0: this one is frame k + 1.
        const uint32_t g = (k + 1) / vbriGroup_;
        if ((k + 1) % vbriGroup_ == 0 && g < static_cast<uint32_t>(kRepairPlacedFrames)) block_.framePlaces[g] = place;
    } else if (k < static_cast<uint32_t>(kRepairPlacedFrames)) {
        block_.framePlaces[k] = place;
    }
    if (tocFrames_ != 0)
        while (tocNext_ < 100 && uint64_t{static_cast<uint32_t>(tocNext_)} * tocFrames_ / 100 == k) tocPlaces_[tocNext_++] = place;
    if (firstAudioOffset_ == UINT64_MAX) firstAudioOffset_ = offset;
    ++keptFrames_;
    keptAudioBytes_ += static_cast<uint64_t>(length);
    if (segmentCount_ > 0) segments_[segmentCount_ - 1].keptBytes += static_cast<uint64_t>(length);
}

// A frame the walk passed over in a junk run between frames (a lone header:
// the walk takes a frame found after junk only with the next header right
// after it) is kept when its CRC-16 confirms it: a header of the stream's
// format with the protection bit, the whole frame in these bytes, its CRC
// matching, no info tag in it. It is then taken as a frame found inside one
// cut short is (below): kept when the stream is taken up again after it, the
// junk before and after it removed. Without a CRC it stays in the junk.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void RepairPlan::LookForLoneFrame(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept {
    if (keptFrames_ == 0 || runFrames_ == 0 || tagPending_ || freeFormat_ || offset < keptEnd_) return;
    for (int32_t i = 0; i + kHeaderBytes <= bytes; ++i) {
        // The next 0xFF that can start a header.
        const void *sync = std::memchr(data + i, 0xFF, static_cast<size_t>(bytes - kHeaderBytes + 1 - i));
        if (sync == nullptr) return;
        i = static_cast<int32_t>(static_cast<const uint8_t *>(sync) - data);
        HeaderFields h;
        if (!DecodeHeaderFields(data + i, h) || !h.crc || h.format != runFormat_ || h.frameLength == 0 ||
            h.frameLength > bytes - i)
            continue;
        const uint8_t *frame = data + i;
        if (CheckFrameCrc(frame, h.frameLength, h).result != FrameCrcResult::kMatches ||
            FindInfoTag(frame, h.frameLength, h, kTagBytes).kind != InfoKind::kNone)
            continue;
        FlushCrc();
        recovering_ = true;
        recoveringLone_ = true;
        recoveredStart_ = offset + static_cast<uint64_t>(i);
        recoveredEnd_ = recoveredStart_ + static_cast<uint64_t>(h.frameLength);
        recoveredCovered_ = recoveredStart_;
        recoveredFormat_ = h.format;
        recoveredHeader_ = h;
        crcBeforeRecovered_ = segmentCount_ > 0 ? segments_[segmentCount_ - 1].crc : 0;
        return;
    }
}

// A frame found inside one cut short is kept when all its bytes were seen
// before the stream was taken up again at `limit`.
void RepairPlan::DecideRecovered(uint64_t limit) noexcept {
    recovering_ = false;
    recoveringLone_ = false;
    const bool whole = recoveredCovered_ == recoveredEnd_ && recoveredEnd_ <= limit && recoveredEnd_ <= audioEnd_;
    if (!whole) {
        if (segmentCount_ > 0) segments_[segmentCount_ - 1].crc = crcBeforeRecovered_;
        return;
    }
    if (segmentCount_ > 0) ++segments_[segmentCount_ - 1].recoveredFrames;
    // Its CRC is summed already; KeepFrame must not sum it again.
    const bool crcOn = crcOn_;
    crcOn_ = false;
    if (keptFrames_ == 0) firstHeader_ = recoveredHeader_;  // an added info frame takes the first kept frame's format
    KeepFrame(recoveredStart_, nullptr, static_cast<int32_t>(recoveredEnd_ - recoveredStart_), false, recoveredFormat_);
    crcOn_ = crcOn;
}

void RepairPlan::StreamTag(uint64_t offset, uint64_t bytes) noexcept {
    if (bytes >= audioEnd_ - offset) Keep(offset, audioEnd_ - offset);  // a tag at the end, without the footer that finds it there
}

void RepairPlan::CutFrame(uint64_t offset, const uint8_t *frame, int32_t, int32_t held) noexcept {
    if (segmentCount_ > 0) ++segments_[segmentCount_ - 1].recoveredFrames;
    if (!KeepLastFrameInside(offset, frame, held)) cutAtEnd_ = true;
}

// A frame cut short right before a shorter last frame reaches past the end
// of the audio (the file's end or the tags after it), so the walk takes it
// for a last frame cut off there: the last frame is inside it. A header of
// the stream's format whose frame ends exactly at the end of the audio, the
// only one there, is kept as that frame (as inside the stream after a lost
// sync) when it holds no info tag and its CRC, if it has one, passes; the
// bytes before it are the frame cut short (lost sync), and the end is intact.
// Out of line: the frames' path does not carry its locals.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
bool RepairPlan::KeepLastFrameInside(uint64_t offset, const uint8_t *frame, int32_t held) noexcept {
    // Its bytes in view must reach the end of the audio.
    if (frame == nullptr || offset >= audioEnd_ || static_cast<uint64_t>(held) < audioEnd_ - offset) return false;
    const int32_t present = static_cast<int32_t>(audioEnd_ - offset);
    if (present <= 2 * kHeaderBytes) return false;
    HeaderFields cut;
    if (!DecodeHeaderFields(frame, cut)) return false;
    int32_t at = -1;
    HeaderFields last{};
    for (int32_t i = kHeaderBytes; i + kHeaderBytes <= present; ++i) {
        HeaderFields h;
        if (frame[i] != 0xFF || !DecodeHeaderFields(frame + i, h) || h.format != cut.format || h.frameLength != present - i) continue;
        if (at >= 0) return false;  // two would end there: neither is taken
        at = i;
        last = h;
    }
    if (at < 0) return false;
    const uint8_t *inside = frame + at;
    const int32_t length = present - at;
    // Whole in view: no info tag in it, and its CRC, where it has one, passes.
    if (FindInfoTag(inside, length, last, kTagBytes).kind != InfoKind::kNone) return false;
    if (last.crc && CheckFrameCrc(inside, length, last).result == FrameCrcResult::kMismatch) return false;
    FlushCrc();
    // The bytes before it: the check's cut frame, where it named it already, is a frame cut short.
    bool named = false;
    for (int32_t i = 0; i < hintCount_; ++i) {
        Hint &h = hints_[i];
        if (h.offset == offset && h.kind == SONGTIME_FINDING_CUT_FRAME) {
            h.kind = SONGTIME_FINDING_LOST_SYNC;
            h.bytes = static_cast<uint64_t>(at);
            named = true;
        }
    }
    if (!named && hintCount_ < kHints)
        hints_[hintCount_++] = Hint{offset, static_cast<uint64_t>(at), SONGTIME_FINDING_LOST_SYNC, walkedFrames_};
    endFrameCut_ = offset;
    if (segmentCount_ > 0) ++segments_[segmentCount_ - 1].recoveredFrames;
    if (keptFrames_ == 0) firstHeader_ = last;
    KeepFrame(offset + static_cast<uint64_t>(at), inside, length, false, last.format);
    return true;
}

void RepairPlan::End(uint64_t) noexcept {
    if (recovering_ && recoveringLone_) recoveredCovered_ = 0;  // a lone frame only between frames
    if (recovering_) DecideRecovered(audioEnd_);
    FlushCrc();
}

void RepairPlan::FlushPiece() noexcept {
    if (pieceGrowth_ == 0) return;
    const uint64_t last = pieceCount_ - 1;
    if (last >= pass_.firstPiece && last - pass_.firstPiece < static_cast<uint64_t>(kRepairPieces))
        block_.pieces[last - pass_.firstPiece].bytes += pieceGrowth_;
    pieceGrowth_ = 0;
}

void RepairPlan::Keep(uint64_t offset, uint64_t bytes) noexcept {
    FlushPiece();
    if (tagPending_) CloseTag(offset);
    if (bytes == 0) return;
    if (offset < keptEnd_) {
        failed_ = true;
        return;
    }
    if (offset > keptEnd_) RemoveGap(keptEnd_, offset);
    keptEnd_ = offset + bytes;
    report_.outputBytes += bytes;
    if (pieceCount_ > 0 && offset == lastPieceEnd_) {
        const uint64_t last = pieceCount_ - 1;
        if (last >= pass_.firstPiece && last - pass_.firstPiece < static_cast<uint64_t>(kRepairPieces))
            block_.pieces[last - pass_.firstPiece].bytes += bytes;
    } else {
        const uint64_t index = pieceCount_++;
        if (index >= pass_.firstPiece && index - pass_.firstPiece < static_cast<uint64_t>(kRepairPieces))
            block_.pieces[index - pass_.firstPiece] = RepairPiece{offset, bytes};
    }
    lastPieceEnd_ = offset + bytes;
}

// Bytes [from, to) are left out: each part reported by the finding that
// names it, what none names as junk by where it lies.
void RepairPlan::RemoveGap(uint64_t from, uint64_t to) noexcept {
    if (to <= from) return;
    if (infoSeen_ && from >= infoOffset_ && to < audioEnd_) streamShifted_ = true;  // frames after it move
    const bool before = keptFrames_ == 0;
    const bool after = from >= audioEnd_ || to >= audioEnd_;
    const uint32_t junk = before  ? SONGTIME_FINDING_JUNK_BEFORE_AUDIO
                          : after ? SONGTIME_FINDING_JUNK_AFTER_AUDIO
                                  : SONGTIME_FINDING_JUNK_BETWEEN_FRAMES;
    uint64_t at = from;
    int32_t kept = 0;
    for (int32_t i = 0; i < hintCount_; ++i) {
        const Hint h = hints_[i];
        const uint64_t end = h.offset + h.bytes;
        if (end <= from) continue;  // before this gap: no longer of use
        if (h.offset >= to) {
            hints_[kept++] = h;
            continue;
        }
        const uint64_t start = h.offset > at ? h.offset : at;
        const uint64_t stop = end < to ? end : to;
        if (start > at) Emit(junk, at, start, walkedFrames_);
        if (stop > start) Emit(h.kind, start, stop, h.frame);
        if (stop > at) at = stop;
        if (end > to) hints_[kept++] = h;
    }
    hintCount_ = kept;
    if (at < to) Emit(junk, at, to, walkedFrames_);
}

SONGTIME_INDIRECT_CALL void RepairPlan::Emit(uint32_t kind, uint64_t from, uint64_t to, uint32_t frame) noexcept {
    // Bytes an encode's music CRC covered are gone with a frame cut short
    // or cut off; a junk run or a tag between frames takes none of them
    // (inserted inside a frame, it does, but nothing tells: its CRC stays).
    if (kind == SONGTIME_FINDING_LOST_SYNC || kind == SONGTIME_FINDING_CUT_FRAME || kind == SONGTIME_FINDING_FRAME_CRC)
        for (int32_t i = segmentCount_ - 1; i >= 0; --i)
            if (segments_[i].start <= from) {
                segments_[i].loss = true;
                break;
            }
    const uint32_t index = report_.removals++;
    report_.removedBytes += to - from;
    report_.flags |= SONGTIME_REPAIRED_REMOVED;
    if (!pass_.report || removed_ == nullptr) return;
    if (pass_.junkKnown && index < pass_.junkReportFrom) return;  // reported already
    SongFinding f;
    f.size = sizeof f;
    f.kind = kind;
    f.offset = from;
    f.bytes = to - from;
    f.frame = frame;
    f.damage = kind <= SONGTIME_FINDING_LAST_DAMAGE ? 1 : 0;
    f.expected = 0;
    f.found = from == markedRunAt_ ? markedFrameLength_ : 0;  // the frame before may hold the run's first bytes
    if (suppressed_) {
        // Held back until the music CRC decides; a run it decides on may be marked then.
        if (heldCount_ < kRepairHeldRemovals) {
            const bool decided = from == heldMarkAt_;
            if (decided) f.found = heldMarkLength_;
            block_.held[heldCount_++] = RepairBlock::HeldRemoval{f, decided ? heldMarkSegment_ : -1};
        } else {
            heldOverflow_ = true;
        }
        return;
    }
    removed_(context_, &f);
}

// The removals held back, once the music CRC decided: reported now when
// none of its decisions moved a removal and all were held; otherwise the
// walk that knows the decisions reports them.
void RepairPlan::ReportHeld() noexcept {
    if (!suppressed_ || heldOverflow_) return;
    for (const RepairBlock::JunkSegment &j : block_.junk)
        if (j.decision.verdict == JunkVerdict::kCut) return;
    suppressed_ = false;
    if (!pass_.report || removed_ == nullptr) return;
    for (int32_t i = 0; i < heldCount_; ++i) {
        SongFinding f = block_.held[i].finding;
        const int32_t segment = block_.held[i].segment;
        if (segment >= 0 && block_.junk[segment].decision.verdict != JunkVerdict::kMarked) f.found = 0;
        removed_(context_, &f);
    }
}

// The seek table: entry i is the byte at i % of the frames (of the playing
// time, every frame playing as long), from the info frame's start, in 256ths
// of the stream's bytes (the info frame and the audio frames).
void RepairPlan::WriteToc(uint8_t *toc, uint64_t infoLength) noexcept {
    const uint32_t n = keptFrames_;
    const uint64_t total = infoLength + keptAudioBytes_;
    const bool guessed = tocFrames_ == n && tocNext_ == 100;
    for (int32_t i = 0; i < 100; ++i) {
        const uint64_t target = uint64_t{static_cast<uint32_t>(i)} * n / 100;
        uint64_t place;
        if (n == 0) {
            place = 0;
        } else if (guessed) {
            place = tocPlaces_[i];
        } else if (target < static_cast<uint64_t>(kRepairPlacedFrames)) {
            place = block_.framePlaces[target];
        } else {
            needsTocWalk_ = true;  // the frames are more than were placed: a walk that knows their number places them
            return;
        }
        const uint64_t value = total == 0 ? 0 : 256 * (infoLength + place) / total;
        toc[i] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
}

// The VBRI table of the frames kept, entries as the stored table has them
// (see VbriGroup); true when it changed.
bool RepairPlan::WriteVbriTable() noexcept {
    uint8_t *t = block_.infoFrame + kVbriOffset;
    const uint32_t entries = BigEndian16(t + kVbriEntriesOffset), scale = BigEndian16(t + kVbriScaleOffset);
    const uint32_t size = BigEndian16(t + kVbriEntryBytesOffset), group = vbriGroup_;
    const uint64_t frames = uint64_t{keptFrames_} + 1;  // the VBRI frame counted
    const uint64_t end = static_cast<uint64_t>(infoLength_) + keptAudioBytes_;
    // Where the stream's frame g * group starts, from the VBRI frame's start.
    const auto place = [&](uint64_t g) -> uint64_t {
        if (g == 0) return 0;
        if (g * group >= frames) return end;
        return static_cast<uint64_t>(infoLength_) + block_.framePlaces[g];
    };
    const uint64_t most = size >= 4 ? UINT32_MAX : (uint64_t{1} << (8 * size)) - 1;
    bool changed = false;
    uint8_t *entry = t + kVbriTableOffset;
    for (uint32_t i = 0; i < entries; ++i, entry += size) {
        uint64_t value = place(uint64_t{i} + 1) - place(i);
        value = value / scale > most ? most : value / scale;
        for (uint32_t b = 0; b < size; ++b) {
            const uint8_t byte = static_cast<uint8_t>(value >> (8 * (size - 1 - b)));
            if (entry[b] != byte) changed = true;
            entry[b] = byte;
        }
    }
    return changed;
}

// With SONGTIME_REPAIR_WRITE_INFO: the frame count, byte count and seek
// table a Xing/Info header lacks are put in their places (as 0 here, the
// values written by RewriteInfo), the fields and the LAME extension after
// them moved with their bytes intact, when the frame has as many zero bytes
// after its last field (or its extension) as that takes; otherwise nothing
// changes and the report says so.
void RepairPlan::FillXingFields() noexcept {
    if (info_.kind != InfoKind::kXing && info_.kind != InfoKind::kInfo) return;
    uint8_t *f = block_.infoFrame;
    const int32_t length = infoLength_;
    const int32_t tag = info_.tagOffset;
    if (tag < 0 || tag + kTagBytes + kXingFlagsBytes > length) return;
    const uint32_t flags = BigEndian32(f + tag + kTagBytes);
    constexpr uint32_t kCounts = kXingHasFrames | kXingHasBytes | kXingHasToc;
    const uint32_t missing = ~flags & kCounts;
    if (missing == 0) return;
    // The fields in their order, where each stands or would go.
    struct Field {
        uint32_t flag;
        int32_t bytes;
    };
    static constexpr Field kFields[] = {{kXingHasFrames, kXingFieldBytes}, {kXingHasBytes, kXingFieldBytes},
                                        {kXingHasToc, kXingTocBytes}, {kXingHasQuality, kXingFieldBytes}};
    int32_t at[4] = {};
    int32_t end = tag + kTagBytes + kXingFlagsBytes;
    int32_t inserted = 0;
    for (int32_t i = 0; i < 4; ++i) {
        at[i] = end;
        if (flags & kFields[i].flag) end += kFields[i].bytes;
        else if (missing & kFields[i].flag) inserted += kFields[i].bytes;
    }
    const int32_t used = info_.extensionOffset >= 0 ? info_.extensionOffset + kExtensionBytes : end;
    bool room = used + inserted <= length;
    for (int32_t i = used; room && i < used + inserted; ++i) room = f[i] == 0;
    if (!room) {
        report_.flags |= SONGTIME_REPAIRED_INFO_NO_ROOM;
        return;
    }
    // From the last field on: the bytes after each place move by what goes before them.
    int32_t stop = used;
    int32_t shift = inserted;
    for (int32_t i = 2; i >= 0; --i) {
        if (!(missing & kFields[i].flag)) continue;
        std::memmove(f + at[i] + shift, f + at[i], static_cast<size_t>(stop - at[i]));
        shift -= kFields[i].bytes;
        std::memset(f + at[i] + shift, 0, static_cast<size_t>(kFields[i].bytes));
        stop = at[i];
    }
    SetBigEndian32(f + tag + kTagBytes, flags | missing);
    if (info_.extensionOffset >= 0) info_.extensionOffset += inserted;
    filled_ = missing;
    report_.flags |= SONGTIME_REPAIRED_INFO_FILLED;
}

void RepairPlan::RewriteInfo() noexcept {
    uint8_t *f = block_.infoFrame;
    const int32_t length = infoLength_;
    const uint32_t frames = keptFrames_;
    const uint32_t bytes = Clamp32(static_cast<uint64_t>(length) + keptAudioBytes_);
    bool changed = false;
    const auto set32 = [&](int32_t at, uint32_t value, uint32_t &oldOut, uint32_t &newOut) {
        if (at < 0 || at + 4 > length) return;
        oldOut = BigEndian32(f + at);
        newOut = value;
        if (oldOut != value) {
            SetBigEndian32(f + at, value);
            changed = true;
        }
    };
    if (info_.kind == InfoKind::kXing || info_.kind == InfoKind::kInfo) {
        const int32_t tag = info_.tagOffset;
        const uint32_t flags = tag + kTagBytes + kXingFlagsBytes <= length ? BigEndian32(f + tag + kTagBytes) : 0;
        int32_t at = tag + kTagBytes + kXingFlagsBytes;
        if (flags & kXingHasFrames) {
            set32(at, frames, report_.oldFrameCount, report_.newFrameCount);
            at += kXingFieldBytes;
        }
        if (flags & kXingHasBytes) {
            set32(at, bytes, report_.oldByteCount, report_.newByteCount);
            at += kXingFieldBytes;
        }
        // The seek table is rebuilt when the stream is not the one the
        // counts describe (its frames or bytes changed), or, without counts,
        // when bytes between frames were removed; a table just put in is
        // written. Counts just put in describe nothing yet.
        const uint32_t had = flags & ~filled_;
        const bool counted = (had & kXingHasFrames) || (had & kXingHasBytes);
        const bool moved = counted ? ((had & kXingHasFrames) && report_.oldFrameCount != frames) ||
                                         ((had & kXingHasBytes) && report_.oldByteCount != bytes)
                                   : streamShifted_;
        if ((flags & kXingHasToc) && (moved || (filled_ & kXingHasToc)) && at + kXingTocBytes <= length) {
            uint8_t toc[kXingTocBytes];
            WriteToc(toc, static_cast<uint64_t>(length));
            if (needsTocWalk_) return;
            if (std::memcmp(toc, f + at, kXingTocBytes) != 0) {
                std::memcpy(f + at, toc, kXingTocBytes);
                changed = true;
                report_.flags |= SONGTIME_REPAIRED_SEEK_TABLE;
            }
        }
    } else if (info_.kind == InfoKind::kVbri) {
        set32(kVbriOffset + kVbriBytesOffset, bytes, report_.oldByteCount, report_.newByteCount);
        set32(kVbriOffset + kVbriFramesOffset, frames, report_.oldFrameCount, report_.newFrameCount);
        // Its seek table, when the stream is not the one the counts describe.
        if (vbriGroup_ != 0 && (report_.oldFrameCount != frames || report_.oldByteCount != bytes) && WriteVbriTable()) {
            changed = true;
            report_.flags |= SONGTIME_REPAIRED_SEEK_TABLE;
        }
    }
    const RepairSegment &first = segments_[0];
    if (segmentCount_ > 0 && first.hasExtension) {
        uint8_t *e = f + info_.extensionOffset;
        set32(info_.extensionOffset + kMusicLengthOffset, bytes, report_.oldMusicLength, report_.newMusicLength);

        // The music CRC: each encode against its own info frame.
        bool audioChanged = segmentsOverflow_;
        uint16_t crc = 0;
        for (int32_t i = 0; i < segmentCount_; ++i) {
            const RepairSegment &s = segments_[i];
            crc = i == 0 ? s.crc : CombineLameCrc(crc, s.crc, s.keptBytes);
            if (!s.hasExtension || s.musicLength == 0 || s.crc == s.storedCrc) continue;
            const bool gone = s.loss || (s.hasFrameCount && s.frameCount > s.walkedFrames) ||
                              s.walkedBytes + static_cast<uint64_t>(s.infoLength) < s.musicLength;
            if (!gone) audioChanged = true;  // every byte it covered is here, and it fails: the audio changed
        }
        report_.oldMusicCrc = BigEndian16(e + kMusicCrcOffset);
        if (audioChanged) {
            crc = static_cast<uint16_t>(report_.oldMusicCrc);
            report_.flags |= SONGTIME_REPAIRED_MUSIC_CRC_KEPT;
            report_.damageKinds |= Bit(SONGTIME_FINDING_MUSIC_CRC);
        }
        report_.newMusicCrc = crc;
        if (report_.oldMusicCrc != crc) {
            SetBigEndian16(e + kMusicCrcOffset, crc);
            changed = true;
        }

        // The end padding: kept when the last frame is intact, 0 when the end
        // was lost, so that no audio is trimmed; frames missing without a
        // trace count as a lost end.
        const RepairSegment &last = segments_[segmentCount_ - 1];
        const bool missing = last.hasFrameCount && last.frameCount != 0 &&
                             last.frameCount > last.walkedFrames + last.recoveredFrames;
        if (missing && !cutAtEnd_) report_.flags |= SONGTIME_REPAIRED_END_UNKNOWN;
        const int32_t padding = cutAtEnd_ || missing ? 0 : last.hasExtension ? last.padding : first.padding;
        report_.oldPadding = static_cast<uint32_t>(PaddingOf(e));
        report_.newPadding = static_cast<uint32_t>(padding);
        if (PaddingOf(e) != padding) {
            SetPadding(e, padding);
            changed = true;
        }

        const int32_t crcAt = info_.extensionOffset + kTagCrcOffset;
        report_.oldTagCrc = report_.newTagCrc = BigEndian16(f + crcAt);
        if (changed || tagCrcBad_) {
            // LAME's definition, or the muxer's where the tag was found written by it.
            const uint16_t tagCrc = tagCrcByMuxer_ ? MuxerTagCrc(f, length, crcAt) : LameCrc(kLameCrcStart, f, static_cast<size_t>(crcAt));
            report_.newTagCrc = tagCrc;
            if (tagCrc != report_.oldTagCrc) {
                SetBigEndian16(f + crcAt, tagCrc);
                changed = true;
            }
        }
    }
    if (changed) report_.flags |= SONGTIME_REPAIRED_INFO_FRAME;
}

// A Xing frame for a Layer III stream that has none: the first audio frame's
// version, sample rate and channel mode, no CRC, the lowest bitrate at or
// above the first frame's that holds the counts and the seek table.
void RepairPlan::BuildXingFrame() noexcept {
    const HeaderFields &a = firstHeader_;
    if (a.layerCode != kLayer3 || a.bitrateIndex == 0) return;
    const int32_t side = XingTagOffset(a);
    const int32_t needed = side + kTagBytes + kXingFlagsBytes + 2 * kXingFieldBytes + kXingTocBytes;
    const uint8_t versionBits = static_cast<uint8_t>(a.versionCode == 0 ? 3 : a.versionCode == 1 ? 2 : 0);
    const uint8_t b1 = static_cast<uint8_t>(0xE0 | versionBits << 3 | 1 << 1 | 1);  // Layer III, no CRC
    static constexpr int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    int32_t rateIndex = 0;
    for (int32_t i = 0; i < 3; ++i)
        if (kRates[a.versionCode][i] == a.sampleRate) rateIndex = i;
    const uint8_t b3 = static_cast<uint8_t>(a.channelMode << 6);
    for (int32_t index = a.bitrateIndex; index < 15; ++index) {
        const uint8_t header[4] = {0xFF, b1, static_cast<uint8_t>(index << 4 | rateIndex << 2), b3};
        HeaderFields h;
        if (!DecodeHeaderFields(header, h) || h.frameLength < needed || h.frameLength > kRepairFrameBytes) continue;
        uint8_t *f = block_.infoFrame;
        std::memset(f, 0, static_cast<size_t>(h.frameLength));
        std::memcpy(f, header, sizeof header);
        const uint8_t *tag = variableBitrate_ ? kXingTag : kInfoTag;
        std::memcpy(f + side, tag, kTagBytes);
        SetBigEndian32(f + side + kTagBytes, kXingHasFrames | kXingHasBytes | kXingHasToc);
        SetBigEndian32(f + side + 8, keptFrames_);
        SetBigEndian32(f + side + 12, Clamp32(static_cast<uint64_t>(h.frameLength) + keptAudioBytes_));
        WriteToc(f + side + 16, static_cast<uint64_t>(h.frameLength));
        if (needsTocWalk_) return;
        infoAdded_ = true;
        infoLength_ = h.frameLength;
        report_.newFrameCount = keptFrames_;
        report_.newByteCount = Clamp32(static_cast<uint64_t>(h.frameLength) + keptAudioBytes_);
        report_.outputBytes += static_cast<uint64_t>(h.frameLength);
        report_.flags |= SONGTIME_REPAIRED_INFO_ADDED;
        return;
    }
}

void RepairPlan::Finish(int32_t result, uint32_t damage) noexcept {
    FlushPiece();
    FinishPlan(result, damage);
    FlushPiece();
    ReportHeld();
}

void RepairPlan::FinishPlan(int32_t result, uint32_t damage) noexcept {
    report_.inputBytes = size_;
    if (recovering_ && recoveringLone_) recoveredCovered_ = 0;  // a lone frame only between frames
    if (recovering_) DecideRecovered(audioEnd_);
    FlushCrc();
    if (segmentCount_ > 0) EndSegment(segmentCount_ - 1);
    if (crcFailedKept_ > 0) report_.damageKinds |= Bit(SONGTIME_FINDING_FRAME_CRC);
    if (runFrames_ == 1) loneFrame_ = true;
    if (loneFrame_ && damage != 0) failed_ = true;
    // Free-format frames are measured by the distance to the next header of
    // their kind, which a removal changes: such streams are not repaired.
    if (freeFormat_ && damage != 0) failed_ = true;  // the repaired file would lose a frame to its walk: not written
    if (result != SONGTIME_MEASURED || failed_ || container_ || keptFrames_ == 0) {
        // No audio, a read error, a plan that cannot be trusted, or a
        // wrapper whose chunk sizes a rewrite would have to change.
        const bool clean = result == SONGTIME_MEASURED && damage == 0 && !failed_;
        report_.outcome = clean ? SONGTIME_REPAIR_NOTHING_TO_REPAIR : SONGTIME_REPAIR_FAILED;
        failed_ = !clean;
        changes_ = false;
        if (container_) {
            // Nothing of a wrapped stream is removed (nor was reported).
            report_.removals = 0;
            report_.removedBytes = 0;
            report_.flags = 0;
        }
        return;
    }
    if (keptEnd_ < audioEnd_) RemoveGap(keptEnd_, audioEnd_);
    report_.outputBytes += size_ - trailingStart_;
    report_.framesKept = keptFrames_;
    if (apeMoved_) {
        report_.flags |= SONGTIME_REPAIRED_APE_MOVED;
        report_.outputBytes += apeBytes_;
    }
    if (infoSeen_ && infoInPlace_) {
        if (options_ & SONGTIME_REPAIR_WRITE_INFO) FillXingFields();
        RewriteInfo();
    } else if (!infoSeen_ && (options_ & SONGTIME_REPAIR_WRITE_INFO)) {
        BuildXingFrame();
    }
    changes_ = (report_.flags & (SONGTIME_REPAIRED_REMOVED | SONGTIME_REPAIRED_INFO_FRAME | SONGTIME_REPAIRED_APE_MOVED |
                                 SONGTIME_REPAIRED_INFO_ADDED | SONGTIME_REPAIRED_TAG_SIZE)) != 0;
    if (damage == 0 && !(report_.damageKinds & Bit(SONGTIME_FINDING_MUSIC_CRC)) && !infoAdded_ && filled_ == 0) {
        report_.outcome = SONGTIME_REPAIR_NOTHING_TO_REPAIR;
        changes_ = false;
        report_.flags &= SONGTIME_REPAIRED_INFO_NO_ROOM;  // the option's answer stays
        report_.newFrameCount = report_.oldFrameCount;
        report_.newByteCount = report_.oldByteCount;
        report_.newMusicLength = report_.oldMusicLength;
        report_.newMusicCrc = report_.oldMusicCrc;
        report_.newTagCrc = report_.oldTagCrc;
        report_.newPadding = report_.oldPadding;
    } else if (report_.damageKinds != 0 || !changes_) {
        report_.outcome = SONGTIME_REPAIR_PARTIAL;
    } else {
        report_.outcome = SONGTIME_REPAIR_REPAIRED;
    }
}

// --- Junk inside a frame (junk_in_frame.h) ---------------------------------
//
// A junk run right after an audio frame kept whole, inside the stream, is
// junk after an intact frame or junk inserted into that frame: the frame as
// taken then holds the run's first bytes, and its last ones lie at the run's
// end. Each cut of the run's length from the frame's start to the next header
// is a candidate; a CRC that tells them apart decides: the frame's own (at
// once, where the frame as taken fails it and one cut restores it), else the
// encode's music CRC (once the encode is walked, and only for its one such
// run: two runs' cuts cannot be told apart by one CRC). A run no CRC decides
// is removed as it stands, its removal telling that the frame before may
// hold its first bytes (SongFinding.found: that frame's length).

// The frame just kept, the next header not in view where it ends: its bytes
// held for a junk run after it (Frame tells when; out of line, as only the
// frame before a run comes here).
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void RepairPlan::NoteFrameBytes(uint64_t offset, const uint8_t *frame, const HeaderFields &header,
                                int32_t length) noexcept {
    std::memcpy(block_.junkFrame, frame, static_cast<size_t>(length));
    junkFrameAt_ = offset;
    junkFrameLength_ = length;
    junkFrameNumber_ = walkedFrames_;
    junkHeader_ = header;
    junkTailEnd_ = keptEnd_;
    junkLeadingZeros_ = 0;
}

// The bytes passed over right after that frame: their last N in a ring.
void RepairPlan::PassJunkTail(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept {
    if (junkFrameAt_ == UINT64_MAX || offset != junkTailEnd_ || bytes <= 0) return;
    const uint64_t start = junkFrameAt_ + static_cast<uint64_t>(junkFrameLength_);
    const uint64_t n = static_cast<uint64_t>(junkFrameLength_);
    const int32_t skip = bytes > junkFrameLength_ ? bytes - junkFrameLength_ : 0;
    // One division for the run's place in the ring, then at most two copies.
    const size_t at = static_cast<size_t>((offset + static_cast<uint64_t>(skip) - start) % n);
    const size_t count = static_cast<size_t>(bytes - skip);
    const size_t first = count < n - at ? count : static_cast<size_t>(n - at);
    std::memcpy(block_.junkRing + at, data + skip, first);
    std::memcpy(block_.junkRing, data + skip + first, count - first);
    if (junkLeadingZeros_ == junkTailEnd_ - start) {
        int32_t zeros = 0;
        while (zeros < bytes && data[zeros] == 0) ++zeros;
        junkLeadingZeros_ += static_cast<uint64_t>(zeros);
    }
    junkTailEnd_ += static_cast<uint64_t>(bytes);
}

// The junk run [from, to), a frame of the stream after it.
void RepairPlan::LookInsideFrame(uint64_t from, uint64_t to) noexcept {
    if (keptFrames_ == 0 || lastFrameEnd_ != from || keptEnd_ != from || to <= from) return;
    // The run is one junk finding and nothing else (no tag, no frame cut short in it).
    int32_t hint = -1;
    for (int32_t i = 0; i < hintCount_; ++i) {
        const Hint &h = hints_[i];
        if (h.offset + h.bytes <= from || h.offset >= to) continue;
        if (hint >= 0 || h.offset != from || h.bytes != to - from ||
            (h.kind != SONGTIME_FINDING_JUNK_BETWEEN_FRAMES && h.kind != SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES))
            return;
        hint = i;
    }
    if (hint < 0) return;
    const int32_t si = segmentCount_ - 1;
    const bool music = crcOn_ && si >= 0 && !segmentsOverflow_ && segments_[si].hasExtension && segments_[si].musicLength != 0;
    RepairBlock::JunkSegment *js = music ? &block_.junk[si] : nullptr;
    const uint32_t frameLength = lastFrameLength_;
    const bool held = junkFrameAt_ != UINT64_MAX && junkFrameAt_ + static_cast<uint64_t>(junkFrameLength_) == from &&
                      junkTailEnd_ == to;
    JunkCuts &cuts = block_.junkCuts[js != nullptr && js->cuts ? 1 : 0];
    if (held) {
        // R: the N bytes before the next header, from the frame as taken
        // where the run is shorter than the frame.
        // (The frame's bytes after the run's length, then the ring from the
        // run's byte runBytes - N on, wrapping: two or three copies.)
        const uint64_t n = static_cast<uint64_t>(junkFrameLength_);
        const uint64_t runBytes = to - from;
        const size_t fromFrame = static_cast<size_t>(runBytes < n ? n - runBytes : 0);
        std::memcpy(block_.junkTail, block_.junkFrame + (n - fromFrame), fromFrame);
        const size_t at = static_cast<size_t>((runBytes + fromFrame - n) % n);
        const size_t count = static_cast<size_t>(n) - fromFrame;
        const size_t first = count < n - at ? count : static_cast<size_t>(n - at);
        std::memcpy(block_.junkTail + fromFrame, block_.junkRing + at, first);
        std::memcpy(block_.junkTail + fromFrame + first, block_.junkRing, count - first);
        FindJunkCuts(block_.junkFrame, block_.junkTail, junkHeader_, junkFrameLength_, cuts);
        if (cuts.takenCrcFails) {
            const int32_t q = SoleCutByFrameCrc(cuts);
            if (q >= 0) {
                CutJunkAt(from, to, q, hint);
                --crcFailedKept_;
                return;
            }
            if (q == kNoCut) return;  // no cut restores the frame: it is a frame whose CRC fails
        }
        if (!cuts.otherBytes) return;  // every cut leaves the same bytes
    }
    const auto mark = [&] {
        markedRunAt_ = from;
        markedFrameLength_ = frameLength;
        report_.flags |= SONGTIME_REPAIRED_MAY_HOLD_JUNK;
    };
    if (js == nullptr) {
        mark();
        return;
    }
    // The music CRC decides, once the encode is walked.
    if (++js->runs == 1) {
        js->runStart = from;
        js->frameOffset = from - frameLength;
        js->keptBefore = segments_[si].keptBytes;
        js->cuts = held;
        if (held) FindMusicCrcDiffs(block_.junkFrame, block_.junkTail, cuts);
    }
    if (pass_.junkKnown) {
        const JunkDecision &d = js->decision;
        if (d.verdict == JunkVerdict::kCut && d.runStart == from && held && d.cutAt >= from - frameLength && d.cutAt < from) {
            CutJunkAt(from, to, static_cast<int32_t>(d.cutAt - (from - frameLength)), hint);
            js->cutApplied = true;
        } else if (d.verdict == JunkVerdict::kMarked) {
            mark();
        }
        return;
    }
    if (!suppressed_) {
        // The removals from this run's on wait for the decision.
        suppressed_ = true;
        junkReportFrom_ = report_.removals;
    }
    heldMarkAt_ = from;
    heldMarkLength_ = frameLength;
    heldMarkSegment_ = si;
}

// Cuts the run's L bytes from q bytes into the frame before it instead of
// after it: the frame is kept as its first q bytes and the run's last N - q.
void RepairPlan::CutJunkAt(uint64_t from, uint64_t to, int32_t q, int32_t hint) noexcept {
    const uint64_t n = static_cast<uint64_t>(junkFrameLength_);
    const uint64_t frameAt = from - n;
    const uint64_t back = n - static_cast<uint64_t>(q);
    const uint64_t runBytes = to - from;
    // Named by the bytes that go: the frame as taken from q on, then the run's first ones.
    bool zeros = runBytes + static_cast<uint64_t>(q) <= n + junkLeadingZeros_;
    for (uint64_t i = static_cast<uint64_t>(q); i < n && i < static_cast<uint64_t>(q) + runBytes && zeros; ++i)
        zeros = block_.junkFrame[i] == 0;
    const uint32_t kind = zeros ? SONGTIME_FINDING_ZEROS_BETWEEN_FRAMES : SONGTIME_FINDING_JUNK_BETWEEN_FRAMES;
    for (int32_t i = hint; i + 1 < hintCount_; ++i) hints_[i] = hints_[i + 1];
    --hintCount_;
    if (crcOn_ && segmentCount_ > 0) {
        FlushCrc();
        RepairSegment &s = segments_[segmentCount_ - 1];
        s.crc = static_cast<uint16_t>(s.crc ^ MusicCrcDiff(block_.junkFrame, block_.junkTail, junkFrameLength_, q));
    }
    // The frame's last bytes, kept, are given back.
    FlushPiece();
    keptEnd_ -= back;
    lastPieceEnd_ -= back;
    report_.outputBytes -= back;
    const uint64_t last = pieceCount_ - 1;
    if (last >= pass_.firstPiece && last - pass_.firstPiece < static_cast<uint64_t>(kRepairPieces))
        block_.pieces[last - pass_.firstPiece].bytes -= back;
    streamShifted_ = streamShifted_ || infoSeen_;  // the frames after it move
    Emit(kind, frameAt + static_cast<uint64_t>(q), frameAt + static_cast<uint64_t>(q) + runBytes, junkFrameNumber_);
    keptEnd_ = frameAt + static_cast<uint64_t>(q) + runBytes;
    Keep(keptEnd_, back);
    lastFrameEnd_ = UINT64_MAX;
    report_.flags |= SONGTIME_REPAIRED_JUNK_LOCATED;
}

// The encode `segment` is walked: its music CRC field checked against the
// tag CRC, then its junk runs decided.
void RepairPlan::EndSegment(int32_t segment) noexcept {
    if (segment == 0) WitnessMusicCrcField();
    DecideJunk(segment);
}

// The stored music CRC of the first encode fails over its frames kept; the
// tag CRC, which covers the field, tells whether the field is what changed:
// it fails over the info frame as it stands (under LAME's definition and
// the muxer's) and matches once the field holds the CRC of the frames kept.
// Then the frames are as the encoder wrote them, and the field is rewritten
// (the stored CRC taken as the one they give). The CRC has no final xor and
// starts at 0: the field's change changes the tag CRC by the CRC of that
// change followed by the bytes after it up to the end of what it covers.
// Out of line, as it runs once per encode.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void RepairPlan::WitnessMusicCrcField() noexcept {
    RepairSegment &s = segments_[0];
    if (!infoInPlace_ || segmentsOverflow_ || !s.hasExtension || s.musicLength == 0 || s.crc == s.storedCrc) return;
    const uint8_t *f = block_.infoFrame;
    const int32_t fieldAt = info_.extensionOffset + kMusicCrcOffset;
    const int32_t crcAt = info_.extensionOffset + kTagCrcOffset;
    if (info_.extensionOffset < 0 || crcAt + kCrcBytes > infoLength_ || BigEndian16(f + fieldAt) != s.storedCrc) return;
    const uint16_t stored = BigEndian16(f + crcAt);
    const uint16_t lame = LameCrc(kLameCrcStart, f, static_cast<size_t>(crcAt));
    const uint16_t muxer = MuxerTagCrc(f, infoLength_, crcAt);
    if (lame == stored || muxer == stored) return;  // the tag as it stands is intact: the audio changed
    uint8_t change[kCrcBytes];
    SetBigEndian16(change, static_cast<uint16_t>(s.storedCrc ^ s.crc));
    const uint16_t changeCrc = LameCrc(kLameCrcStart, change, sizeof change);
    constexpr int32_t kMuxerCovers = 190;
    const bool byLame = static_cast<uint16_t>(lame ^ ShiftLameCrc(changeCrc, static_cast<uint64_t>(crcAt - fieldAt - kCrcBytes))) == stored;
    const bool byMuxer = fieldAt + kCrcBytes <= kMuxerCovers &&
                         static_cast<uint16_t>(muxer ^ ShiftLameCrc(changeCrc, static_cast<uint64_t>(kMuxerCovers - fieldAt - kCrcBytes))) == stored;
    if (!byLame && !byMuxer) return;
    s.storedCrc = s.crc;
    tagCrcByMuxer_ = !byLame;
}

// The encode `segment` is walked: the music CRC over its frames kept says
// whether its junk runs are as they stand, or where its one run was.
void RepairPlan::DecideJunk(int32_t segment) noexcept {
    RepairBlock::JunkSegment &j = block_.junk[segment];
    JunkDecision &d = j.decision;
    if (j.runs == 0) return;
    if (pass_.junkKnown) {
        if (d.verdict == JunkVerdict::kCut && !j.cutApplied) failed_ = true;  // not the walk that decided
        return;
    }
    RepairSegment &s = segments_[segment];
    const uint16_t mismatch = static_cast<uint16_t>(s.storedCrc ^ s.crc);
    const bool gone = s.loss || (s.hasFrameCount && s.frameCount > s.walkedFrames) ||
                      s.walkedBytes + static_cast<uint64_t>(s.infoLength) < s.musicLength;
    if (mismatch == 0 && !segmentsOverflow_) {
        d.verdict = JunkVerdict::kAsIs;
        return;
    }
    if (!gone && !segmentsOverflow_ && j.runs == 1 && j.cuts) {
        const int32_t q = SoleCutByMusicCrc(block_.junkCuts[0], mismatch, s.keptBytes - j.keptBefore);
        if (q >= 0) {
            d = JunkDecision{JunkVerdict::kCut, j.runStart, j.frameOffset + static_cast<uint64_t>(q)};
            s.crc = s.storedCrc;  // the frame restored: what the stored CRC covered
            report_.flags |= SONGTIME_REPAIRED_JUNK_LOCATED;
            return;
        }
    }
    d.verdict = JunkVerdict::kMarked;
    report_.flags |= SONGTIME_REPAIRED_MAY_HOLD_JUNK;
}

RepairWatch::RepairWatch(RepairPlan &plan) noexcept
    : plan_(plan), check_(SONGTIME_CHECK_NO_MUSIC_CRC, &RepairWatch::Forward, this) {}

void SONGTIME_CALL RepairWatch::Forward(void *watch, const SongFinding *finding) {
    RepairWatch &w = *static_cast<RepairWatch *>(watch);
    w.plan_.Found(*finding, w.inJunk_, w.frameAt_);
}

}  // namespace songtime
