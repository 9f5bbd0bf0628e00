// Every SONGTIME_FINDING_*, SONGTIME_FLAG_*, SONGTIME_VERDICT_*, SONGTIME_REPAIR_*, SONGTIME_REPAIRED_* and result of include/songtime.h against the package's words, through a stand-in module written byte by byte that reports whatever the test asks; kinds, flags, verdicts and outcomes it does not know stay visible; an exception while a finding or a repaired piece is read reaches the caller.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bindModuleSync, flagWords } from '../lib/core.mjs';
import { repoRoot } from './helpers.mjs';

const header = fs.readFileSync(path.join(repoRoot, 'include', 'songtime.h'), 'utf8');
const macros = (prefix, pattern) => [...header.matchAll(new RegExp(`^#define ${prefix}(\\w+)\\s+(${pattern})u?\\b`, 'gm'))]
  .map(([, name, value]) => ({ name, value: Number(value) }));
const kinds = macros('SONGTIME_FINDING_', '\\d+').filter(({ name }) => name !== 'LAST_DAMAGE');
const lastDamage = Number(/^#define SONGTIME_FINDING_LAST_DAMAGE\s+(\d+)u/m.exec(header)[1]);
const flags = macros('SONGTIME_FLAG_', '0x[0-9A-Fa-f]+');
const verdicts = macros('SONGTIME_VERDICT_', '\\d+');
const results = macros('SONGTIME_', '-?\\d+|\\(-\\d+\\)')
  .filter(({ name }) => ['MEASURED', 'NO_AUDIO', 'READ_ERROR'].includes(name));
const outcomes = macros('SONGTIME_REPAIR_', '\\d+');
const repairedFlags = macros('SONGTIME_REPAIRED_', '0x[0-9A-Fa-f]+');

// --- A stand-in for the library's module -------------------------------------
// Its calls copy the answer out of the bytes they are given: the first 72
// bytes are the SongInfo, then the result, the SongCheck's five counts
// (damage, information, kinds, verdict, kindsHigh), the number of findings and
// where each is (from the start of the bytes); CheckSongFromMemoryToHost hands
// each to the host's songtime_finding. RepairSongFromMemoryToHost answers
// from bytes laid out as repairAnswer writes them: the result, the SongRepair,
// the removals for songtime_finding and, unless it is a dry run, the pieces for
// songtime_repair_write, stopping where the host asks to. malloc is a bump
// allocator that free winds back, which fits the loader's one allocation at a
// time.

const uleb = (n) => {
  const out = [];
  do {
    let byte = n & 0x7F;
    n >>>= 7;
    if (n !== 0) byte |= 0x80;
    out.push(byte);
  } while (n !== 0);
  return out;
};
const sleb = (n) => {
  const out = [];
  for (;;) {
    const byte = n & 0x7F;
    n >>= 7;
    if ((n === 0 && !(byte & 0x40)) || (n === -1 && (byte & 0x40))) return [...out, byte];
    out.push(byte | 0x80);
  }
};
const name = (text) => [...uleb(text.length), ...new TextEncoder().encode(text)];
const vector = (items) => [...uleb(items.length), ...items.flat()];
const section = (id, body) => [id, ...uleb(body.length), ...body];
const i32 = 0x7F;
const op = {
  localGet: (i) => [0x20, i], localSet: (i) => [0x21, i], globalGet: [0x23, 0], globalSet: [0x24, 0],
  const: (n) => [0x41, ...sleb(n)], add: [0x6A], mul: [0x6C], and: [0x71], geU: [0x4F],
  load: (offset) => [0x28, 2, ...uleb(offset)], store: (offset) => [0x36, 2, ...uleb(offset)],
  copy: [0xFC, 0x0A, 0, 0], call: (f) => [0x10, f], block: [0x02, 0x40], loop: [0x03, 0x40], br: (d) => [0x0C, d],
  brIf: (d) => [0x0D, d], end: [0x0B], eqz: [0x45],
};
const body = (locals, code) => {
  const bytes = [...vector(locals.map(([count, type]) => [...uleb(count), type])), ...code.flat(), 0x0B];
  return [...uleb(bytes.length), ...bytes];
};
const { localGet: get } = op;

function standInModule() {
  const types = [[[i32, i32], []], [[i32], [i32]], [[i32], []], [[i32, i32, i32], [i32]],
    [[i32, i32, i32, i32, i32], [i32]]].map(([params, results]) => [0x60, ...vector(params), ...vector(results)]);
  const functions = [
    ['malloc', 1, body([], [op.globalGet, op.globalGet, get(0), op.const(7), op.add, op.const(-8), op.and, op.add,
      op.globalSet])],
    ['free', 2, body([], [get(0), op.globalSet])],
    ['GetSongInfoFromMemory', 3, body([], [get(2), get(0), op.const(72), op.copy, get(0), op.load(72)])],
    ['GetSongTimeFromMemory', 3, body([], [get(2), get(0), op.load(4), op.store(0), get(0), op.load(0)])],
    ['CheckSongFromMemoryToHost', 4, body([[1, i32]], [
      get(3), get(0), op.const(72), op.copy,
      get(2), op.const(8), op.add, get(0), op.const(76), op.add, op.const(20), op.copy,
      op.block, op.loop,
      get(5), get(0), op.load(96), op.geU, op.brIf(1),
      get(4), get(0), get(0), get(5), op.const(4), op.mul, op.add, op.load(100), op.add, op.call(0),
      get(5), op.const(1), op.add, op.localSet(5), op.br(0),
      op.end, op.end,
      get(0), op.load(72)])],
    // (data, size, repair, write, context); locals: 5 the count, 6 where the pieces are.
    ['RepairSongFromMemoryToHost', 4, body([[2, i32]], [
      get(2), get(0), op.const(4), op.add, op.const(104), op.copy,
      op.block, op.loop,
      get(5), get(0), op.load(108), op.geU, op.brIf(1),
      get(4), get(0), get(0), get(5), op.const(4), op.mul, op.add, op.load(116), op.add, op.call(0),
      get(5), op.const(1), op.add, op.localSet(5), op.br(0),
      op.end, op.end,
      op.block,
      get(3), op.eqz, op.brIf(0),
      op.const(0), op.localSet(5),
      get(0), get(0), op.load(108), op.const(4), op.mul, op.add, op.localSet(6),
      op.loop,
      get(5), get(0), op.load(112), op.geU, op.brIf(1),
      get(4), get(0), get(6), op.load(116), op.add, get(6), op.load(120), op.call(1), op.brIf(1),
      get(6), op.const(8), op.add, op.localSet(6),
      get(5), op.const(1), op.add, op.localSet(5), op.br(0),
      op.end, op.end,
      get(0), op.load(0)])],
  ];
  const bytes = [0x00, 0x61, 0x73, 0x6D, 1, 0, 0, 0,
    ...section(1, vector(types)),
    ...section(2, vector([[...name('env'), ...name('songtime_finding'), 0x00, 0],
      [...name('env'), ...name('songtime_repair_write'), 0x00, 3]])),
    ...section(3, vector(functions.map(([, type]) => [type]))),
    ...section(5, vector([[0x00, 1]])),
    ...section(6, vector([[i32, 1, ...op.const(1024), 0x0B]])),
    ...section(7, vector([[...name('memory'), 0x02, 0],
      ...functions.map(([fname], i) => [...name(fname), 0x00, i + 2])])),
    ...section(10, vector(functions.map(([, , code]) => code))),
  ];
  return new WebAssembly.Module(Uint8Array.from(bytes));
}

const api = bindModuleSync(standInModule());

// The bytes that make the stand-in answer `answer`.
function answer({ info = {}, result = 0, counts = {}, findings = [], badFindingAt = null }) {
  const at = 100 + 4 * (findings.length + (badFindingAt === null ? 0 : 1));
  const bytes = new Uint8Array(at + 40 * findings.length);
  const view = new DataView(bytes.buffer);
  const fields = { flags: 4, samples: 8, ms: 32, sampleRate: 36, channels: 40, mpegVersion: 44, layer: 48,
    audioFrames: 52, bitrateMode: 68 };
  for (const [field, value] of Object.entries(info)) {
    if (field === 'samples') view.setBigUint64(fields[field], BigInt(value), true);
    else view.setUint32(fields[field], value, true);
  }
  view.setInt32(72, result, true);
  for (const [i, field] of ['damage', 'information', 'kinds', 'verdict', 'kindsHigh'].entries()) {
    view.setUint32(76 + 4 * i, counts[field] ?? 0, true);
  }
  const where = findings.map((_, i) => at + 40 * i);
  if (badFindingAt !== null) where.splice(badFindingAt, 0, 0x7FFF0000);  // far past the module's memory
  view.setUint32(96, where.length, true);
  where.forEach((offset, i) => view.setUint32(100 + 4 * i, offset, true));
  findings.forEach(({ kind, damage, offset = 0 }, i) => {
    const f = at + 40 * i;
    view.setUint32(f, 40, true);
    view.setUint32(f + 4, kind, true);
    view.setBigUint64(f + 8, BigInt(offset), true);
    view.setUint32(f + 28, damage ? 1 : 0, true);
    view.setUint32(f + 32, 0xC0AE, true);
    view.setUint32(f + 36, 0x8BE5, true);
  });
  return bytes;
}

// The bytes that make the stand-in's repair answer `answer`: the result at 0,
// the SongRepair at 4, the counts of removals and pieces at 108 and 112, then
// where each removal is and each piece ([offset, bytes], from the start of the
// bytes; a piece may run past them, into the module's memory or beyond it).
function repairAnswer({ result = 0, report = {}, removals = [], pieces = [], badRemovalAt = null }) {
  const where = removals.map((_, i) => i);
  if (badRemovalAt !== null) where.splice(badRemovalAt, 0, -1);
  const at = 116 + 4 * where.length + 8 * pieces.length;
  const bytes = new Uint8Array(at + 40 * removals.length + 64);
  const view = new DataView(bytes.buffer);
  view.setInt32(0, result, true);
  const fields = { outcome: 8, flags: 12, damageKinds: 20, outputBytes: 32, oldFrameCount: 56, newFrameCount: 60 };
  for (const [field, value] of Object.entries(report)) {
    if (field === 'outputBytes') view.setBigUint64(4 + fields[field], BigInt(value), true);
    else view.setUint32(4 + fields[field], value, true);
  }
  view.setUint32(108, where.length, true);
  view.setUint32(112, pieces.length, true);
  where.forEach((i, n) => view.setUint32(116 + 4 * n, i < 0 ? 0x7FFF0000 : at + 40 * i, true));
  pieces.forEach(([offset, length], n) => {
    view.setUint32(116 + 4 * where.length + 8 * n, offset, true);
    view.setUint32(120 + 4 * where.length + 8 * n, length, true);
  });
  removals.forEach(({ kind, offset = 0, bytes: length = 0 }, i) => {
    const f = at + 40 * i;
    view.setUint32(f, 40, true);
    view.setUint32(f + 4, kind, true);
    view.setBigUint64(f + 8, BigInt(offset), true);
    view.setBigUint64(f + 16, BigInt(length), true);
    view.setUint32(f + 24, 3, true);
  });
  return bytes;
}

// The vocabulary's rule for a macro's word.
const word = (macro, separator) => macro.toLowerCase().replace(/_/g, separator);

test('the header is parsed: its kinds, flags, verdicts and results', () => {
  assert.ok(kinds.length >= 33 && flags.length >= 15 && verdicts.length === 5 && results.length === 3);
  assert.ok(kinds.some(({ name, value }) => name === 'RIFF_WAVE' && value === 35));
  assert.ok(!kinds.some(({ value }) => value === 20), 'kind 20 is no longer given');
});

test('every finding kind of the header has its word, damage as the library says', () => {
  for (const { name, value } of kinds) {
    const damage = value <= lastDamage;
    const got = api.check(answer({ findings: [{ kind: value, damage, offset: 7 }] })).findings;
    assert.deepEqual(got, [{ kind: word(name, '-'), damage, offset: 7, bytes: 0, frame: 0, recorded: 0xC0AE,
      found: 0x8BE5, expected: 0xC0AE }], name);
  }
});

test('a kind the package does not know is kept as kind-N, with the library\'s damage, in its place', () => {
  const newest = Math.max(...kinds.map(({ value }) => value));
  const findings = [{ kind: newest + 1, damage: true }, { kind: 1, damage: true }, { kind: 20, damage: false },
    { kind: 0xFFFFFFFF, damage: false }];
  const got = api.check(answer({ findings })).findings.map(({ kind, damage }) => [kind, damage]);
  assert.deepEqual(got, [[`kind-${newest + 1}`, true], ['junk-before-audio', true], ['kind-20', false],
    ['kind-4294967295', false]]);
});

test('every flag of the header has its name and the vocabulary\'s words; an unknown bit is flag-0xNNNN', () => {
  const vocabulary = fs.readFileSync(path.join(repoRoot, 'docs', 'vocabulary.md'), 'utf8');
  const table = new Map([...vocabulary.matchAll(/^\| `(\w+)` \| `SONGTIME_FLAG_(\w+)` \| ([^|]+?) \|$/gm)]
    .map(([, flag, macro, words]) => [macro, { flag, words }]));
  let known = 0;
  for (const { name, value } of flags) {
    known |= value;
    const info = api.songInfo(answer({ info: { flags: value, audioFrames: 1, sampleRate: 44100 } }));
    assert.deepEqual(info.flags, [word(name, '_')], name);
    assert.equal(info.flagBits, value, name);
    assert.deepEqual(table.get(name), { flag: word(name, '_'), words: flagWords(word(name, '_')) }, name);
  }
  const unknown = [0x8000, 0x80000000].filter((bit) => (known & bit) === 0);
  const bits = (known | unknown.reduce((a, b) => a | b, 0)) >>> 0;
  const info = api.songInfo(answer({ info: { flags: bits } }));
  assert.deepEqual(info.flags.slice(flags.length), unknown.map((bit) => `flag-0x${bit.toString(16)}`));
  assert.equal(flagWords('flag-0x8000'), 'flag-0x8000');
});

test('the verdict is the library\'s, whatever the counts say; an unknown one is verdict-N', () => {
  for (const { name, value } of verdicts) {
    // Counts that no rule of the package's own would read as this verdict.
    const got = api.check(answer({ counts: { damage: 3, information: 2, kinds: 1 << 8, verdict: value } }));
    assert.equal(got.verdict, word(name, '-'), name);
    assert.deepEqual([got.damageCount, got.noteCount, got.damage, got.information], [3, 2, 3, 2], name);
  }
  assert.equal(api.check(answer({ counts: { verdict: 9 } })).verdict, 'verdict-9');
});

test('the results of the measures have their status words', () => {
  const words = { MEASURED: 'ok', NO_AUDIO: 'no-frames', READ_ERROR: 'read-error' };
  for (const { name, value } of results) {
    assert.equal(api.songInfo(answer({ result: value })).status, words[name], name);
    assert.equal(api.check(answer({ result: value })).status, words[name], name);
  }
});

test('an exception while a finding is read reaches the caller, and the module works on', () => {
  const findings = [{ kind: 1, damage: true }, { kind: 24, damage: false }];
  for (let i = 0; i < 3; ++i) {
    assert.throws(() => api.check(answer({ findings, badFindingAt: 1 })), RangeError);
  }
  assert.deepEqual(api.check(answer({ findings })).findings.map(({ kind }) => kind),
    ['junk-before-audio', 'id3v2-tag']);
});

test('every repair outcome of the header has its word; an unknown one is outcome-N', () => {
  assert.ok(outcomes.length === 4 && repairedFlags.length >= 8);
  for (const { name, value } of outcomes) {
    assert.equal(api.repairSong(repairAnswer({ report: { outcome: value } })).outcome, word(name, '-'), name);
  }
  assert.equal(api.repairSong(repairAnswer({ report: { outcome: 9 } })).outcome, 'outcome-9');
});

test('every repaired flag of the header has its name and its vocabulary row; an unknown bit is flag-0xNNNN', () => {
  const vocabulary = fs.readFileSync(path.join(repoRoot, 'docs', 'vocabulary.md'), 'utf8');
  const table = new Map([...vocabulary.matchAll(/^\| `(\w+)` \| `SONGTIME_REPAIRED_(\w+)` \| [^|]+ \|$/gm)]
    .map(([, flag, macro]) => [macro, flag]));
  let known = 0;
  for (const { name, value } of repairedFlags) {
    known |= value;
    const got = api.repairSong(repairAnswer({ report: { flags: value, outcome: 1 } }));
    assert.deepEqual([got.flags, got.flagBits], [[word(name, '_')], value], name);
    assert.equal(table.get(name), word(name, '_'), name);
  }
  assert.equal(table.size, repairedFlags.length);
  const unknown = (known + 1) & ~known;
  assert.deepEqual(api.repairSong(repairAnswer({ report: { flags: unknown } })).flags,
    [`flag-0x${unknown.toString(16).padStart(4, '0')}`]);
});

test('the outcome words are in the vocabulary, and the damage left and the removals are in finding words', () => {
  const vocabulary = fs.readFileSync(path.join(repoRoot, 'docs', 'vocabulary.md'), 'utf8');
  const rows = new Map([...vocabulary.matchAll(/^\| `([\w-]+)` \| `SONGTIME_REPAIR_(\w+)` \|/gm)]
    .map(([, outcome, macro]) => [macro, outcome]));
  for (const { name } of outcomes) {
    assert.equal(rows.get(name), word(name, '-'), name);
  }
  const damage = kinds.filter(({ value }) => value <= lastDamage);
  const mask = damage.reduce((bits, { value }) => (bits | (1 << value)) >>> 0, 0);
  const got = api.repairSong(repairAnswer({ report: { damageKinds: mask | (1 << 20) },
    removals: damage.map(({ value }, i) => ({ kind: value, offset: 1000 + i, bytes: 7 })) }));
  const words = damage.map(({ name }) => word(name, '-'));
  assert.deepEqual(got.damageKinds, [...words.slice(0, 19), 'kind-20', ...words.slice(19)]);
  assert.deepEqual(got.removals, words.map((kind, i) => ({ kind, offset: 1000 + i, bytes: 7, frame: 3, mayHold: 0 })));
});

test('the repaired pieces come back as one array, however many and however large', () => {
  // The answer's first bytes as pieces: 200 of them, each as long as an answer without pieces, so
  // the output outgrows its first allocation many times over.
  const answer = repairAnswer({ report: { outcome: 1, flags: 3 } });
  const pieces = Array.from({ length: 200 }, () => [0, answer.length]);
  const bytes = repairAnswer({ report: { outcome: 1, flags: 3 }, pieces });
  const got = api.repairSong(bytes);
  const piece = Buffer.from(bytes.subarray(0, answer.length));
  assert.equal(got.bytes.length, 200 * piece.length);
  for (let i = 0; i < 200; ++i) assert.ok(piece.equals(got.bytes.subarray(i * piece.length, (i + 1) * piece.length)));
  assert.equal(got.changed, true);
  // A dry run gives the writer nothing; without the written flag, no bytes.
  assert.equal(api.repairSong(bytes, { dryRun: true }).bytes, null);
  assert.equal(api.repairSong(repairAnswer({ report: { outcome: 1, flags: 2 }, pieces })).bytes, null);
});

test('an exception while a repaired piece or a removal is read reaches the caller, and stops the writer', () => {
  const report = { outcome: 1, flags: 3 };
  for (let i = 0; i < 3; ++i) {
    // A piece far past the module's memory: the second of three.
    const pieces = [[0, 8], [0x7FFF0000, 8], [0, 8]];
    assert.throws(() => api.repairSong(repairAnswer({ report, pieces })), RangeError);
    assert.throws(() => api.repairSong(repairAnswer({ report, removals: [{ kind: 1 }], badRemovalAt: 0 })), RangeError);
  }
  const got = api.repairSong(repairAnswer({ report, pieces: [[0, 8], [0, 8]], removals: [{ kind: 2 }] }));
  assert.deepEqual([got.bytes.length, got.removals.map(({ kind }) => kind)], [16, ['junk-between-frames']]);
});

test('the repair\'s results: no memory a RangeError, a stopped output an Error, no audio the status no-frames', () => {
  const result = (name) => results.find((r) => r.name === name)?.value ?? Number(
    new RegExp(`^#define SONGTIME_${name}\\s+\\((-\\d+)\\)`, 'm').exec(header)[1]);
  assert.throws(() => api.repairSong(repairAnswer({ result: result('NO_MEMORY') })), { name: 'RangeError' });
  assert.throws(() => api.repairSong(repairAnswer({ result: result('WRITE_FAILED') })), /output stopped/);
  const noAudio = repairAnswer({ result: result('NO_AUDIO'), report: { outcome: 4 } });
  assert.equal(api.repairSong(noAudio).status, 'no-frames');
});
