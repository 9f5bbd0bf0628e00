// What the tests share: where the corpus and the native command are, and streams written byte by byte.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const packageDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repoRoot = path.join(packageDir, '..');
export const corpusDir = process.env.SONGTIME_CORPUS ?? path.join(repoRoot, '..', 'shared', 'corpus');
export const haveCorpus = fs.existsSync(path.join(corpusDir, 'exact.tsv'));

// The native command of a build of the library (the README's build/ by default).
export const nativeCommand = process.env.SONGTIME_CLI ?? path.join(repoRoot, 'build', 'programs', 'songtime', 'songtime');
export const haveNativeCommand = fs.existsSync(nativeCommand);

// A tab-separated table with a header row, as objects keyed by its columns.
export function readTable(file) {
  const [head, ...lines] = fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '');
  const columns = head.split('\t');
  return lines.map((line) => Object.fromEntries(line.split('\t').map((value, i) => [columns[i], value])));
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes, 2345 ticks; and Layer II,
// 192 kbit/s, 48 kHz: 576 bytes, 2160 ticks.
export const kL3Frame = { header: [0xFF, 0xFB, 0x90], length: 417, ticks: 2345 };
export const kL2Frame = { header: [0xFF, 0xFD, 0xA4], length: 576, ticks: 2160 };
// MPEG-1 Layer III, 128 kbit/s, 48 kHz: 384 bytes, another sample rate.
export const kL3FrameAt48k = { header: [0xFF, 0xFB, 0x94], length: 384, ticks: 2160 };

// A stream built part by part, as the C tests' stream builder does.
export class Stream {
  parts = [];
  // `count` frames: the header's three bytes, a fourth (`b3`: 0 stereo, no
  // flags; 0xC0 mono), zeros to the length.
  frames(frame, count, b3 = 0) {
    for (let i = 0; i < count; ++i) {
      const bytes = new Uint8Array(frame.length);
      bytes.set([...frame.header, b3]);
      this.parts.push(bytes);
    }
    return this;
  }
  // One frame with the protection bit on and a CRC-16 its bytes do not give.
  badCrcFrame(frame) {
    const bytes = new Uint8Array(frame.length);
    bytes.set([frame.header[0], frame.header[1] & 0xFE, frame.header[2], 0, 0x12, 0x34]);
    this.parts.push(bytes);
    return this;
  }
  // The first `bytes` bytes of one frame (a frame cut off by the end of the file).
  partialFrame(frame, bytes) {
    this.frames(frame, 1);
    this.parts.push(this.parts.pop().subarray(0, bytes));
    return this;
  }
  // An ID3v2.3 tag header whose size is the four raw bytes given (normally seven bits each); no body.
  id3v2Header(s0, s1, s2, s3) {
    this.parts.push(Uint8Array.from([0x49, 0x44, 0x33, 3, 0, 0, s0, s1, s2, s3]));
    return this;
  }
  // An ID3v2.3 tag with `size` bytes of zeros after its header, the size seven bits a byte.
  id3v2(size) {
    const header = [0x49, 0x44, 0x33, 3, 0, 0, (size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F];
    this.parts.push(Uint8Array.from(header), new Uint8Array(size));
    return this;
  }
  // A 128-byte ID3v1 tag.
  id3v1() {
    const tag = new Uint8Array(128);
    tag.set([0x54, 0x41, 0x47]);
    this.parts.push(tag);
    return this;
  }
  // A first frame holding a Xing header 36 bytes in (MPEG-1 stereo) with the
  // frame count, and a LAME-style extension: encoder, delay and padding.
  xingFrame(frame, { frameCount, delay = 576, padding = 0 }) {
    const bytes = new Uint8Array(frame.length);
    const text = (at, s) => bytes.set(new TextEncoder().encode(s), at);
    bytes.set(frame.header);
    text(36, 'Xing');
    new DataView(bytes.buffer).setUint32(40, 1 | 8);
    new DataView(bytes.buffer).setUint32(44, frameCount);
    text(52, 'LAME3.100');
    bytes.set([delay >> 4, ((delay & 0xF) << 4) | (padding >> 8), padding & 0xFF], 52 + 21);
    this.parts.push(bytes);
    return this;
  }
  zeros(n) {
    this.parts.push(new Uint8Array(n));
    return this;
  }
  text(s) {
    this.parts.push(new TextEncoder().encode(s));
    return this;
  }
  bytes() {
    return Buffer.concat(this.parts);
  }
}
