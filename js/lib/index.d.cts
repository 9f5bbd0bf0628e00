// Types of the songtime package: the exact measure (SongInfo), the historical one (SongTime), the check, the repair, and their Node file forms. Written as CommonJS declarations, which CommonJS consumers require and index.d.ts re-exports to ES modules.

/** The bytes of a whole file as it is stored: a Uint8Array (a Buffer is one), any typed array, a DataView or an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/**
 * What was found: SONGTIME_FLAG_* by name (the macro's name after SONGTIME_FLAG_, in lower case);
 * a bit a newer library sets and this package does not know as `flag-0x8000`.
 */
export type SongFlag =
  | 'xing' | 'info' | 'vbri' | 'lame' | 'id3v2' | 'id3v1' | 'ape' | 'lyrics3' | 'id3v2_trailing'
  | 'free_format' | 'format_change' | 'cut_frame' | 'junk' | 'read_error' | 'riff_wave' | `flag-0x${string}`;

/** A measure's status: 'ok' when audio was found, 'no-frames' when the bytes hold none. */
export type SongStatus = 'ok' | 'no-frames';

/**
 * The check's verdict, SONGTIME_VERDICT_* as the library gives it: 'ok' (audio, no damage), 'damaged',
 * 'no-frames' (no audio frame, nothing wrong besides the bytes that are not audio); `verdict-N` for one
 * this package does not know.
 */
export type SongVerdict = 'ok' | 'damaged' | 'no-frames' | `verdict-${number}`;

/** The exact measure: every field of the C library's SongInfo. */
export interface SongInfo {
  /** 'ok' when audio was found (1.2: 'measured'); 'no-frames' when the bytes hold none (1.2: 'no-audio'). */
  status: SongStatus;
  /** PCM samples per channel a gapless decoder outputs (encoder delay and padding removed); 0 without audio. */
  samples: number;
  /**
   * The playing time in seconds: samples / sampleRate; where the rate changes mid-stream ('format_change'
   * among the flags), ms / 1000 (each sample at its own frame's rate). 0 without audio.
   */
  seconds: number;
  /** The playing time in milliseconds, each sample at its own frame's rate, truncated once. */
  ms: number;
  /** Hz, of the first audio frame; null without audio (as the fields below that say so). */
  sampleRate: number | null;
  /** 1 or 2; null without audio. */
  channels: number | null;
  /** 10, 20 or 25 (MPEG-1, MPEG-2, MPEG-2.5); null without audio. */
  mpegVersion: number | null;
  /** 1, 2 or 3; null without audio. */
  layer: number | null;
  /** Frames counted as audio (not the info frame, nor a cut-off last frame). */
  audioFrames: number;
  /** Bytes of the audio frames. */
  audioBytes: number;
  /** Offset of the first audio frame; null without audio. */
  firstFrameOffset: number | null;
  /** Samples removed at the start, from a LAME-style info frame (which a file without audio may have); else 0. */
  encoderDelay: number;
  /** Samples of padding the info frame records at the end; else 0. */
  encoderPadding: number;
  /** Average bitrate of the audio frames, bit/s; null without audio. */
  bitrate: number | null;
  /** 'cbr' or 'vbr'; null without audio. */
  bitrateMode: 'cbr' | 'vbr' | null;
  /** What was found: info frames, tags, junk, format changes. */
  flags: SongFlag[];
  /** The same as the C library's SONGTIME_FLAG_* bits. */
  flagBits: number;
}

/** The historical measure: GetSongTime's ticks of 1/90,000 s and milliseconds. */
export interface SongTime {
  ticks: number;
  ms: number;
}

/**
 * The exact measure of bytes in memory. Throws a TypeError for anything but bytes and for a
 * detached buffer, a RangeError for more bytes than the module's memory can hold.
 */
export function songInfo(bytes: Bytes): SongInfo;
/** The historical measure of bytes in memory; the same errors as songInfo. */
export function songTime(bytes: Bytes): SongTime;

