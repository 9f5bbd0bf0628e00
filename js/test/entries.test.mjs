// The three entries (ES module, CommonJS, browser) give the same answers; every kind of byte container; what cannot be taken is refused clearly.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import * as browser from '../lib/browser.mjs';
import * as esm from '../lib/node.mjs';
import { kL2Frame, kL3Frame, kL3FrameAt48k, packageDir, repoRoot, Stream } from './helpers.mjs';

const cjs = createRequire(import.meta.url)('../lib/node.cjs');

// Streams with what the walks meet, and what each measure gives for them.
const cases = [
  { name: 'empty', stream: new Stream(), ticks: 0, samples: 0, status: 'no-frames' },
  { name: 'layer3-100-frames', stream: new Stream().frames(kL3Frame, 100), ticks: 234500, samples: 115200,
    seconds: 115200 / 44100 },
  { name: 'layer2-50-frames', stream: new Stream().frames(kL2Frame, 50), ticks: 108000, samples: 57600,
    seconds: 1.2 },
  // Each sample at its own frame's rate: the milliseconds, not samples / the first rate.
  { name: 'rate-change', stream: new Stream().frames(kL3Frame, 10).frames(kL3FrameAt48k, 10), ticks: 10 * 2345 + 10 * 2160,
    samples: 20 * 1152, seconds: 0.501, flags: ['format_change'] },
  { name: 'id3v2-frames-id3v1', stream: new Stream().id3v2(3000).frames(kL3Frame, 100).id3v1(), ticks: 234500,
    samples: 115200, flags: ['id3v2', 'id3v1'] },
  { name: 'text', stream: new Stream().text('hello, world\n'), ticks: 0, samples: 0, status: 'no-frames',
    flags: ['junk'] },
  { name: 'junk-then-frames', stream: new Stream().zeros(100000).frames(kL3Frame, 20), ticks: 20 * 2345,
    samples: 20 * 1152, flags: ['junk'] },
  // Measured in an instance of its own, which goes with the call.
  { name: 'above-16-MiB', stream: new Stream().zeros(17 << 20).frames(kL3Frame, 20), ticks: 20 * 2345,
    samples: 20 * 1152, flags: ['junk'] },
];

test('the worked streams measure as the library says, from every entry', () => {
  for (const c of cases) {
    const bytes = c.stream.bytes();
    const info = esm.songInfo(bytes);
    assert.equal(info.samples, c.samples, c.name);
    assert.equal(info.status, c.status ?? 'ok', c.name);
    if (c.seconds !== undefined) assert.equal(info.seconds, c.seconds, c.name);
    if (c.flags) assert.deepEqual(info.flags, c.flags, c.name);
    // What a file without audio does not have is null, not 0.
    const absent = ['sampleRate', 'channels', 'mpegVersion', 'layer', 'firstFrameOffset', 'bitrate',
      'bitrateMode'].filter((field) => info[field] === null);
    assert.equal(absent.length, info.status === 'ok' ? 0 : 7, `${c.name}: ${absent}`);
    if (info.status !== 'ok') assert.deepEqual([info.samples, info.seconds, info.ms, info.audioFrames], [0, 0, 0, 0]);
    assert.deepEqual(esm.songTime(bytes), { ticks: c.ticks, ms: Math.trunc(c.ticks / 90) }, c.name);
    for (const entry of [cjs, browser]) {
      assert.deepEqual(entry.songInfo(bytes), info, c.name);
      assert.deepEqual(entry.songTime(bytes), esm.songTime(bytes), c.name);
    }
  }
});

test('the samples, from the path, the bytes, both entries and the async forms alike', async () => {
  for (const name of fs.readdirSync(path.join(repoRoot, 'samples')).filter((n) => /\.mp[123]$/.test(n))) {
    const file = path.join(repoRoot, 'samples', name);
    const info = esm.songInfoFile(file);
    assert.equal(info.status, 'ok', name);
    assert.equal(info.seconds, info.samples / info.sampleRate, name);
    assert.deepEqual(cjs.songInfoFile(file), info, name);
    assert.deepEqual(browser.songInfo(fs.readFileSync(file)), info, name);
    assert.deepEqual(await esm.songInfoFileAsync(file), info, name);
    assert.deepEqual(await cjs.songInfoFileAsync(new URL(`file://${file}`)), info, name);
    const time = esm.songTimeFile(file);
    assert.deepEqual(await esm.songTimeFileAsync(file), time, name);
    assert.deepEqual(cjs.songTime(fs.readFileSync(file)), time, name);
  }
});

test('every kind of byte container, at any offset', () => {
  const stream = new Stream().id3v2(1000).frames(kL3Frame, 30).bytes();
  const expected = esm.songInfo(stream);
  assert.equal(expected.audioFrames, 30);
  // The stream 5 bytes into a larger buffer, so views start off any alignment.
  const backing = new ArrayBuffer(stream.length + 16);
  new Uint8Array(backing, 5, stream.length).set(stream);
  const shared = new SharedArrayBuffer(stream.length);
  new Uint8Array(shared).set(stream);
  const containers = {
    'Buffer': Buffer.from(stream),
    'Uint8Array': new Uint8Array(stream),
    'ArrayBuffer': new Uint8Array(stream).buffer,
    'SharedArrayBuffer': shared,
    'DataView at an offset': new DataView(backing, 5, stream.length),
    'Uint8Array at an offset': new Uint8Array(backing, 5, stream.length),
    'Uint8ClampedArray': new Uint8ClampedArray(stream),
    'subarray of a Buffer': Buffer.concat([Buffer.alloc(3), stream, Buffer.alloc(9)]).subarray(3, 3 + stream.length),
  };
  for (const [name, bytes] of Object.entries(containers)) {
    assert.deepEqual(esm.songInfo(bytes), expected, name);
    assert.deepEqual(cjs.songTime(bytes), { ticks: 30 * 2345, ms: Math.trunc(30 * 2345 / 90) }, name);
  }
  // An Int16Array's bytes, whatever its element size.
  const even = stream.length % 2 === 0 ? stream : Buffer.concat([stream, Buffer.alloc(1)]);
  assert.equal(esm.songInfo(new Int16Array(new Uint8Array(even).buffer)).audioFrames, 30);
});

