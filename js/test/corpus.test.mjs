// The shared corpus: every file's exact measure equal to exact.tsv and its historical one to expected.tsv, from the path and from bytes; every field equal to the native command's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { songInfo, songInfoFile, songInfoFileAsync, songTime, songTimeFile } from '../lib/node.mjs';
import { corpusDir, haveCorpus, haveNativeCommand, nativeCommand, readTable } from './helpers.mjs';

const skip = haveCorpus ? false : `no corpus at ${corpusDir}`;

// exact.tsv's columns as SongInfo gives them; "-" where the stream has no value.
function exactFacts(info) {
  const n = (value) => value ?? 0;
  const infoFrame = info.flags.includes('xing') ? 'Xing' : info.flags.includes('info') ? 'Info'
    : info.flags.includes('vbri') ? 'VBRI' : '-';
  return [info.samples, info.ms, n(info.sampleRate), n(info.channels), info.audioFrames, n(info.encoderDelay),
    n(info.encoderPadding), infoFrame].join(' ');
}
function rowFacts(row) {
  const n = (value) => (value === '-' ? 0 : Number(value));
  return [n(row.samples), n(row.ms), n(row.rate), n(row.channels), n(row.frames), n(row.delay), n(row.padding),
    row.info_frame].join(' ');
}

test('exact measure of every corpus file equals exact.tsv, from the path and from bytes', { skip }, async () => {
  const rows = readTable(path.join(corpusDir, 'exact.tsv'));
  assert.ok(rows.length > 100);
  for (const row of rows) {
    const file = path.join(corpusDir, row.file);
    const fromPath = songInfoFile(file);
    assert.equal(exactFacts(fromPath), rowFacts(row), row.file);
    assert.equal(fromPath.status, row.frames === '0' || row.frames === '-' ? 'no-frames' : 'ok', row.file);
    assert.deepEqual(songInfo(fs.readFileSync(file)), fromPath, row.file);
    assert.deepEqual(await songInfoFileAsync(file), fromPath, row.file);
  }
});

test('historical measure of every corpus file equals expected.tsv, from the path and from bytes', { skip }, () => {
  const rows = readTable(path.join(corpusDir, 'expected.tsv'));
  assert.ok(rows.length > 100);
  for (const row of rows) {
    const file = path.join(corpusDir, row.file);
    const expected = { ticks: Number(row.ticks), ms: Number(row.ms) };
    assert.deepEqual(songTimeFile(file), expected, row.file);
    assert.deepEqual(songTime(fs.readFileSync(file)), expected, row.file);
  }
});

const skipNative = skip || (haveNativeCommand ? false : `no native command at ${nativeCommand}`);

// The command's JSON records hold every SongInfo field under snake_case keys;
// what a file without audio does not have is null (the command of 1.2 wrote 0).
function fromRecord(record) {
  const audio = record.audio_frames > 0;
  const ofAudio = (value) => (audio ? value : null);
  return {
    status: record.status,
    samples: record.samples, ms: record.ms, sampleRate: ofAudio(record.sample_rate),
    channels: ofAudio(record.channels), mpegVersion: ofAudio(record.mpeg_version), layer: ofAudio(record.layer),
    audioFrames: record.audio_frames, audioBytes: record.audio_bytes,
    firstFrameOffset: ofAudio(record.first_frame_offset), encoderDelay: record.encoder_delay,
    encoderPadding: record.encoder_padding, bitrate: ofAudio(record.bitrate),
    bitrateMode: record.bitrate_mode, flags: record.flags,
  };
}

test('every field equals the native library through its command', { skip: skipNative }, () => {
  const files = readTable(path.join(corpusDir, 'exact.tsv')).map((row) => path.join(corpusDir, row.file));
  const run = (args) => execFileSync(nativeCommand, [...args, '-f', 'json', '-j', '4', '--', ...files],
    { encoding: 'utf8', maxBuffer: 1 << 26 }).trim().split('\n').map((line) => JSON.parse(line));
  const exact = run(['-x']);
  const historical = run([]);
  assert.equal(exact.length, files.length);
  for (const [i, file] of files.entries()) {
    const { flagBits, seconds, ...info } = songInfoFile(file);
    assert.ok(Number.isInteger(flagBits));
    // The command's seconds where it gives them (1.3), to the digits it prints.
    if (exact[i].seconds !== undefined) assert.ok(Math.abs(seconds - (exact[i].seconds ?? 0)) < 1e-6, file);
    assert.deepEqual(info, fromRecord(exact[i]), file);
    assert.deepEqual(songTimeFile(file), { ticks: historical[i].ticks, ms: historical[i].ms }, file);
  }
});
