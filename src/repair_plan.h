// The repair plan: what the exact walk and the integrity check meet, turned into the byte ranges a repaired file keeps and the info frame it gets.
#ifndef SONGTIME_REPAIR_PLAN_H
#define SONGTIME_REPAIR_PLAN_H

#include <cstddef>
#include <cstdint>

#include "frame_header.h"
#include "info_frame.h"
#include "integrity_check.h"
#include "junk_in_frame.h"
#include "songtime.h"
#include "tag_bounds.h"

namespace songtime {

// A run of input bytes the repaired file holds, in order.
struct RepairPiece {
    uint64_t offset;
    uint64_t bytes;
};

// Four bytes of the input the repaired file holds rewritten: a size field
// of the leading ID3v2 tag.
struct RepairPatch {
    uint64_t offset;
    uint8_t bytes[4];
};
constexpr int32_t kRepairPatches = 3;

// The plan's working storage, one heap block per call: the kept runs (frames
// back to back merge into one, so their number follows the junk runs, not the
// frames), the places of the first frames kept (for the seek table), the info
// frame as it will be written and the first bytes of a junk run before the
// audio (an info frame the walk passed over).
constexpr int32_t kRepairPieces = 8192;
constexpr int32_t kRepairPlacedFrames = 16384;
constexpr int32_t kRepairFrameBytes = kMaxFrameLength;
constexpr int32_t kRepairHeldRemovals = 256;
struct RepairBlock {
    RepairPiece pieces[kRepairPieces];
    uint32_t framePlaces[kRepairPlacedFrames];  // audio bytes kept before frame k
    uint8_t infoFrame[kRepairFrameBytes];       // the info frame, rewritten
    uint8_t runHead[kRepairFrameBytes];         // the first bytes of the junk run being passed over before the audio
    // Junk inside a frame (junk_in_frame.h): the last frame kept before a
    // junk run may begin, the run's last bytes (a ring), the bytes before the
    // next header in order, and the cuts of the run being looked at and of
    // the encode's first run that only the music CRC can tell.
    uint8_t junkFrame[kRepairFrameBytes];
    uint8_t junkRing[kRepairFrameBytes];
    uint8_t junkTail[kRepairFrameBytes];
    JunkCuts junkCuts[2];
    // The removals held back until the music CRC decides on junk inside a
    // frame (the segment of a run it decides on, else -1).
    struct HeldRemoval {
        SongFinding finding;
        int32_t segment;
    } held[kRepairHeldRemovals];
    struct JunkSegment {
        uint32_t runs;             // runs only the music CRC can tell
        bool cuts;                 // the first one's cuts are in junkCuts[0]
        bool cutApplied;           // the decided cut was made by this walk
        uint64_t runStart;         // the first one
        uint64_t frameOffset;      // the frame before it
        uint64_t keptBefore;       // the encode's audio bytes kept up to that frame's end
        JunkDecision decision;     // the first walk's, for the walks after it
    } junk[kJunkSegments];
};

// Which part of the pieces a walk keeps, and what it knows from an earlier
// walk of the same bytes.
struct RepairPass {
    uint32_t firstPiece = 0;       // pieces before this one are counted, not stored
    bool report = true;            // removals go to the callback
    bool tocFramesKnown = false;   // the number of frames kept, from an earlier walk
    uint32_t tocFrames = 0;
    bool junkKnown = false;        // an earlier walk decided on junk inside frames (RepairBlock::junk)
    uint32_t junkReportFrom = 0;   // and reported the removals before this one
};

// One encode's part of the stream: from an info frame to the next. Each is
// checked against its own info frame's music CRC.
struct RepairSegment {
    uint64_t start = 0;  // its info frame's offset
    bool hasExtension = false;
    uint16_t storedCrc = 0;
    uint32_t musicLength = 0;
    bool hasFrameCount = false;
    uint32_t frameCount = 0;
    int32_t padding = 0;
    int32_t infoLength = 0;
    uint16_t crc = 0;          // over the frames kept
    uint64_t keptBytes = 0;
    uint32_t walkedFrames = 0;  // frames the walk took, kept or not
    uint32_t recoveredFrames = 0;  // frames found inside a frame cut short, or cut short in a junk run
    uint64_t walkedBytes = 0;
    bool loss = false;          // bytes of it may be gone (a junk run, a tag, a frame cut short or removed)
};
constexpr int32_t kRepairSegments = 8;

class RepairPlan {
public:
    static constexpr bool kReadsHeaders = true;

