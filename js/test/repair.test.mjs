// repairSong on streams built byte by byte: each case's outcome, removals and flags, the repaired bytes (the input less what was removed, checking clean, repairing to nothing) from every entry and as the native library writes them; the dry run, the options, the errors, and no memory kept by a repair.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import zlib from 'node:zlib';

import * as browser from '../lib/browser.mjs';
import { bindModuleSync } from '../lib/core.mjs';
import * as esm from '../lib/node.mjs';
import { kL3Frame, kL3FrameAt48k, packageDir, repoRoot, Stream } from './helpers.mjs';

const cjs = createRequire(import.meta.url)('../lib/node.cjs');
const built = JSON.parse(fs.readFileSync(path.join(packageDir, 'dist', 'build.json'), 'utf8'));
const skip = built.repair ? false : 'the library has no repair';

test('without the repair in the library, repairSong() says so',
  { skip: built.repair ? 'the library has the repair' : false }, () => {
    assert.throws(() => esm.repairSong(new Uint8Array(0)), /has no repair/);
  });

const junk = 'not audio, not a tag\n';
// A stream, the options, and what the repair gives: the outcome, the
// removals ([kind, offset, bytes]), the flags, the damage left, the frames
// kept, and the info frame's fields rewritten ({ field: [old, new] }).
const cases = [
  { name: 'junk between frames', stream: new Stream().frames(kL3Frame, 20).text(junk).frames(kL3Frame, 20),
    outcome: 'repaired', removals: [['junk-between-frames', 20 * 417, junk.length]],
    flags: ['written', 'removed', 'may_hold_junk'], framesKept: 40, mayHold: [417] },
  { name: 'a cut last frame', stream: new Stream().frames(kL3Frame, 20).partialFrame(kL3Frame, 200),
    outcome: 'repaired', removals: [['cut-frame', 20 * 417, 200]], flags: ['written', 'removed'], framesKept: 20 },
  { name: 'an ID3v2 tag inside the stream', stream: new Stream().id3v2(50).frames(kL3Frame, 10).id3v2(100)
    .frames(kL3Frame, 10).id3v1(), outcome: 'repaired', removals: [['id3v2-in-stream', 60 + 10 * 417, 110]],
    flags: ['written', 'removed'], framesKept: 20 },
  { name: 'zeros before the audio, above 16 MiB', stream: new Stream().zeros(17 << 20).frames(kL3Frame, 5),
    outcome: 'repaired', removals: [['zeros-before-audio', 0, 17 << 20]], flags: ['written', 'removed'],
    framesKept: 5 },
  { name: 'a clean stream', stream: new Stream().id3v2(50).frames(kL3Frame, 40).id3v1(), outcome: 'nothing-to-repair',
    removals: [], flags: [], framesKept: 40 },
  { name: 'an edited Xing frame count', stream: new Stream().xingFrame(kL3Frame, { frameCount: 25, padding: 500 })
    .frames(kL3Frame, 30), outcome: 'repaired', removals: [], flags: ['written', 'info_frame'], framesKept: 30,
  fields: { frameCount: [25, 30], padding: [500, 500] } },
  // Damage no lossless rewrite undoes: kept, nothing written when nothing else changes.
  { name: 'a frame whose CRC fails',
    stream: new Stream().frames(kL3Frame, 10).badCrcFrame(kL3Frame).frames(kL3Frame, 10), outcome: 'partial',
    removals: [], flags: [], damageKinds: ['frame-crc'], framesKept: 21 },
  { name: 'a frame whose CRC fails, dropped', options: { dropCrcFailed: true },
    stream: new Stream().frames(kL3Frame, 10).badCrcFrame(kL3Frame).frames(kL3Frame, 10), outcome: 'repaired',
    removals: [['frame-crc', 10 * 417, 417]], flags: ['written', 'removed'], framesKept: 20, framesRemoved: 1 },
  { name: 'a change of sample rate', stream: new Stream().frames(kL3Frame, 10).frames(kL3FrameAt48k, 10),
    outcome: 'partial', removals: [], flags: [], damageKinds: ['format-change'], framesKept: 20 },
  { name: 'a change of sample rate and junk',
    stream: new Stream().frames(kL3Frame, 10).zeros(300).frames(kL3FrameAt48k, 10),
    outcome: 'partial', removals: [['zeros-between-frames', 10 * 417, 300]], flags: ['written', 'removed'],
    damageKinds: ['format-change'], framesKept: 20 },
  { name: 'a clean stream, with an info frame asked for', options: { writeInfo: true },
    stream: new Stream().frames(kL3Frame, 40), outcome: 'repaired', removals: [], flags: ['written', 'info_added'],
    framesKept: 40 },
  { name: 'zeros only', stream: new Stream().zeros(4000), outcome: 'failed', status: 'no-frames', removals: [],
    flags: [], framesKept: 0 },
];

