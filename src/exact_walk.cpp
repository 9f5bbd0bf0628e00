// The exact walk: sync on chained headers, free format, format changes, the info frame, the trim, and the milliseconds per sample rate.
#include "exact_walk.h"

#include <cstring>
#include <initializer_list>

#include "byte_scan.h"
#include "byte_source.h"
#include "bytes.h"
#include "file_seek.h"
#include "frame_header.h"
#include "info_frame.h"
#include "integrity_check.h"
#include "play_time.h"
#include "repair_plan.h"
#include "riff_wave.h"
#include "stream_sync.h"
#include "tag_bounds.h"
#include "window.h"

namespace songtime {

namespace {

// A frame in a stream is read in one view that holds the longest frame, or
// an ID3v2 header.
constexpr int32_t kLockedViewBytes = kMaxFreeFormatLength + kHeaderBytes + kHeaderBytes;
static_assert(kLockedViewBytes >= kMaxFrameLength && kLockedViewBytes >= kId3v2HeaderBytes, "a frame or a tag header fits");

// The first three bytes of the last header decoded, and a value no three bytes make.
constexpr uint32_t kNoHeaderBytes = 0xFFFFFFFF;

// Without a read-ahead block (the heap had none to give) the walk reads
// through a small one on the stack; it then measures free-format frames only
// up to what fits in it, about 1.7 KiB.
constexpr int32_t kSmallBlockBytes = 4 * 1024;
static_assert(kSmallBlockBytes - kMinSearchStep >= kMaxFrameLength + kHeaderBytes, "the small block confirms every frame");

constexpr uint32_t kMpegVersionNumbers[3] = {10, 20, 25};

// The chunks of a RIFF/WAVE wrapper up to its data chunk are read from the
// smallest read-ahead block's worth of bytes.
constexpr int32_t kRiffViewBytes = kSmallBlockBytes;

// The walk's state and findings in one word: the SONGTIME_FLAG_* bits it
// reports (tags and a container met, junk, a format change, free format, a
// cut frame, the info frame), and its own above them.
enum WalkFlag : uint32_t {
    kWalkLocked = 1u << 24,            // a stream has been found
    kWalkEnded = 1u << 25,             // the data ended inside a stream
    kWalkFirstFrameSeen = 1u << 26,    // the first frame was read for an info frame
    kWalkVariableBitrate = 1u << 27,   // an audio frame's bitrate differs from the first's
    kWalkOwnFlags = 0xFF000000u,
};
static_assert((kWalkOwnFlags & (SONGTIME_FLAG_RIFF_WAVE | SONGTIME_FLAG_READ_ERROR | 0x7FFFu)) == 0,
              "the walk's own flags lie above every SONGTIME_FLAG_*");

// The stream a locked walk is in: its format, and the last frame taken.
struct LockedStream {
    uint32_t format;                      // FormatBits, the same in every frame
    int32_t freeFormatBase;               // the free-format frame length without padding, once measured
    uint32_t lastBytes = kNoHeaderBytes;  // the first three bytes of `header`
    int32_t length = 0;                   // the frame length `header` gives
    uint32_t frames = 0;                  // the audio frames taken, not yet added to the play time
    HeaderFields header{};                // the last header decoded
};

// The decoder-style walk over one window, from the start of the data to
// `audioEnd`, telling `Observer` what it meets (see exact_walk.h). It skips a
// container and leading tags, then alternates two states: searching
// (StreamSync::Search, the first chain of headers that makes a stream) and
// locked (WalkLocked, each frame where the last one ends, until the stream
// breaks off). Finish turns what it counted into the SongInfo.
template <class Window, class Observer = NoWalkObserver>
class ExactWalk {
public:
    ExactWalk(Window &window, uint64_t audioEnd, int32_t capacity, Observer &observer) noexcept
        : cursor_(window), observer_(observer), audioEnd_(audioEnd),
          lockedViewBytes_(capacity < kLockedViewBytes ? capacity : kLockedViewBytes), sync_(cursor_, observer_, capacity) {}

