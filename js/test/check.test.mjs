// The check on streams built byte by byte: the verdicts of docs/vocabulary.md on its four files and an empty one, the findings, the counts and their 1.2 names, from every entry; the corpus against the native command where both are there.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';

import * as browser from '../lib/browser.mjs';
import * as esm from '../lib/node.mjs';
import { corpusDir, haveCorpus, haveNativeCommand, kL3Frame, kL3FrameAt48k, nativeCommand, packageDir, readTable,
  Stream } from './helpers.mjs';

const cjs = createRequire(import.meta.url)('../lib/node.cjs');
const built = JSON.parse(fs.readFileSync(path.join(packageDir, 'dist', 'build.json'), 'utf8'));
const skip = built.check ? false : 'the library has no check';

test('without the check in the library, check() says so', { skip: built.check ? 'the library has the check' : false },
  () => {
    assert.throws(() => esm.check(new Uint8Array(0)), /has no check/);
  });

const text = 'not audio, not a tag\n';
// Each stream, the verdict and status the library gives, and its findings: [kind, damage, offset].
const cases = [
  // The four files of docs/vocabulary.md, and an empty one.
  { name: 'zeros only', stream: new Stream().zeros(5000), verdict: 'no-frames', status: 'no-frames',
    findings: [['zeros-before-audio', true, 0]] },
  // A frame with no header after it is no stream: the bytes are one junk run, and no audio.
  { name: 'junk and one cut frame', stream: new Stream().text(text).partialFrame(kL3Frame, 200), verdict: 'no-frames',
    status: 'no-frames', findings: [['junk-before-audio', true, 0]] },
  { name: 'a clean stream', stream: new Stream().frames(kL3Frame, 40), verdict: 'ok', status: 'ok', findings: [] },
  { name: 'an ID3v2 tag past the end, no frame', stream: new Stream().id3v2Header(0x00, 0x7F, 0x7F, 0x7F).text(text),
    verdict: 'damaged', status: 'no-frames', findings: [['id3v2-past-end', true, 0]] },
  { name: 'empty', stream: new Stream(), verdict: 'no-frames', status: 'no-frames', findings: [] },
  // Damage and notes around audio.
  { name: 'junk before the audio', stream: new Stream().text(text.repeat(20)).frames(kL3Frame, 40), verdict: 'damaged',
    status: 'ok', findings: [['junk-before-audio', true, 0]] },
  { name: 'tags around the audio', stream: new Stream().id3v2(300).frames(kL3Frame, 20).id3v1(), verdict: 'ok',
    status: 'ok', findings: [['id3v2-tag', false, 0], ['id3v1-tag', false, 310 + 20 * 417]] },
  { name: 'mono after stereo is a note', stream: new Stream().frames(kL3Frame, 10).frames(kL3Frame, 10, 0xC0),
    verdict: 'ok', status: 'ok', findings: [['channel-mode-change', false, 10 * 417]] },
  { name: 'a change of sample rate is damage', stream: new Stream().frames(kL3Frame, 10).frames(kL3FrameAt48k, 10),
    verdict: 'damaged', status: 'ok', findings: [['format-change', true, 10 * 417]] },
];

for (const c of cases) {
  test(`the check of ${c.name}, from every entry`, { skip, todo: c.todo }, () => {
    const bytes = c.stream.bytes();
    const result = esm.check(bytes);
    assert.equal(result.verdict, c.verdict);
    assert.equal(result.status, c.status);
    assert.deepEqual(result.findings.map(({ kind, damage, offset }) => [kind, damage, offset]), c.findings);
    const damage = c.findings.filter(([, isDamage]) => isDamage).length;
    assert.deepEqual([result.damageCount, result.noteCount], [damage, c.findings.length - damage]);
    // The 1.2 names, kept for 1.3.
    assert.deepEqual([result.damage, result.information], [result.damageCount, result.noteCount]);
    for (const finding of result.findings) assert.equal(finding.expected, finding.recorded);
    const info = esm.songInfo(bytes);
    assert.deepEqual(result.info, info);
    assert.deepEqual([result.samples, result.seconds, result.ms], [info.samples, info.seconds, info.ms]);
    for (const entry of [cjs, browser]) assert.deepEqual(entry.check(bytes), result);
  });
}

test('a cut frame records its whole length and the bytes found', { skip }, () => {
  const result = esm.check(new Stream().frames(kL3Frame, 20).partialFrame(kL3Frame, 200).bytes());
  assert.deepEqual(result.findings, [{ kind: 'cut-frame', damage: true, offset: 20 * 417, bytes: 200, frame: 20,
    recorded: 417, found: 200, expected: 417 }]);
});

test('what is not bytes is a TypeError', { skip }, () => {
  assert.throws(() => esm.check('song.mp3'), TypeError);
  assert.throws(() => cjs.check(null), TypeError);
});

const skipNative = skip || (!haveCorpus ? `no corpus at ${corpusDir}` : false) ||
  (haveNativeCommand ? false : `no native command at ${nativeCommand}`);

test('every corpus file checks as the native command checks it', { skip: skipNative }, async () => {
  const files = readTable(path.join(corpusDir, 'exact.tsv')).map((row) => path.join(corpusDir, row.file));
  const run = spawnSync(nativeCommand, ['--check', '-f', 'json', '-j', '4', '--', ...files],
    { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.ok(run.status !== null && run.status !== 2 && !run.error, run.stderr);
  const records = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(records.length, files.length);
  for (const [i, file] of files.entries()) {
    const want = records[i];
    const got = esm.checkFile(file);
    assert.equal(got.verdict, want.verdict, file);
    // The command's 1.3 names, or its 1.2 ones.
    assert.equal(got.damageCount, want.damage_count ?? want.damage, file);
    assert.equal(got.noteCount, want.note_count ?? want.information, file);
    assert.deepEqual(got.findings.map(({ kind, damage, offset, bytes, frame }) => ({ kind, damage, offset, bytes, frame })),
      want.findings.map(({ kind, damage, offset, bytes, frame }) => ({ kind, damage, offset, bytes, frame })), file);
    assert.deepEqual(got.info, esm.songInfoFile(file), file);
    assert.deepEqual(await cjs.checkFileAsync(file), got, file);
  }
});
