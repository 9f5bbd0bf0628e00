// The check, where the library the module was built from has it: findings and verdicts as the native command gives them, from every entry.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';

import * as browser from '../lib/browser.mjs';
import * as esm from '../lib/node.mjs';
import { corpusDir, haveCorpus, haveNativeCommand, kL3Frame, nativeCommand, packageDir, readTable, Stream }
  from './helpers.mjs';

const cjs = createRequire(import.meta.url)('../lib/node.cjs');
const built = JSON.parse(fs.readFileSync(path.join(packageDir, 'dist', 'build.json'), 'utf8'));
const skip = built.check ? false : 'the library has no check';

test('without the check in the library, check() says so', { skip: built.check ? 'the library has the check' : false },
  () => {
    assert.throws(() => esm.check(new Uint8Array(0)), /has no check/);
  });

test('the check on built streams, from every entry', { skip }, () => {
  const clean = new Stream().frames(kL3Frame, 40).bytes();
  const junk = new Stream().text('not audio, not a tag'.repeat(20)).frames(kL3Frame, 40).bytes();
  const result = esm.check(clean);
  assert.equal(result.verdict, 'ok');
  assert.equal(result.damage, 0);
  assert.deepEqual(result.info, esm.songInfo(clean));
  const damaged = esm.check(junk);
  assert.equal(damaged.verdict, 'damaged');
  assert.equal(damaged.findings[0].kind, 'junk-before-audio');
  assert.equal(damaged.findings[0].offset, 0);
  assert.equal(damaged.findings[0].damage, true);
  assert.equal(esm.check(new Uint8Array(0)).verdict, 'no-frames');
  for (const entry of [cjs, browser]) assert.deepEqual(entry.check(junk), damaged);
  assert.throws(() => esm.check('song.mp3'), TypeError);
});

const skipNative = skip || (!haveCorpus ? `no corpus at ${corpusDir}` : false) ||
  (haveNativeCommand ? false : `no native command at ${nativeCommand}`);

test('every corpus file checks as the native command checks it', { skip: skipNative }, async () => {
  const files = readTable(path.join(corpusDir, 'exact.tsv')).map((row) => path.join(corpusDir, row.file));
  // The command's status is 1 when it found damage.
  const run = spawnSync(nativeCommand, ['--check', '-f', 'json', '-j', '4', '--', ...files],
    { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.ok(run.status === 0 || run.status === 1, run.stderr);
  const records = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(records.length, files.length);
  for (const [i, file] of files.entries()) {
    const want = records[i];
    const got = esm.checkFile(file);
    assert.equal(got.verdict, want.verdict, file);
    assert.equal(got.damage, want.damage, file);
    assert.equal(got.information, want.information, file);
    assert.deepEqual(got.findings.map(({ kind, damage, offset, bytes, frame }) => ({ kind, damage, offset, bytes, frame })),
      want.findings.map(({ kind, damage, offset, bytes, frame }) => ({ kind, damage, offset, bytes, frame })), file);
    assert.deepEqual(got.info, esm.songInfoFile(file), file);
    assert.deepEqual(await cjs.checkFileAsync(file), got, file);
  }
});