    void Run() noexcept {
        uint64_t pos = SkipLeadingTags(SkipContainer());
        uint32_t format = 0;
        while (pos < audioEnd_ && !(flags_ & kWalkEnded)) {
            const Sync sync = sync_.Search(pos, audioEnd_);
            if (!sync.found) {
                flags_ |= SONGTIME_FLAG_JUNK;
                observer_.Junk(pos, audioEnd_ < cursor_.dataEnd() ? audioEnd_ : cursor_.dataEnd(), false);
                break;
            }
            if (sync.offset != pos) {
                flags_ |= SONGTIME_FLAG_JUNK;
                observer_.Junk(pos, sync.offset, true);
            }
            observer_.StreamStart(sync.offset);
            if ((flags_ & kWalkLocked) && sync.format != format) flags_ |= SONGTIME_FLAG_FORMAT_CHANGE;
            flags_ |= kWalkLocked;
            format = sync.format;
            pos = WalkLocked(sync);
        }
        observer_.End(pos);
    }

    // Takes the frames of the stream found by `sync` one after another, each
    // where the last one ends, as long as they have its version, layer and
    // sample rate; an ID3v2 tag where a frame would start is passed over.
    // Returns where the stream broke off; sets kWalkEnded when the data ended.
    //
    // Within the stream the sample rate and the samples per frame are fixed:
    // a frame adds its length and one to the counts, and the samples are
    // added up once, when the stream ends. A header is decoded only when its
    // first three bytes differ from the last frame's.
    uint64_t WalkLocked(const Sync &sync) noexcept {
        LockedStream s{sync.format, sync.freeFormatBase};
        uint64_t pos = sync.offset;
        while (pos < audioEnd_) {
            const WindowView v = cursor_.View(pos, lockedViewBytes_);
            if (v.count < kHeaderBytes) {
                flags_ |= kWalkEnded;
                break;
            }
            if (s.lastBytes != kNoHeaderBytes && (audioFrames_ != 0 || s.frames != 0)) {
                const uint64_t taken = TakeHeldFrames(v, pos, s);
                if (taken != 0) {
                    pos += taken;
                    continue;
                }
            }
            const uint32_t bytes = uint32_t{v.data[0]} << 16 | uint32_t{v.data[1]} << 8 | v.data[2];
            HeaderFields next;
            if (bytes != s.lastBytes && !DecodeInStream(v, pos, s, next)) {
                const uint64_t tag = Id3v2TagBytes(v.data, v.count);
                if (tag == 0) break;  // neither a frame of the stream nor a tag: the stream broke off
                flags_ |= SONGTIME_FLAG_ID3V2;
                observer_.StreamTag(pos, tag);
                pos += tag;
                s.lastBytes = kNoHeaderBytes;
                continue;
            }
            if (v.count < s.length) {
                observer_.CutFrame(pos, v.data, s.length, v.count);
                flags_ |= SONGTIME_FLAG_CUT_FRAME | kWalkEnded;
                break;
            }
            if (bytes != s.lastBytes) {
                s.header = next;
                s.lastBytes = bytes;
                if (!(flags_ & kWalkFirstFrameSeen) && TakeInfoFrame(v, pos, s)) {
                    pos += static_cast<uint64_t>(s.length);
                    continue;
                }
                NoteAudioHeader(pos, s);
            }
            if constexpr (Observer::kReadsHeaders) s.header.channelMode = header_bits::ChannelMode(v.data[3]);
            observer_.Frame(pos, v.data, s.header, s.length, v.available, false);
            ++s.frames;
            audioBytes_ += static_cast<uint64_t>(s.length);
            pos += static_cast<uint64_t>(s.length);
        }
        if (s.frames != 0) AddRun(s.frames, s.header);
        return pos;
    }