/**
 * Node only: the exact measure of a regular file, read straight into the module's memory.
 * Throws Node's file errors (ENOENT, EACCES, ...), EISDIR for a directory, EINVAL for a FIFO,
 * device or socket (never waiting on one), a RangeError for a file larger than the module's memory.
 */
export function songInfoFile(path: string | URL): SongInfo;
/** Node only: the historical measure of a regular file; the same errors as songInfoFile. */
export function songTimeFile(path: string | URL): SongTime;
/** Node only: songInfoFile, reading in chunks so the event loop stays free. */
export function songInfoFileAsync(path: string | URL): Promise<SongInfo>;
/** Node only: songTimeFile, reading in chunks so the event loop stays free. */
export function songTimeFileAsync(path: string | URL): Promise<SongTime>;

/**
 * The words a page or a table shows for a flag's name ('xing' is 'Xing info frame', 'riff_wave'
 * 'RIFF/WAVE wrapper'); a name it does not know comes back as it is.
 */
export function flagWords(flag: SongFlag | string): string;

/**
 * A finding's kind: SONGTIME_FINDING_* by the macro's name after SONGTIME_FINDING_, in lower case with
 * '-' for '_'; a kind this package does not know (a newer library's) as `kind-N`.
 */
export type SongFindingKind =
  | 'junk-before-audio' | 'junk-between-frames' | 'junk-after-audio' | 'zeros-before-audio'
  | 'zeros-between-frames' | 'zeros-after-audio' | 'lost-sync' | 'cut-frame' | 'frame-crc' | 'tag-crc'
  | 'music-crc' | 'frame-count' | 'byte-count' | 'id3v2-in-stream' | 'id3v1-in-stream' | 'ape-in-stream'
  | 'ape-before-audio' | 'id3v2-past-end' | 'format-change' | 'info-frame-in-stream' | 'read-error'
  | 'id3v2-tag' | 'id3v1-tag' | 'ape-tag' | 'lyrics3-tag' | 'id3v2-tag-at-end' | 'info-frame' | 'free-format'
  | 'variable-bitrate' | 'channel-mode-change' | 'tag-padding' | 'lone-frame' | 'riff-wave' | `kind-${number}`;

/** One finding of the check. */
export interface SongFinding {
  kind: SongFindingKind;
  /** Whether it is damage (as the library says, for a kind this package does not know too); else a note. */
  damage: boolean;
  /** File offset where it starts. */
  offset: number;
  /** Its length in the file. */
  bytes: number;
  /** Frames before it (the info frame included). */
  frame: number;
  /** What the file records, for CRCs and counts (a cut frame: its whole length); else 0. */
  recorded: number;
  /** What the bytes give; else 0. */
  found: number;
  /** @deprecated The 1.2 name of `recorded`, kept in 1.3. */
  expected: number;
}

/** What check() gives: the library's verdict, the counts, the findings in file order, and the SongInfo of the same walk. */
export interface SongCheck {
  /** The measure's status, as SongInfo's. */
  status: SongStatus;
  verdict: SongVerdict;
  /** Findings that are damage. */
  damageCount: number;
  /** Findings that are notes. */
  noteCount: number;
  /** The exact measure of the same walk, as in `info`. */
  samples: number;
  seconds: number;
  ms: number;
  findings: SongFinding[];
  info: SongInfo;
  /** @deprecated The 1.2 name of `damageCount`, kept in 1.3. */
  damage: number;
  /** @deprecated The 1.2 name of `noteCount`, kept in 1.3. */
  information: number;
}

export interface CheckOptions {
  /** false skips the music CRC, the one check that reads every audio byte. */
  musicCrc?: boolean;
}

/**
 * The integrity check of bytes in memory, where the library the package was built from has it
 * (else it throws an Error saying so); the same errors as songInfo.
 */