// The input with the removed ranges cut out.
function withoutRemovals(bytes, removals) {
  const parts = [];
  let at = 0;
  for (const { offset, bytes: length } of removals) {
    parts.push(bytes.subarray(at, offset));
    at = offset + length;
  }
  parts.push(bytes.subarray(at));
  return Buffer.concat(parts);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'songtime-repair-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

for (const c of cases) {
  test(`the repair of ${c.name}, from every entry`, { skip }, () => {
    const input = c.stream.bytes();
    const result = esm.repairSong(input, c.options);
    assert.equal(result.outcome, c.outcome);
    assert.equal(result.status, c.status ?? 'ok');
    assert.deepEqual(result.removals.map(({ kind, offset, bytes }) => [kind, offset, bytes]), c.removals);
    assert.deepEqual(result.flags, c.flags);
    assert.deepEqual(result.removals.map(({ mayHold }) => mayHold), c.mayHold ?? c.removals.map(() => 0));
    assert.deepEqual(result.damageKinds, c.damageKinds ?? []);
    assert.equal(result.framesKept, c.framesKept);
    assert.equal(result.framesRemoved, c.framesRemoved ?? 0);
    assert.equal(result.inputBytes, input.length);
    assert.equal(result.removedBytes, c.removals.reduce((sum, [, , bytes]) => sum + bytes, 0));
    for (const [field, [old, now]] of Object.entries(c.fields ?? {})) {
      assert.deepEqual(result.fields[field], { old, new: now }, field);
    }
    assert.equal(result.changed, c.flags.includes('written'));
    if (!result.changed) {
      assert.equal(result.bytes, null);
    } else {
      const out = result.bytes;
      assert.ok(out instanceof Uint8Array);
      assert.equal(out.length, result.outputBytes);
      assert.equal(out.buffer.byteLength, out.length, 'the array holds the repaired bytes and nothing more');
      // Without an info frame to rewrite or add, the input less what was removed.
      if (!result.flags.some((flag) => flag.startsWith('info'))) {
        assert.ok(Buffer.from(out).equals(withoutRemovals(input, result.removals)));
      }
      const checked = esm.check(out);
      assert.equal(checked.verdict, c.damageKinds ? 'damaged' : 'ok');
      assert.deepEqual([...new Set(checked.findings.filter((f) => f.damage).map((f) => f.kind))], c.damageKinds ?? []);
      const info = esm.songInfo(out);
      assert.equal(info.audioFrames, result.framesKept);
      assert.equal(info.samples, esm.songInfo(input).samples - 1152 * (result.framesRemoved), 'no sample lost');
      // A repaired file has nothing left to repair.
      const again = esm.repairSong(out, c.options);
      assert.equal(again.outcome, c.damageKinds ? 'partial' : 'nothing-to-repair');
      assert.equal(again.bytes, null);
    }
    // The dry run: the same plan, no bytes.
    const dry = esm.repairSong(input, { ...c.options, dryRun: true });
    assert.deepEqual(dry, { ...result, bytes: null, flags: result.flags.filter((flag) => flag !== 'written'),
      flagBits: result.flagBits & ~1 });
    for (const entry of [cjs, browser]) assert.deepEqual(entry.repairSong(input, c.options), result);
  });
}

test('the edited Xing frame count: the info frame tells the truth, the frames stay byte for byte', { skip }, () => {
  const input = new Stream().xingFrame(kL3Frame, { frameCount: 25, padding: 500 }).frames(kL3Frame, 30).bytes();
  const { bytes } = esm.repairSong(input);
  assert.equal(bytes.length, input.length);
  assert.ok(Buffer.from(bytes).subarray(417).equals(input.subarray(417)), 'only the info frame changes');
  assert.equal(new DataView(bytes.buffer).getUint32(44), 30);
  const info = esm.songInfo(bytes);
  assert.deepEqual([info.audioFrames, info.encoderPadding, info.flags], [30, 500, ['xing', 'lame']]);
});

// The native library's repair of the same bytes: a small C program linked
// with the library of ../build, compiled here where a compiler and the
// library are there.
const nativeLibrary = process.env.SONGTIME_LIBRARY_DIR ?? path.join(repoRoot, 'build');
const compiler = process.env.CC ?? 'cc';
let nativeRepair = null;
let skipNative = skip;
if (!skipNative) {
  const program = path.join(work, 'native_repair');
  const run = fs.existsSync(path.join(nativeLibrary, 'libsongtime.so'))
    ? spawnSync(compiler, ['-std=c99', '-I', path.join(repoRoot, 'include'),
      path.join(packageDir, 'test', 'native_repair.c'), '-L', nativeLibrary, '-lsongtime', `-Wl,-rpath,${nativeLibrary}`,
      '-o', program], { encoding: 'utf8' })
    : null;
  if (run === null) skipNative = `no native library at ${nativeLibrary}`;
  else if (run.error || run.status !== 0) skipNative = `the native program did not build: ${run.error ?? run.stderr}`;
  else nativeRepair = program;
}

// The header's numbers for the words the package gives.
const header = fs.readFileSync(path.join(repoRoot, 'include', 'songtime.h'), 'utf8');
const numbers = (prefix, separator) => new Map([...header.matchAll(
  new RegExp(`^#define ${prefix}(\\w+)\\s+(\\d+)u\\b`, 'gm'))]
  .map(([, name, value]) => [name.toLowerCase().replace(/_/g, separator), Number(value)]));
const kindNumbers = numbers('SONGTIME_FINDING_', '-');
const outcomeNumbers = numbers('SONGTIME_REPAIR_', '-');

test('every case repairs into what the native library writes for the same bytes', { skip: skipNative }, () => {
  const bits = ({ dropCrcFailed, writeInfo } = {}) => (dropCrcFailed ? 1 : 0) | (writeInfo ? 2 : 0);
  for (const c of cases) {
    const input = c.stream.bytes();
    const file = path.join(work, 'input.mp3');
    const output = path.join(work, 'output.mp3');
    fs.writeFileSync(file, input);
    const run = spawnSync(nativeRepair, [file, String(bits(c.options)), output], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const native = JSON.parse(run.stdout);
    const got = esm.repairSong(input, c.options);
    assert.equal(outcomeNumbers.get(got.outcome), native.outcome, c.name);
    assert.equal(got.flagBits, native.flags, c.name);
    assert.deepEqual(got.removals.map((r) => ({ ...r, kind: kindNumbers.get(r.kind) })), native.removals, c.name);
    assert.deepEqual([got.inputBytes, got.outputBytes, got.removedBytes, got.framesKept, got.framesRemoved],
      [native.inputBytes, native.outputBytes, native.removedBytes, native.framesKept, native.framesRemoved], c.name);
    assert.deepEqual(Object.values(got.fields).flatMap((f) => [f.old, f.new]), native.fields, c.name);
    assert.deepEqual(got.damageKinds.map((kind) => kindNumbers.get(kind)).reduce((a, k) => a | (1 << k), 0),
      native.damageKinds, c.name);
    const written = fs.readFileSync(output);
    if (got.bytes === null) assert.equal(written.length, 0, c.name);
    else assert.ok(written.equals(got.bytes), c.name);
  }
});

test('what is not bytes, and options that are no object, are TypeErrors', { skip }, () => {
  assert.throws(() => esm.repairSong('song.mp3'), { name: 'TypeError', message: /got string$/ });
  assert.throws(() => cjs.repairSong(null), TypeError);
  assert.throws(() => browser.repairSong(new Uint8Array(0), null), { name: 'TypeError', message: /options/ });
  assert.throws(() => esm.repairSong(new Uint8Array(0), 'dryRun'), TypeError);
  assert.equal(esm.repairSong(new Uint8Array(0)).outcome, 'failed');
});

test('a repair gives back the memory it took: the module\'s memory does not grow over many', { skip }, () => {
  // The real module, its instance caught as it is made, so its memory can be watched.
  const wasmText = fs.readFileSync(path.join(packageDir, 'dist', 'wasm.mjs'), 'utf8');
  const wasm = zlib.gunzipSync(Buffer.from(/wasmGzipBase64 = '([^']+)'/.exec(wasmText)[1], 'base64'));
  const Instance = WebAssembly.Instance;
  let instance = null;
  WebAssembly.Instance = function (module, imports) {
    instance = new Instance(module, imports);
    return instance;
  };
  let api;
  try {
    api = bindModuleSync(new WebAssembly.Module(wasm));
  } finally {
    WebAssembly.Instance = Instance;
  }
  const input = new Stream().frames(kL3Frame, 1000).text(junk).frames(kL3Frame, 1000).zeros(1 << 20).bytes();
  const first = api.repairSong(input);
  assert.equal(first.outcome, 'repaired');
  const grown = instance.exports.memory.buffer.byteLength;
  for (let i = 0; i < 50; ++i) assert.deepEqual(api.repairSong(input), first);
  assert.equal(instance.exports.memory.buffer.byteLength, grown);
});