    void Finish(SongInfo &info) noexcept;

private:
    uint64_t SkipContainer() noexcept;
    uint64_t SkipLeadingTags(uint64_t pos) noexcept;
    bool DecodeInStream(const WindowView &v, uint64_t pos, LockedStream &s, HeaderFields &next) noexcept;
    bool TakeInfoFrame(const WindowView &v, uint64_t pos, LockedStream &s) noexcept;
    void NoteAudioHeader(uint64_t pos, const LockedStream &s) noexcept;
    uint64_t TakeHeldFrames(const WindowView &v, uint64_t pos, LockedStream &s) noexcept;
    void AddRun(uint32_t frames, const HeaderFields &header) noexcept;

    WindowCursor<Window> cursor_;
    Observer &observer_;
    uint64_t audioEnd_;
    int32_t lockedViewBytes_;
    StreamSync<WindowCursor<Window>, Observer> sync_;
    uint32_t flags_ = 0;  // WalkFlag and SONGTIME_FLAG_* bits
    InfoFrame info_{InfoKind::kNone, false, 0, false, 0, 0};
    HeaderFields first_{};  // the first audio frame's header
    uint64_t firstOffset_ = 0;
    uint32_t audioFrames_ = 0;
    uint64_t audioBytes_ = 0;
    PlayTime playTime_;
};

// A RIFF/WAVE wrapper (FindRiffData): the walk keeps to its data chunk.
// Returns where the walk starts. Out of line, as it runs once.
template <class Window, class Observer>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
uint64_t ExactWalk<Window, Observer>::SkipContainer() noexcept {
    const WindowView head = cursor_.View(0, kRiffHeaderBytes);
    if (head.count < kRiffHeaderBytes || std::memcmp(head.data, kRiffTag, 4) != 0) return 0;
    const WindowView v = cursor_.View(0, kRiffViewBytes);
    const RiffData riff = FindRiffData(v.data, v.count);
    if (!riff.found) return 0;
    if (riff.size != 0 && riff.payload + riff.size < audioEnd_) audioEnd_ = riff.payload + riff.size;
    flags_ |= SONGTIME_FLAG_RIFF_WAVE;
    observer_.Container(0, riff.payload, audioEnd_);
    return riff.payload;
}

template <class Window, class Observer>
uint64_t ExactWalk<Window, Observer>::SkipLeadingTags(uint64_t pos) noexcept {
    for (;;) {
        const WindowView v = cursor_.View(pos, kId3v2HeaderBytes);
        const uint64_t tag = Id3v2TagBytes(v.data, v.count);
        if (tag == 0) return pos;
        flags_ |= SONGTIME_FLAG_ID3V2;
        observer_.LeadingTag(pos, tag);
        // An observer may look for the audio inside a tag (one whose size
        // runs past the end): the walk goes on after its header.
        if constexpr (Observer::kLooksInsideTags) {
            if (observer_.LooksInsideTag(pos, v.data)) return pos + kId3v2HeaderBytes;
        }
        pos += tag;
    }
}

// The frame's length: from the tables, or in free format from the measured
// length plus the padding slot; 0 when it cannot be known.
inline int32_t LengthOf(const HeaderFields &header, int32_t freeFormatBase) noexcept {
    if (header.frameLength != 0) return header.frameLength;
    if (freeFormatBase == 0) return 0;
    return freeFormatBase + header.padding * PaddingSlotBytes(header.layerCode);
}

// Decodes the header at `v` into `next` and sets the stream's frame length
// from it: false when it is no header of the stream's format, or one whose
// length cannot be known. The first free-format frame of a stream that
// began with bitrates is measured as a stream's first is, to the next
// free-format header; its length then holds for the stream's free-format
// frames that follow (plus the padding slot).
template <class Window, class Observer>
bool ExactWalk<Window, Observer>::DecodeInStream(const WindowView &v, uint64_t pos, LockedStream &s,
                                                 HeaderFields &next) noexcept {
    if (!DecodeHeaderFields(v.data, next) || next.format != s.format) return false;
    if (next.bitrateIndex == 0 && s.freeFormatBase == 0) {
        HeaderFields after;
        const int32_t distance = sync_.MeasureFreeFormat(v.data, v.count, pos, audioEnd_, next, after);
        if (distance > 0) s.freeFormatBase = distance - next.padding * PaddingSlotBytes(next.layerCode);
    }
    s.length = LengthOf(next, s.freeFormatBase);
    return s.length != 0;
}

// The first frame of the walk, read for an info frame: true when it is one
// (no audio; the next frame is decoded afresh, as the first audio frame).
template <class Window, class Observer>
bool ExactWalk<Window, Observer>::TakeInfoFrame(const WindowView &v, uint64_t pos, LockedStream &s) noexcept {
    flags_ |= kWalkFirstFrameSeen;
    info_ = ReadInfoFrame(v.data, s.length, s.header);
    if (info_.kind == InfoKind::kNone) return false;
    observer_.InfoFrame(pos, v.data, s.header, s.length, info_);
    if (info_.hasExtension) playTime_.TrimStart(static_cast<uint64_t>(info_.delay) + kDecoderDelay);
    s.lastBytes = kNoHeaderBytes;
    return true;
}

// An audio frame's header, decoded: the first one's is the song's; a bitrate
// other than the first's makes the stream VBR.
template <class Window, class Observer>
void ExactWalk<Window, Observer>::NoteAudioHeader(uint64_t pos, const LockedStream &s) noexcept {
    if (audioFrames_ == 0 && s.frames == 0) {
        first_ = s.header;
        firstOffset_ = pos;
    } else if (s.header.bitrate != first_.bitrate) {
        flags_ |= kWalkVariableBitrate;
    }
    if (s.header.bitrateIndex == 0) flags_ |= SONGTIME_FLAG_FREE_FORMAT;
}

// The fast path of WalkLocked, for the frames after the first audio frame
// whose bytes the window holds, each whole and with the next header: a
// header that repeats the last one costs a comparison, one that changes
// only its bitrate or padding a table lookup. Stops before anything else
// (free format, another kind of header, no header, the end of the audio
// or of the bytes held), for the careful path to look at. Returns the
// bytes taken from `v`'s start.
//
// `s.header` is the last header decoded, that of `s.lastBytes`; an observer
// that reads headers gets each frame's, decoded where its first three
// bytes change, its channel mode read from every frame.
template <class Window, class Observer>
uint64_t ExactWalk<Window, Observer>::TakeHeldFrames(const WindowView &v, uint64_t pos, LockedStream &s) noexcept {
    using namespace header_bits;
    const int64_t whole = static_cast<int64_t>(v.available) - lockedViewBytes_ + 1;
    if (whole <= 0) return 0;
    const uint64_t toEnd = audioEnd_ - pos;
    const int64_t stop = toEnd < static_cast<uint64_t>(whole) ? static_cast<int64_t>(toEnd) : whole;
    // The bitrate index that in this stream's table gives the first audio
    // frame's bitrate (none: -1): another index makes the stream VBR.
    const uint32_t format = s.format;
    const int32_t versionCode = FormatVersionCode(format);
    const int32_t layerCode = FormatLayerCode(format);
    const uint16_t *bitrates = BitrateTable[versionCode == kMpeg1 ? 0 : 1][layerCode];
    int32_t constantIndex = -1;
    for (int32_t i = 1; i < 15; ++i) {
        if (bitrates[i] == first_.bitrate) constantIndex = i;
    }
    int64_t at = 0;
    uint32_t taken = 0;
    uint64_t bytesTaken = 0;
    uint32_t last = s.lastBytes;
    int32_t lastLength = s.length;
    HeaderFields &header = s.header;
    bool variableBitrate = false;
    while (at < stop) {
        const uint8_t *p = v.data + at;
        const uint32_t bytes = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        if (bytes != last) {
            if (!HasSync(p[0], p[1]) || FormatBits(p[1], p[2]) != format) break;
            const int32_t frameLength = FrameSizeTable.entries[SizeIndex(p[1], p[2])].frameLength;
            if (frameLength == 0) break;
            if (BitrateIndex(p[2]) != constantIndex) variableBitrate = true;
            if constexpr (Observer::kReadsHeaders) {
                // The format is the stream's: only these fields change.
                header.bitrateIndex = BitrateIndex(p[2]);
                header.bitrate = bitrates[header.bitrateIndex];
                header.padding = PaddingBit(p[2]);
                header.crc = HasCrc(p[1]);
                header.frameLength = frameLength;
            }
            last = bytes;
            lastLength = frameLength;
        }
        if constexpr (Observer::kReadsHeaders) header.channelMode = ChannelMode(p[3]);
        observer_.Frame(pos + static_cast<uint64_t>(at), p, header, lastLength, v.available - static_cast<int32_t>(at), true);
        ++taken;
        bytesTaken += static_cast<uint64_t>(lastLength);
        at += lastLength;
    }
    if (taken != 0) observer_.FramesHeld(pos, v.data, at);
    s.lastBytes = last;
    s.length = lastLength;
    s.frames += taken;
    audioBytes_ += bytesTaken;
    if (variableBitrate) flags_ |= kWalkVariableBitrate;
    return static_cast<uint64_t>(at);
}