    RepairPlan(uint32_t options, RepairBlock &block, const RepairPass &pass, SongFindingCallback removed,
               void *context) noexcept;

    // The walk's events (see NoWalkObserver in exact_walk.h), after the
    // check has seen each; `Found` is each of the check's findings.
    void Begin(uint64_t size, const TrailingTags &tags) noexcept;
    void Container(uint64_t offset, uint64_t payload, uint64_t end) noexcept;
    void LeadingTag(uint64_t offset, uint64_t bytes) noexcept;
    bool LooksInsideTag(uint64_t offset, const uint8_t *header) noexcept;
    void Passed(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept;
    void Junk(uint64_t from, uint64_t to, bool streamFollows) noexcept;
    void StreamStart(uint64_t) noexcept {}
    void InfoFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                   const songtime::InfoFrame &info) noexcept;
    void Frame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length, int32_t available,
               bool held) noexcept;
    void FramesHeld(uint64_t, const uint8_t *, int64_t) noexcept { FlushCrc(); }
    void StreamTag(uint64_t offset, uint64_t bytes) noexcept;
    void CutFrame(uint64_t offset, const uint8_t *frame, int32_t length, int32_t held) noexcept;
    void End(uint64_t offset) noexcept;

    // The check's findings, as it reports them; `inJunk` while it looks at a
    // junk run, `frameAt` the frame it looks at (else UINT64_MAX).
    void Found(const SongFinding &finding, bool inJunk, uint64_t frameAt) noexcept;

    // After the walk and the check's Finish: the last removal, the decisions
    // on the info frame, the report. `damage`: the check's damage count.
    void Finish(int32_t result, uint32_t damage) noexcept;

    // What the walk planned, for the writer and the report.
    uint64_t pieceCount() const noexcept { return pieceCount_; }
    const RepairBlock &block() const noexcept { return block_; }
    bool needsTocWalk() const noexcept { return needsTocWalk_; }
    // The music CRC decided on junk runs after the removals from one on were
    // held back, and moved one or more than the block holds were held: a
    // walk that knows the decisions reports them.
    bool needsReportWalk() const noexcept { return suppressed_; }
    uint32_t junkReportFrom() const noexcept { return junkReportFrom_; }
    uint32_t framesKept() const noexcept { return keptFrames_; }
    bool failed() const noexcept { return failed_; }
    bool changes() const noexcept { return changes_; }
    const SongRepair &report() const noexcept { return report_; }
    uint64_t trailingStart() const noexcept { return trailingStart_; }
    uint64_t size() const noexcept { return size_; }
    // The info frame the repaired file gets in place of the input's one (at
    // infoOffset, infoLength bytes), or before the first audio frame (added).
    bool rewritesInfo() const noexcept { return infoInPlace_; }
    uint64_t infoOffset() const noexcept { return infoOffset_; }
    int32_t infoLength() const noexcept { return infoLength_; }
    bool addsInfo() const noexcept { return infoAdded_; }
    uint64_t firstAudioOffset() const noexcept { return firstAudioOffset_; }
    // The leading ID3v2 tag's size fields, rewritten.
    int32_t patchCount() const noexcept { return patchCount_; }
    const RepairPatch &patch(int32_t i) const noexcept { return patches_[i]; }
    // An APE tag moved from before the audio to after it.
    bool movesApe() const noexcept { return apeMoved_; }
    uint64_t apeOffset() const noexcept { return apeOffset_; }
    uint64_t apeBytes() const noexcept { return apeBytes_; }

private:
    struct Hint {  // (the 32-bit fields together: the plan lives on the caller's stack)
        uint64_t offset;
        uint64_t bytes;
        uint32_t kind;
        uint32_t frame;  // frames before it, as the finding gave it
    };
    static constexpr int32_t kHints = 32;

