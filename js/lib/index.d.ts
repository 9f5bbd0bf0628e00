// Types of the songtime package: the exact measure (SongInfo), the historical one (SongTime), and their Node file forms.

/** The bytes of a whole file as it is stored: a Uint8Array (a Buffer is one), any typed array, a DataView or an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** What was found, by the names the songtime command gives SONGTIME_FLAG_*. */
export type SongFlag =
  | 'xing' | 'info' | 'vbri' | 'lame' | 'id3v2' | 'id3v1' | 'ape' | 'lyrics3' | 'id3v2_trailing'
  | 'free_format' | 'format_change' | 'cut_frame' | 'junk' | 'read_error';

/** The exact measure: every field of the C library's SongInfo. */
export interface SongInfo {
  /** 'measured' when audio was found; 'no-audio' when the bytes hold none (the counts are then 0). */
  status: 'measured' | 'no-audio';
  /** PCM samples per channel a gapless decoder outputs (encoder delay and padding removed). */
  samples: number;
  /** The playing time in milliseconds, each sample at its own frame's rate, truncated once. */
  ms: number;
  /** Hz, of the first audio frame. */
  sampleRate: number;
  /** 1 or 2. */
  channels: number;
  /** 10, 20 or 25 (MPEG-1, MPEG-2, MPEG-2.5). */
  mpegVersion: number;
  /** 1, 2 or 3. */
  layer: number;
  /** Frames counted as audio (not the info frame, nor a cut-off last frame). */
  audioFrames: number;
  /** Bytes of the audio frames. */
  audioBytes: number;
  /** Offset of the first audio frame. */
  firstFrameOffset: number;
  /** Samples removed at the start (from a LAME-style info frame). */
  encoderDelay: number;
  /** Samples of padding the info frame records at the end. */
  encoderPadding: number;
  /** Average bitrate of the audio frames, bit/s. */
  bitrate: number;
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

/** One finding of the check, by the names the songtime command gives SONGTIME_FINDING_*. */
export interface SongFinding {
  /** 'junk-before-audio', 'cut-frame', 'frame-crc', 'music-crc', 'id3v2-tag', 'info-frame', ... */
  kind: string;
  /** Whether it is damage; else it is information (tags, the info frame, free format, a varying bitrate). */
  damage: boolean;
  /** File offset where it starts. */
  offset: number;
  /** Its length in the file. */
  bytes: number;
  /** Frames before it (the info frame included). */
  frame: number;
  /** What the file records, for CRCs and counts (a cut frame: its whole length); else 0. */
  expected: number;
  /** What the bytes give; else 0. */
  found: number;
}

/** What check() gives: the verdict as the songtime command gives it, the findings in file order, and the SongInfo of the same walk. */
export interface SongCheck {
  verdict: 'ok' | 'damaged' | 'no-frames';
  damage: number;
  information: number;
  findings: SongFinding[];
  info: SongInfo;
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