    // Adds `frames` frames of the kind of `header` (all of one rate), the
    // delay still to trim taken off their start.
    template <class Window, class Observer>
void ExactWalk<Window, Observer>::AddRun(uint32_t frames, const HeaderFields &header) noexcept {
        audioFrames_ += frames;
        const uint64_t samples = uint64_t{frames} * static_cast<uint64_t>(header.samplesPerFrame);
        playTime_.Add(samples, static_cast<uint32_t>(header.sampleRate));
    }

template <class Window, class Observer>
void ExactWalk<Window, Observer>::Finish(SongInfo &info) noexcept {
    switch (info_.kind) {
        case InfoKind::kXing: info.flags |= SONGTIME_FLAG_XING; break;
        case InfoKind::kInfo: info.flags |= SONGTIME_FLAG_INFO; break;
        case InfoKind::kVbri: info.flags |= SONGTIME_FLAG_VBRI; break;
        case InfoKind::kNone: break;
    }
    if (info_.hasExtension) {
        info.flags |= SONGTIME_FLAG_LAME;
        info.encoderDelay = static_cast<uint32_t>(info_.delay);
        info.encoderPadding = static_cast<uint32_t>(info_.padding);
    }
    info.flags |= flags_ & ~kWalkOwnFlags;
    if (audioFrames_ == 0) return;

    // The trim (TrimGapless): the delay and 529 samples off the start (taken
    // as the runs were added), and off the end what the recorded padding holds
    // beyond 529; nothing there when the info frame counts more frames than the
    // file holds, its end (and padding) being gone.
    GaplessTrim trim{playTime_.samples(), 0};
    if (info_.hasExtension) {
        const bool endLost = info_.hasFrameCount && info_.frameCount > audioFrames_;
        trim = TrimGapless(playTime_.samples(), static_cast<uint32_t>(info_.delay), static_cast<uint32_t>(info_.padding),
                           endLost);
    }
    const uint64_t samples = trim.samples;
    const uint64_t ms = samples == 0 ? 0 : playTime_.Ms(trim.endTrim);

    info.samples = samples;
    info.ms = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    info.audioFrames = audioFrames_;
    info.audioBytes = audioBytes_;
    info.firstFrameOffset = firstOffset_;
    info.sampleRate = static_cast<uint32_t>(first_.sampleRate);
    info.channels = first_.channelMode == header_bits::kChannelModeMono ? 1 : 2;
    info.mpegVersion = kMpegVersionNumbers[first_.versionCode];
    info.layer = static_cast<uint32_t>(first_.layerCode + 1);
    info.bitrate = static_cast<uint32_t>(AverageBitrate(audioBytes_, playTime_.durationUnits()));
    info.bitrateMode = (flags_ & kWalkVariableBitrate) ? SONGTIME_VBR : SONGTIME_CBR;
}

void ClearInfo(SongInfo &info) {
    const uint32_t size = info.size;
    std::memset(&info, 0, sizeof info);
    info.size = size;
}

void AddTagFlags(const TrailingTags &tags, SongInfo &info) {
    if (tags.found & kFoundId3v1) info.flags |= SONGTIME_FLAG_ID3V1;
    if (tags.found & kFoundApe) info.flags |= SONGTIME_FLAG_APE;
    if (tags.found & (kFoundLyrics3 | kFoundLyrics3v1)) info.flags |= SONGTIME_FLAG_LYRICS3;
    if (tags.found & kFoundId3v2) info.flags |= SONGTIME_FLAG_ID3V2_TRAILING;
}

template <class Window, class Observer>
void Walk(Window &window, uint64_t audioEnd, int32_t capacity, SongInfo &info, Observer &observer) {
    ExactWalk<Window, Observer> walk(window, audioEnd, capacity, observer);
    walk.Run();
    walk.Finish(info);
}

int32_t Result(const SongInfo &info) {
    if (info.flags & SONGTIME_FLAG_READ_ERROR) return SONGTIME_READ_ERROR;
    return info.audioFrames == 0 ? SONGTIME_NO_AUDIO : SONGTIME_MEASURED;
}

// The walk through a small block on the stack, for when the heap has no
// read-ahead block to give; kept out of line so that the usual path does not
// carry it on the stack.
template <class Observer>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void WalkInSmallBlock(StreamSource &source, uint64_t audioEnd, SongInfo &info, Observer &observer) noexcept {
    uint8_t block[kSmallBlockBytes];
    ReadAheadWindow<StreamSource> window(source, block, kSmallBlockBytes);
    Walk(window, audioEnd, kSmallBlockBytes, info, observer);
}

// The walk of a stream whose first `held` bytes are in `block` already
// (the stream is positioned after them), or of the whole stream from its
// start through the small block when `block` is null.
template <class Observer>
int32_t MeasureStream(std::FILE *file, SongInfo &info, uint8_t *block, int32_t held, Observer &observer) noexcept {
    ClearInfo(info);
    // The read-ahead block is then the only buffer: the data is copied once.
    if (block != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    uint64_t size = 0;
    TrailingTags tags{};
    tags.audioEnd = UINT64_MAX;
    if (FileSize(file, size)) tags = FindTrailingTags(file, size);
    AddTagFlags(tags, info);
    observer.Begin(size, tags);
    if (!SeekFile(file, held, SEEK_SET)) {
        info.flags |= SONGTIME_FLAG_READ_ERROR;
        return Result(info);
    }
    std::clearerr(file);
    StreamSource source(file);
    if (block != nullptr) {
        ReadAheadWindow<StreamSource> window(source, block, kReadAheadBytes, held);
        Walk(window, tags.audioEnd, kReadAheadBytes, info, observer);
    } else {
        WalkInSmallBlock(source, tags.audioEnd, info, observer);
    }
    if (tags.readError || std::ferror(file)) {
        info.flags |= SONGTIME_FLAG_READ_ERROR;
        info.flags &= ~SONGTIME_FLAG_CUT_FRAME;  // the end seen was the error's, not the file's
    }
    return Result(info);
}

template <class Observer>
int32_t MeasureMemory(const uint8_t *data, size_t size, SongInfo &info, Observer &observer) noexcept {
    ClearInfo(info);
    static const uint8_t kNothing[1] = {0};
    if (data == nullptr) {
        data = kNothing;
        size = 0;
    }
    const TrailingTags tags = FindTrailingTags(data, size);
    AddTagFlags(tags, info);
    observer.Begin(size, tags);
    MemoryWindow window(data, size);
    Walk(window, tags.audioEnd, window.capacity(), info, observer);
    return Result(info);
}

template <class Observer>
int32_t MeasureMemoryThroughBlock(const uint8_t *data, size_t size, uint8_t *block, int32_t capacity, SongInfo &info,
                                  Observer &observer) noexcept {
    ClearInfo(info);
    static const uint8_t kNothing[1] = {0};
    if (data == nullptr) {
        data = kNothing;
        size = 0;
    }
    if (block == nullptr || capacity < kSmallBlockBytes) return SONGTIME_NO_AUDIO;  // too small to confirm a frame
    const TrailingTags tags = FindTrailingTags(data, size);
    AddTagFlags(tags, info);
    observer.Begin(size, tags);
    MemorySource source(data, size);
    ReadAheadWindow<MemorySource> window(source, block, capacity);
    Walk(window, tags.audioEnd, capacity, info, observer);
    return Result(info);
}

}  // namespace

int32_t MeasureExactStream(std::FILE *file, SongInfo &info) noexcept {
    ReadAheadBlock block;
    NoWalkObserver none;
    return MeasureStream(file, info, block.data(), 0, none);
}

int32_t MeasureExactStreamInSmallBlock(std::FILE *file, SongInfo &info) noexcept {
    NoWalkObserver none;
    return MeasureStream(file, info, nullptr, 0, none);
}

int32_t MeasureExactAfterFirstBlock(std::FILE *rest, uint8_t *block, int32_t held, bool readError,
                                    SongInfo &info) noexcept {
    NoWalkObserver none;
    if (rest != nullptr) return MeasureStream(rest, info, block, held, none);
    // The whole file is in the block: its tags are found there, and the walk
    // reads it as the memory query does (the same struct as through a
    // read-ahead block of this size).
    MeasureMemory(block, static_cast<size_t>(held), info, none);
    if (readError) {
        info.flags |= SONGTIME_FLAG_READ_ERROR;
        info.flags &= ~SONGTIME_FLAG_CUT_FRAME;  // the end seen was the error's, not the file's
    }
    return Result(info);
}

int32_t MeasureExactMemory(const uint8_t *data, size_t size, SongInfo &info) noexcept {
    NoWalkObserver none;
    return MeasureMemory(data, size, info, none);
}

int32_t MeasureExactMemoryThroughBlock(const uint8_t *data, size_t size, uint8_t *block, int32_t capacity,
                                       SongInfo &info) noexcept {
    NoWalkObserver none;
    return MeasureMemoryThroughBlock(data, size, block, capacity, info, none);
}

int32_t CheckExactStream(std::FILE *file, SongInfo &info, IntegrityCheck &check) noexcept {
    ReadAheadBlock block;
    return MeasureStream(file, info, block.data(), 0, check);
}

int32_t CheckExactStreamInSmallBlock(std::FILE *file, SongInfo &info, IntegrityCheck &check) noexcept {
    return MeasureStream(file, info, nullptr, 0, check);
}

int32_t CheckExactMemory(const uint8_t *data, size_t size, SongInfo &info, IntegrityCheck &check) noexcept {
    return MeasureMemory(data, size, info, check);
}

int32_t CheckExactMemoryThroughBlock(const uint8_t *data, size_t size, uint8_t *block, int32_t capacity,
                                     SongInfo &info, IntegrityCheck &check) noexcept {
    return MeasureMemoryThroughBlock(data, size, block, capacity, info, check);
}

int32_t RepairExactStream(std::FILE *file, SongInfo &info, RepairWatch &watch) noexcept {
    ReadAheadBlock block;
    return MeasureStream(file, info, block.data(), 0, watch);
}

int32_t RepairExactMemory(const uint8_t *data, size_t size, SongInfo &info, RepairWatch &watch) noexcept {
    return MeasureMemory(data, size, info, watch);
}

}  // namespace songtime