    void Keep(uint64_t offset, uint64_t bytes) noexcept;
    void FlushPiece() noexcept;
    void KeepFrame(uint64_t offset, const uint8_t *frame, int32_t length, bool held, uint32_t format) noexcept;
    void RemoveGap(uint64_t from, uint64_t to) noexcept;
    void Emit(uint32_t kind, uint64_t from, uint64_t to, uint32_t frame) noexcept;
    void Crc(const uint8_t *data, size_t bytes) noexcept;
    void FlushCrc() noexcept;
    void StartSegment(uint64_t offset, const uint8_t *frame, int32_t length, const songtime::InfoFrame &info) noexcept;
    void TakeInfoFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                       const songtime::InfoFrame &info) noexcept;
    void DecideRecovered(uint64_t limit) noexcept;
    bool KeepLastFrameInside(uint64_t offset, const uint8_t *frame, int32_t held) noexcept;
    void LookForLoneFrame(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept;
    void ReadTagBody(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept;
    void CloseTag(uint64_t audio) noexcept;
    void Patch(uint64_t offset, uint32_t value) noexcept;
    bool CrcAllowsRecovery(const uint8_t *frame, int32_t available, const HeaderFields &header) noexcept;
    void RewriteInfo() noexcept;
    void BuildXingFrame() noexcept;
    void WriteToc(uint8_t *toc, uint64_t infoLength) noexcept;
    bool WriteVbriTable() noexcept;
    void FillXingFields() noexcept;
    // Junk inside a frame.
    void NoteFrameBytes(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length) noexcept;
    void PassJunkTail(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept;
    void LookInsideFrame(uint64_t from, uint64_t to) noexcept;
    void CutJunkAt(uint64_t from, uint64_t to, int32_t q, int32_t hint) noexcept;
    void DecideJunk(int32_t segment) noexcept;
    void EndSegment(int32_t segment) noexcept;
    void WitnessMusicCrcField() noexcept;
    void ReportHeld() noexcept;
    void FinishPlan(int32_t result, uint32_t damage) noexcept;

    uint32_t options_;
    RepairBlock &block_;
    RepairPass pass_;
    SongFindingCallback removed_;
    void *context_;
    SongRepair report_{};
    bool failed_ = false;
    bool changes_ = false;
    bool needsTocWalk_ = false;

    uint64_t size_ = 0;
    uint64_t audioEnd_ = UINT64_MAX;
    uint64_t trailingStart_ = UINT64_MAX;
    bool container_ = false;

    // The pieces: all counted, those from pass_.firstPiece on stored.
    uint64_t pieceCount_ = 0;
    uint64_t keptEnd_ = 0;     // the end of the last byte kept (or moved)
    uint64_t lastPieceEnd_ = UINT64_MAX;
    uint64_t pieceGrowth_ = 0;  // bytes of frames the last piece grew by, not yet in its stored length
    Hint hints_[kHints] = {};
    int32_t hintCount_ = 0;

    // Frames.
    uint32_t keptFrames_ = 0;
    uint64_t keptAudioBytes_ = 0;
    uint32_t walkedFrames_ = 0;  // frames the walk took, the info frame included
    uint64_t firstAudioOffset_ = UINT64_MAX;
    uint32_t frameKinds_ = 0;    // the check's findings on the frame being looked at: bit (1 << kind)
    uint64_t lostSyncBytes_ = 0;  // a lost-sync finding's bytes: where the next frame's header is
    HeaderFields firstHeader_{};
    HeaderFields recoveredHeader_{};  // the header of the frame found inside one cut short
    bool variableBitrate_ = false;
    bool cutAtEnd_ = false;
    uint64_t endFrameCut_ = UINT64_MAX;  // the cut last frame an intact last frame was found inside
    bool streamShifted_ = false;  // bytes were removed between audio frames (or before the first): the frames moved

    // A frame found inside one cut short, whose bytes after the walk's view
    // of the short one come as passed-over bytes.
    bool recovering_ = false;
    bool recoveringLone_ = false;  // that frame was a lone header in a junk run
    uint64_t recoveredStart_ = 0;
    uint64_t recoveredEnd_ = 0;
    uint64_t recoveredCovered_ = 0;  // its bytes are seen up to here
    uint16_t crcBeforeRecovered_ = 0;
    uint32_t recoveredFormat_ = 0;

    // The run of frames kept in one format (the info frame counted), and
    // whether one was left with a single frame.
    uint32_t runFormat_ = 0;
    uint32_t runFrames_ = 0;
    bool loneFrame_ = false;
    bool freeFormat_ = false;

    // The music CRC over the frames kept: the frames held back to back,
    // summed when the walk hands them over.
    bool crcOn_ = false;
    const uint8_t *pendingCrc_ = nullptr;
    size_t pendingCrcBytes_ = 0;

    // The info frame.
    bool infoSeen_ = false;
    bool infoInPlace_ = false;
    bool infoAdded_ = false;
    bool tagCrcBad_ = false;
    bool tagCrcByMuxer_ = false;  // the tag CRC witnessed a music CRC field edited under the muxer's definition
    uint64_t infoOffset_ = 0;
    int32_t infoLength_ = 0;
    songtime::InfoFrame info_{InfoKind::kNone, false, 0, false, 0, 0};
    HeaderFields infoHeader_{};
    RepairSegment segments_[kRepairSegments];
    int32_t segmentCount_ = 0;
    bool segmentsOverflow_ = false;

    // The seek table: the places of the frames at each hundredth of them,
    // when the number of frames is known in advance.
    uint32_t tocFrames_ = 0;
    bool tocFramesKnown_ = false;
    uint32_t tocPlaces_[100] = {};
    int32_t tocNext_ = 0;
    // A VBRI table's frames per entry (0: no table to rewrite); its groups'
    // places are kept in framePlaces in place of each frame's.
    uint32_t vbriGroup_ = 0;
    // The Xing fields the info frame lacked and got (SONGTIME_REPAIR_WRITE_INFO).
    uint32_t filled_ = 0;

    // The junk run before the audio, as far as it is held.
    uint64_t runStart_ = UINT64_MAX;
    uint64_t runEnd_ = UINT64_MAX;
    int32_t runHeld_ = 0;

    // A leading ID3v2 tag whose size runs past the end, the audio looked
    // for inside it: its frames read as its bytes pass, to tell whether the
    // audio starts where the tag can end (after a frame, in the padding,
    // after the footer).
    enum class TagRead : uint8_t { kExtendedHeader, kFrameHeader, kFrameBody, kPadding, kAfterFooter, kBad };
    bool tagPending_ = false;    // the audio inside it not met yet
    uint64_t tagStart_ = 0;
    uint64_t tagClaim_ = 0;      // the bytes its size gives (with header and footer)
    uint8_t tagHeader_[10] = {};
    uint64_t tagRead_ = 0;       // the next byte of it to read
    TagRead tagState_ = TagRead::kBad;
    uint8_t tagHold_[10] = {};   // a frame header or the extended header's first bytes, as far as read
    int32_t tagHeld_ = 0;
    int32_t tagNeed_ = 0;        // bytes of the header being read
    uint64_t tagSkip_ = 0;       // bytes of a frame body (or an extended header) left
    uint64_t tagFramesEnd_ = 0;  // where its frames end (its padding starts)
    bool tagPaddingField_ = false;  // version 2.3's extended header gives the padding's size
    RepairPatch patches_[kRepairPatches] = {};
    int32_t patchCount_ = 0;

    // An APE tag before the audio.
    bool apeMoved_ = false;
    uint64_t apeOffset_ = 0;
    uint64_t apeBytes_ = 0;
    bool apeAtEnd_ = false;

    // Junk inside a frame (junk_in_frame.h): the last audio frame kept, its
    // bytes when the walk may find junk after it, and the run after it.
    uint64_t lastFrameEnd_ = UINT64_MAX;
    uint32_t lastFrameLength_ = 0;
    uint64_t junkFrameAt_ = UINT64_MAX;   // the frame whose bytes are in block_.junkFrame
    int32_t junkFrameLength_ = 0;
    uint32_t junkFrameNumber_ = 0;
    HeaderFields junkHeader_{};
    uint64_t junkTailEnd_ = UINT64_MAX;   // the run after it, passed up to here
    uint64_t junkLeadingZeros_ = 0;       // its first bytes that are 0
    uint64_t markedRunAt_ = UINT64_MAX;   // the run whose removal tells that the frame before may hold its bytes
    uint32_t markedFrameLength_ = 0;
    uint32_t crcFailedKept_ = 0;          // frames kept whose CRC fails
    bool suppressed_ = false;             // removals from junkReportFrom_ on are held back
    uint32_t junkReportFrom_ = 0;
    int32_t heldCount_ = 0;               // in block_.held
    bool heldOverflow_ = false;
    uint64_t heldMarkAt_ = UINT64_MAX;    // the last run the music CRC is to decide on, its frame, its encode
    uint32_t heldMarkLength_ = 0;
    int32_t heldMarkSegment_ = -1;
};

// The walk's observer for a repair: the integrity check, then the plan, each
// event to both; the check's findings go to the plan.
class RepairWatch {
public:
    static constexpr bool kReadsHeaders = true;

    static constexpr bool kLooksInsideTags = true;  // for the audio inside a tag whose size runs past the end

    RepairWatch(RepairPlan &plan) noexcept;

    void Begin(uint64_t size, const TrailingTags &tags) noexcept {
        check_.Begin(size, tags);
        plan_.Begin(size, tags);
    }
    void Container(uint64_t offset, uint64_t payload, uint64_t end) noexcept {
        check_.Container(offset, payload, end);
        plan_.Container(offset, payload, end);
    }
    void LeadingTag(uint64_t offset, uint64_t bytes) noexcept {
        check_.LeadingTag(offset, bytes);
        plan_.LeadingTag(offset, bytes);
    }
    bool LooksInsideTag(uint64_t offset, const uint8_t *header) noexcept { return plan_.LooksInsideTag(offset, header); }
    void Passed(uint64_t offset, const uint8_t *data, int32_t bytes) noexcept {
        check_.Passed(offset, data, bytes);
        plan_.Passed(offset, data, bytes);
    }
    void Junk(uint64_t from, uint64_t to, bool streamFollows) noexcept {
        inJunk_ = true;
        check_.Junk(from, to, streamFollows);
        inJunk_ = false;
        plan_.Junk(from, to, streamFollows);
    }
    void StreamStart(uint64_t offset) noexcept {
        check_.StreamStart(offset);
        plan_.StreamStart(offset);
    }
    void InfoFrame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length,
                   const songtime::InfoFrame &info) noexcept {
        frameAt_ = offset;
        check_.InfoFrame(offset, frame, header, length, info);
        frameAt_ = UINT64_MAX;
        plan_.InfoFrame(offset, frame, header, length, info);
    }
    void Frame(uint64_t offset, const uint8_t *frame, const HeaderFields &header, int32_t length, int32_t available,
               bool held) noexcept {
        frameAt_ = offset;
        check_.Frame(offset, frame, header, length, available, held);
        frameAt_ = UINT64_MAX;
        plan_.Frame(offset, frame, header, length, available, held);
    }
    void FramesHeld(uint64_t offset, const uint8_t *data, int64_t bytes) noexcept {
        check_.FramesHeld(offset, data, bytes);
        plan_.FramesHeld(offset, data, bytes);
    }
    void StreamTag(uint64_t offset, uint64_t bytes) noexcept {
        check_.StreamTag(offset, bytes);
        plan_.StreamTag(offset, bytes);
    }
    void CutFrame(uint64_t offset, const uint8_t *frame, int32_t length, int32_t held) noexcept {
        check_.CutFrame(offset, frame, length, held);
        plan_.CutFrame(offset, frame, length, held);
    }
    void End(uint64_t offset) noexcept {
        check_.End(offset);
        plan_.End(offset);
    }
    void Finish(int32_t result) noexcept {
        check_.Finish(result);
        plan_.Finish(result, check_.damage());
    }

private:
    static void SONGTIME_CALL Forward(void *watch, const SongFinding *finding);

    RepairPlan &plan_;
    IntegrityCheck check_;
    bool inJunk_ = false;
    uint64_t frameAt_ = UINT64_MAX;
};

}  // namespace songtime

#endif  // SONGTIME_REPAIR_PLAN_H
