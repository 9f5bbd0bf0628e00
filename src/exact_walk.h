// The exact measure: the frames a gapless decoder plays, found by a decoder-style walk, and the samples it outputs.
#ifndef SONGTIME_EXACT_WALK_H
#define SONGTIME_EXACT_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "info_frame.h"
#include "songtime.h"
#include "tag_bounds.h"

namespace songtime {

class IntegrityCheck;
class RepairWatch;

// The exact measure is the number of PCM samples per channel a gapless
// decoder (libmpg123, ffmpeg) outputs for the file:
//
// - Where the audio lies: a RIFF/WAVE wrapper of MPEG audio (format 0x50 or
//   0x55) is walked within its data chunk, the chunks before and after it
//   no junk (FindRiffData in exact_walk.cpp). ID3v2 tags at the start (of
//   the data chunk) are skipped by their size, one after another, whatever
//   major version they name (only a version or revision byte of 0xFF makes
//   "ID3" no tag; a footer from v2.4 on adds 10 bytes). The tags at the end
//   are found first, backwards from the last byte: ID3v1 (and TAG+ before
//   it), Lyrics3v2, Lyrics3 v1 (only right before an ID3v1 tag), APEv1 and
//   APEv2 (footer, with or without a header), ID3v2 with a "3DI" footer. No
//   frame is looked for inside them; a frame that starts before them and
//   runs into them still counts.
// - Sync: a header counts as the start of a stream only when another header
//   of the same version, layer and sample rate follows exactly one frame
//   later; in free format (bitrate index 0, frame length = distance to the
//   next such header, plus the padding slot) a third must follow as well.
//   That distance is looked for from the byte after the header on, as
//   decoders look for it; a Layer III frame shorter than its header, CRC and
//   side information (13 bytes in MPEG-2 mono, 36 in MPEG-1 stereo) is then
//   no frame.
//   A lone frame is no stream. Once in a stream, each frame is taken where
//   the last one ends as long as it keeps the version, layer and sample rate
//   (bitrate, padding, channel mode and CRC may change); an ID3v2 tag where
//   a frame would start is skipped. A stream's first free-format frame is
//   measured where it stands, to the next free-format header, also when
//   frames with a bitrate came before it. Anything else breaks the stream off, and
//   the walk looks for the next one the same way: after junk, or a change of
//   format confirmed by two headers (followed, the samples adding up across
//   it), a lone stray header being passed over like junk.
// - A last frame cut off by the end of the file is not counted.
// - The first frame of the first stream is no audio when it holds a
//   Xing/Info header (right after the side information, or two bytes later
//   when the CRC bit is set) or, in Layer III, a VBRI header.
// - Samples: S, the sum of 384 (Layer I), 1152 (Layer II, MPEG-1 Layer III)
//   or 576 (Layer III at the MPEG-2 and 2.5 rates) over the frames counted.
//   With a LAME-style extension (encoder LAME, Lavc or Lavf) holding delay D
//   and padding P, a gapless decoder plays the samples [D + 529, S - P + 529)
//   of the S it decodes, cut at S (its synthesis lags by 529): S - D -
//   max(P, 529), or S - D - 529 when the Xing header counts more frames than
//   the file holds (its end, with the padding, is gone); never below 0.
//   Otherwise S. The Xing frame count never gives S.
// - Milliseconds: each sample of that window at its own frame's rate (D + 529
//   samples come off the first frames, max(P - 529, 0) off the last), summed
//   exactly over the runs of one rate and truncated once. Rate and channels
//   are those of the first audio frame.
//
// Measures the stream in `file` (opened by the caller for binary reading,
// nothing read from it yet: the walk makes it unbuffered when it has its
// read-ahead block, and seeks in it, to its end and back to its start) and
// fills every field of `info` but `size`. Returns SONGTIME_MEASURED, SONGTIME_NO_AUDIO or
// SONGTIME_READ_ERROR (the fields then describe what was read before the
// error, and SONGTIME_FLAG_READ_ERROR is set).
int32_t MeasureExactStream(std::FILE *file, SongInfo &info) noexcept;

// MeasureExactStream for a file whose first `held` bytes are in `block` (a
// ReadAheadBlock's data()) already, read by OpenWithFirstBlock: `rest` is
// the stream after them, or null when they are the whole file (`readError`:
// reading them failed part-way). The caller closes `rest`.
int32_t MeasureExactAfterFirstBlock(std::FILE *rest, uint8_t *block, int32_t held, bool readError,
                                    SongInfo &info) noexcept;

// MeasureExactStream as it runs when the heap has no read-ahead block to
// give: through a small block on the stack. For the tests.
int32_t MeasureExactStreamInSmallBlock(std::FILE *file, SongInfo &info) noexcept;

// MeasureExactMemory with the bytes read as a file is: through a read-ahead
// block of `capacity` bytes (4 KiB or more) at `block`. Read-ahead blocks
// the size of the file stream's give the same struct as MeasureExactMemory;
// the small one measures free-format frames only up to about 1.7 KiB. For
// the tests and the fuzz targets.
int32_t MeasureExactMemoryThroughBlock(const uint8_t *data, size_t size, uint8_t *block, int32_t capacity,
                                       SongInfo &info) noexcept;

// The same for `size` bytes at `data` (which may be null when `size` is 0);
// never SONGTIME_READ_ERROR.
int32_t MeasureExactMemory(const uint8_t *data, size_t size, SongInfo &info) noexcept;

// What the walk tells an observer, in file order, for a second concern to
// build on without a walk of its own (all offsets from the start of the
// data; pointers valid during the call only):
//
//   Begin(size, tags)                  the data's size and the tags at its end, before the walk
//   Container(offset, payload, end)    a RIFF/WAVE wrapper's header from `offset`; the stream lies
//                                      in [payload, end), the walk kept to it
//   LeadingTag(offset, bytes)          an ID3v2 tag skipped before the audio; with kLooksInsideTags,
//                                      LooksInsideTag(offset, header) then says whether the walk goes
//                                      on right after the tag's 10-byte header instead (no more leading
//                                      tags are looked for; the tag's bytes come as passed-over bytes)
//   Passed(offset, data, bytes)        bytes the header search passed over, in order, each once
//   Junk(from, to, streamFollows)      [from, to) held no stream; a stream starts at `to` or not
//   StreamStart(offset)                the first header of a stream (also after a change of format)
//   InfoFrame(offset, frame, header, length, info)
//                                      the first frame, when it is an info frame
//   Frame(offset, frame, header, length, available, held)
//                                      an audio frame, whole, with `available` bytes held from it;
//                                      `held`: one of a run of frames FramesHeld reports next
//   FramesHeld(offset, data, bytes)    the frames just reported, back to back in these bytes
//   StreamTag(offset, bytes)           an ID3v2 tag where a frame would start
//   CutFrame(offset, frame, length, held)
//                                      the last frame, of which only `held` bytes are there (in `frame`)
//   End(offset)                        where the walk stopped
//
// `header` is the frame's header as the walk decoded it, all four bytes,
// when the observer's kReadsHeaders asks for it; an observer without it gets
// the last header the walk decoded, exact in everything but the channel mode
// (the walk takes a frame whose first three header bytes repeat the last
// one's without decoding it again).
//
// The walk without one compiles to what it would be without the calls.
struct NoWalkObserver {
    static constexpr bool kReadsHeaders = false;
    static constexpr bool kLooksInsideTags = false;
    void Begin(uint64_t, const TrailingTags &) noexcept {}
    void Container(uint64_t, uint64_t, uint64_t) noexcept {}
    void LeadingTag(uint64_t, uint64_t) noexcept {}
    void Passed(uint64_t, const uint8_t *, int32_t) noexcept {}
    void Junk(uint64_t, uint64_t, bool) noexcept {}
    void StreamStart(uint64_t) noexcept {}
    void InfoFrame(uint64_t, const uint8_t *, const HeaderFields &, int32_t, const songtime::InfoFrame &) noexcept {}
    void Frame(uint64_t, const uint8_t *, const HeaderFields &, int32_t, int32_t, bool) noexcept {}
    void FramesHeld(uint64_t, const uint8_t *, int64_t) noexcept {}
    void StreamTag(uint64_t, uint64_t) noexcept {}
    void CutFrame(uint64_t, const uint8_t *, int32_t, int32_t) noexcept {}
    void End(uint64_t) noexcept {}
};

// The same walks with an integrity check watching (integrity_check.h); the
// SongInfo they fill is the one the measures above give for the same bytes.
int32_t CheckExactStream(std::FILE *file, SongInfo &info, IntegrityCheck &check) noexcept;
int32_t CheckExactStreamInSmallBlock(std::FILE *file, SongInfo &info, IntegrityCheck &check) noexcept;
int32_t CheckExactMemory(const uint8_t *data, size_t size, SongInfo &info, IntegrityCheck &check) noexcept;
int32_t CheckExactMemoryThroughBlock(const uint8_t *data, size_t size, uint8_t *block, int32_t capacity,
                                     SongInfo &info, IntegrityCheck &check) noexcept;

// The same walks with a repair plan and its check watching (repair_plan.h).
int32_t RepairExactStream(std::FILE *file, SongInfo &info, RepairWatch &watch) noexcept;
int32_t RepairExactMemory(const uint8_t *data, size_t size, SongInfo &info, RepairWatch &watch) noexcept;

}  // namespace songtime

#endif  // SONGTIME_EXACT_WALK_H