test('what is not bytes is a TypeError that says what it got', () => {
  for (const [value, what] of [[undefined, 'undefined'], [null, 'null'], ['song.mp3', 'string'], [[0xFF, 0xFB], 'an array'],
    [42, 'number'], [{ byteLength: 4 }, 'object']]) {
    for (const entry of [esm, cjs, browser]) {
      assert.throws(() => entry.songInfo(value), { name: 'TypeError', message: new RegExp(`got ${what}$`) });
      assert.throws(() => entry.songTime(value), TypeError);
    }
  }
});

test('a detached buffer is a TypeError, not a silent zero', () => {
  const buffer = new Stream().frames(kL3Frame, 10).bytes();
  const owned = new Uint8Array(buffer).buffer;
  const view = new Uint8Array(owned, 0, 100);
  structuredClone(owned, { transfer: [owned] });
  for (const detached of [owned, view, new DataView(new ArrayBuffer(8))]) {
    if (detached instanceof DataView) structuredClone(detached.buffer, { transfer: [detached.buffer] });
    assert.throws(() => esm.songInfo(detached), { name: 'TypeError', message: /detached/ });
    assert.throws(() => cjs.songTime(detached), { name: 'TypeError', message: /detached/ });
  }
});

test('more bytes than the module can hold are a RangeError', () => {
  // Untouched pages: the operating system lends them without memory behind them.
  const huge = new ArrayBuffer(2 ** 32);
  assert.throws(() => esm.songInfo(huge), { name: 'RangeError', message: /do not fit in the module's memory/ });
  assert.throws(() => browser.songTime(huge), RangeError);
  // The module still works afterwards.
  assert.equal(esm.songInfo(new Stream().frames(kL3Frame, 3).bytes()).audioFrames, 3);
});

test('file errors: missing, a directory, a FIFO, a file too large', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'songtime-js-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const missing = path.join(dir, 'missing.mp3');
  for (const call of [esm.songInfoFile, cjs.songTimeFile]) {
    assert.throws(() => call(missing), { code: 'ENOENT' });
    assert.throws(() => call(dir), { code: 'EISDIR', path: dir });
  }
  await assert.rejects(esm.songInfoFileAsync(missing), { code: 'ENOENT' });
  await assert.rejects(cjs.songTimeFileAsync(dir), { code: 'EISDIR' });
  // A FIFO without a writer: refused at once, never waited on.
  const fifo = path.join(dir, 'fifo.mp3');
  execFileSync('mkfifo', [fifo]);
  assert.throws(() => esm.songInfoFile(fifo), { code: 'EINVAL', path: fifo });
  await assert.rejects(esm.songTimeFileAsync(fifo), { code: 'EINVAL' });
  // A sparse file of 5 GiB: refused before a byte is read.
  const large = path.join(dir, 'large.mp3');
  fs.closeSync(fs.openSync(large, 'w'));
  fs.truncateSync(large, 5 * 2 ** 30);
  assert.throws(() => esm.songInfoFile(large), { name: 'RangeError', message: /do not fit/ });
  await assert.rejects(cjs.songInfoFileAsync(large), RangeError);
});

test('many async reads at once, with the module growing its memory meanwhile', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'songtime-js-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const files = [];
  for (let i = 1; i <= 12; ++i) {
    const file = path.join(dir, `${i}.mp3`);
    // Up to 12 MB each: the chunked reads of one interleave with the others'.
    fs.writeFileSync(file, new Stream().zeros(i * 1000003).frames(kL3Frame, i + 1).bytes());
    files.push({ file, frames: i + 1 });
  }
  const results = await Promise.all(files.map(({ file }) => esm.songInfoFileAsync(file)));
  for (const [i, info] of results.entries()) {
    assert.equal(info.audioFrames, files[i].frames);
    assert.deepEqual(info, esm.songInfoFile(files[i].file));
  }
});

test('the package version is the library version', () => {
  const header = fs.readFileSync(path.join(repoRoot, 'include/songtime.h'), 'utf8');
  const version = /#define SONGTIME_VERSION_STRING "([^"]+)"/.exec(header)[1];
  assert.equal(JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8')).version, version);
});

test('the first answer comes within a few milliseconds of the import, in a fresh process', () => {
  const script = `const t0 = performance.now();
    const { songInfo } = await import(${JSON.stringify(path.join(packageDir, 'lib/node.mjs'))});
    songInfo(new Uint8Array([0xFF, 0xFB, 0x90, 0]));
    console.log(performance.now() - t0);`;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const ms = Number(run.stdout.trim());
  // The figure is printed, not asserted: a loaded machine moves it.
  console.log(`first answer ${ms.toFixed(2)} ms after the import began`);
  assert.ok(Number.isFinite(ms));
});