export function check(bytes: Bytes, options?: CheckOptions): SongCheck;
/** Node only: the check of a regular file; the same errors as songInfoFile. */
export function checkFile(path: string | URL, options?: CheckOptions): SongCheck;
/** Node only: checkFile, reading in chunks so the event loop stays free. */
export function checkFileAsync(path: string | URL, options?: CheckOptions): Promise<SongCheck>;

/**
 * A repair's outcome, SONGTIME_REPAIR_* as the library gives it: 'repaired' (the copy checks clean),
 * 'nothing-to-repair' (the check finds no damage), 'partial' (damage remains that no lossless rewrite
 * undoes), 'failed' (no audio, a RIFF/WAVE wrapper, nothing to trust); `outcome-N` for one this package
 * does not know.
 */
export type RepairOutcome = 'repaired' | 'nothing-to-repair' | 'partial' | 'failed' | `outcome-${number}`;

/**
 * What a repair did and what it could not tell: SONGTIME_REPAIRED_* by name (the macro's name after
 * SONGTIME_REPAIRED_, in lower case); a bit this package does not know as `flag-0x8000`.
 */
export type RepairFlag =
  | 'written' | 'removed' | 'info_frame' | 'seek_table' | 'ape_moved' | 'info_added' | 'end_unknown'
  | 'music_crc_kept' | 'tag_size' | 'info_filled' | 'info_no_room' | `flag-0x${string}`;

/** Bytes a repair removes: why (the check's finding kind), where, how many. */
export interface RepairRemoval {
  kind: SongFindingKind;
  /** File offset of the first byte removed. */
  offset: number;
  /** The bytes removed. */
  bytes: number;
  /** Frames before them (the info frame included). */
  frame: number;
}

/** A field of the info frame, as the file holds it and as the repair writes it (equal when not rewritten). */
export interface RepairField {
  old: number;
  new: number;
}

/** What repairSong() gives: the library's outcome, the repaired bytes, the removals and the report. */
export interface SongRepair {
  /** The walk's status, as SongInfo's. */
  status: SongStatus;
  outcome: RepairOutcome;
  /** The repaired copy differs from the input: a call that is no dry run gives its bytes. */
  changed: boolean;
  /** The repaired file, whole; null when nothing is to repair, for a dry run, and when the repair failed. */
  bytes: Uint8Array | null;
  /** Each removal, in file order. */
  removals: RepairRemoval[];
  flags: RepairFlag[];
  /** The same as the C library's SONGTIME_REPAIRED_* bits. */
  flagBits: number;
  /** The kinds of damage the repaired file still holds. */
  damageKinds: SongFindingKind[];
  /** The info frame's fields; CRCs are 16-bit values, the padding in samples. */
  fields: {
    frameCount: RepairField;
    byteCount: RepairField;
    musicLength: RepairField;
    musicCrc: RepairField;
    tagCrc: RepairField;
    padding: RepairField;
  };
  /** The input's size. */
  inputBytes: number;
  /** The repaired file's size (in a dry run too: what it would be). */
  outputBytes: number;
  removedBytes: number;
  /** Audio frames in the repaired file, its info frame not counted. */
  framesKept: number;
  /** Frames removed: cut short, a second info frame, a CRC failed. */
  framesRemoved: number;
}

export interface RepairOptions {
  /** Remove frames whose CRC-16 fails instead of keeping them. */
  dropCrcFailed?: boolean;
  /** A Layer III stream without an info frame gets one (counts and seek table, no LAME extension). */
  writeInfo?: boolean;
  /** The plan and the report only: `bytes` is null. */
  dryRun?: boolean;
}

/**
 * The lossless repair of bytes in memory, where the library the package was built from has it (else it
 * throws an Error saying so): every intact frame kept byte for byte, what is not audio removed, the info
 * frame rewritten to tell the truth. The same errors as songInfo; a TypeError for options that are no
 * object.
 */
export function repairSong(bytes: Bytes, options?: RepairOptions): SongRepair;
