// Speed and error of the package against fs.readFileSync, the native library's memory queries and three npm packages, on the same files in one run; the repair against the check.
//
//   node bench/bench.mjs [--rounds N] [--smoke]
//
// Files: the shared corpus (../shared/corpus), eight 4-minute encodes made
// with sox, lame and twolame when they are installed, and four 8 MB files
// without audio (random bytes, zeros, text, 16-bit PCM), written once to
// build-js/bench-files (the npm packages are not run on those). The reference for every error is the native exact
// query (the songtime command of ../build, `-x`); the native memory queries
// run from a small C program built against ../build's library. --smoke: the
// bundled samples only, one round, to keep the script working.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { check, repairSong, songInfo, songInfoFile, songInfoFileAsync, songTime, songTimeFile } from '../lib/node.mjs';
import { corpusDir, haveCorpus, haveNativeCommand, nativeCommand, packageDir, repoRoot } from '../test/helpers.mjs';

const require = createRequire(import.meta.url);
const args = process.argv.slice(2);
const smoke = args.includes('--smoke');
const rounds = smoke ? 1 : Number(args[args.indexOf('--rounds') + 1] || 0) || 5;
const work = process.env.SONGTIME_ARTIFACTS ?? path.join(repoRoot, 'build-js');
const filesDir = path.join(work, 'bench-files');
const libraryDir = process.env.SONGTIME_LIBRARY_DIR ?? path.join(repoRoot, 'build');

const have = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;

// --- The files ---------------------------------------------------------------

const kEncodes = [
  // name, sox output (rate, channels), encoder and its options
  ['cbr128.mp3', 44100, 2, 'lame', ['-b', '128', '--tt', 'cbr128']],
  ['cbr320.mp3', 44100, 2, 'lame', ['-b', '320']],
  ['vbr-v2.mp3', 44100, 2, 'lame', ['-V', '2']],
  ['vbr-v0-mono.mp3', 44100, 1, 'lame', ['-V', '0']],
  ['abr96-22k.mp3', 22050, 2, 'lame', ['--abr', '96']],
  ['cbr32-8k-mono.mp3', 8000, 1, 'lame', ['-b', '32']],
  ['vbr-v4-48k.mp3', 48000, 2, 'lame', ['-V', '4']],
  ['l2-192k.mp2', 48000, 2, 'twolame', ['-b', '192']],
];
const kEncodeSeconds = 240;
const kJunkBytes = 8 << 20;

function makeEncodes() {
  if (!have('sox') || !have('lame') || !have('twolame')) {
    console.log('note: sox, lame or twolame missing: no 4-minute encodes');
    return [];
  }
  fs.mkdirSync(filesDir, { recursive: true });
  const made = [];
  const jobs = [];
  for (const [name, rate, channels, encoder, options] of kEncodes) {
    const file = path.join(filesDir, name);
    made.push(file);
    if (fs.existsSync(file)) continue;
    const source = `sox -n -r ${rate} -c ${channels} -b 16 -e signed -t raw - synth ${kEncodeSeconds} pinknoise vol 0.4`;
    const raw = `-r -s ${rate}`;
    const encode = encoder === 'lame'
      ? `lame --quiet ${raw} --bitwidth 16 -m ${channels === 1 ? 'm' : 'j'} -q 7 ${options.join(' ')} - '${file}.part'`
      : `twolame --quiet ${raw} -N ${channels} ${options.join(' ')} - '${file}.part'`;
    jobs.push(`${source} | ${encode} && mv '${file}.part' '${file}'`);
  }
  if (jobs.length > 0) {
    console.log(`encoding ${jobs.length} files of ${kEncodeSeconds} s (once)...`);
    execFileSync('sh', ['-c', jobs.map((job) => `(${job}) &`).join('\n') + '\nwait'], { stdio: 'inherit' });
  }
  return made.filter((file) => fs.existsSync(file));
}

function makeJunk() {
  fs.mkdirSync(filesDir, { recursive: true });
  const files = [];
  const write = (name, fill) => {
    const file = path.join(filesDir, name);
    if (!fs.existsSync(file)) fs.writeFileSync(file, fill());
    files.push(file);
  };
  write('random.mp3', () => {
    // A fixed generator (xorshift32), so every run measures the same bytes.
    const bytes = new Uint8Array(kJunkBytes);
    let x = 2463534242;
    for (let i = 0; i < bytes.length; ++i) {
      x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
      bytes[i] = x & 0xFF;
    }
    return bytes;
  });
  write('zeros.mp3', () => new Uint8Array(kJunkBytes));
  write('text.mp3', () => Buffer.alloc(kJunkBytes, 'Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n'));
  if (have('sox')) {
    const file = path.join(filesDir, 'pcm.mp3');
    if (!fs.existsSync(file)) {
      execFileSync('sh', ['-c', `sox -n -r 44100 -c 2 -b 16 -t raw '${file}.part' synth ${kJunkBytes / 4 / 44100} pinknoise vol 0.4 && mv '${file}.part' '${file}'`]);
    }
    files.push(file);
  }
  return files;
}

let audio = [], silent = [], junk = [];
if (smoke) {
  audio = fs.readdirSync(path.join(repoRoot, 'samples')).filter((n) => /\.mp[123]$/.test(n))
    .map((n) => path.join(repoRoot, 'samples', n));
} else {
  if (haveCorpus) {
    for (const name of fs.readdirSync(corpusDir).filter((n) => !n.endsWith('.tsv')).sort()) {
      const file = path.join(corpusDir, name);
      (songInfoFile(file).status === 'ok' ? audio : silent).push(file);
    }
  } else {
    console.log(`note: no corpus at ${corpusDir}`);
  }
  audio.push(...makeEncodes());
  junk = makeJunk();
}

// --- The reference: the native exact query --------------------------------------

function nativeMs(files) {
  if (!haveNativeCommand) return null;
  const out = execFileSync(nativeCommand, ['-x', '-f', 'json', '-j', '4', '--', ...files],
    { encoding: 'utf8', maxBuffer: 1 << 26 });
  return new Map(out.trim().split('\n').map((line) => JSON.parse(line)).map((r) => [r.path, r]));
}
const reference = nativeMs([...audio, ...silent, ...junk]);
if (!reference) console.log(`note: no native command at ${nativeCommand}: errors are not measured`);

// The native memory queries, built against the build's library.
function nativeMemory(files) {
  const library = path.join(libraryDir, 'libsongtime.so');
  if (!fs.existsSync(library) || !have('cc') || files.length === 0) return null;
  const program = path.join(work, 'native_memory');
  fs.mkdirSync(work, { recursive: true });
  execFileSync('cc', ['-O2', '-I', path.join(repoRoot, 'include'), path.join(packageDir, 'bench', 'native_memory.c'),
    '-L', libraryDir, '-lsongtime', `-Wl,-rpath,${libraryDir}`, '-o', program]);
  return JSON.parse(execFileSync(program, [String(Math.max(rounds, 3)), ...files], { encoding: 'utf8' }));
}

// --- Timing -----------------------------------------------------------------

const sizeOf = (files) => files.reduce((sum, file) => sum + fs.statSync(file).size, 0);

async function best(count, fn) {
  let bestSeconds = Infinity;
  for (let r = 0; r < count; ++r) {
    const t0 = process.hrtime.bigint();
    await fn();
    bestSeconds = Math.min(bestSeconds, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  return bestSeconds;
}

// Each candidate's answer in milliseconds for each file (null: no answer).
const packages = {
  'music-metadata parseFile {duration}': async (file, mm) => {
    const { format } = await mm.parseFile(file, { duration: true });
    return format.duration === undefined ? null : format.duration * 1000;
  },
  'get-mp3-duration': async (file) => require('get-mp3-duration')(fs.readFileSync(file)),
  'mp3-duration': (file) => new Promise((resolve) => {
    require('mp3-duration')(file, (error, seconds) => resolve(error ? null : seconds * 1000));
  }),
};

function quantile(sorted, q) {
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function errorSummary(answers, files) {
  if (!reference) return '';
  const errors = [];
  let none = 0, farOff = 0, onSilent = 0;
  for (const file of files) {
    const want = reference.get(file);
    const got = answers.get(file);
    if (want.status !== 'ok') {
      if (got) ++onSilent;
      continue;
    }
    // No answer: none at all, or nothing where the audio plays a millisecond or more.
    if (got === null || got === undefined || !Number.isFinite(got) || (got <= 0 && want.ms > 0)) {
      ++none;
      continue;
    }
    const error = Math.abs(got - want.ms);
    if (error > 1000) ++farOff;
    errors.push(error);
  }
  errors.sort((a, b) => a - b);
  const fmt = (ms) => (ms >= 10000 ? `${(ms / 1000).toFixed(1)} s` : `${ms.toFixed(0)} ms`);
  return `error median ${fmt(quantile(errors, 0.5))}, worst ${fmt(errors.at(-1) ?? NaN)}; ` +
    `no answer on ${none}, >1 s off on ${farOff} of ${errors.length + none} with audio; ` +
    `a length for ${onSilent} of ${files.length - errors.length - none} without`;
}

const rows = [];
function report(name, bytes, seconds, extra = '') {
  rows.push({ name, bytes, seconds, extra });
  const mbs = bytes / seconds / 1e6;
  console.log(`${name.padEnd(44)} ${mbs.toFixed(0).padStart(8)} MB/s  ${extra}`);
}

async function runClass(label, files) {
  if (files.length === 0) return;
  const bytes = sizeOf(files);
  console.log(`\n== ${label}: ${files.length} files, ${(bytes / 1e6).toFixed(1)} MB, best of ${rounds} ==`);
  for (const file of files) fs.readFileSync(file);  // a warm page cache for everyone
  const read = await best(rounds, () => { for (const file of files) fs.readFileSync(file); });
  report('fs.readFileSync', bytes, read);
  const ratio = (seconds) => `${(seconds / read).toFixed(2)} × readFileSync`;
  const infoFile = await best(rounds, () => { for (const file of files) songInfoFile(file); });
  report('songInfoFile(path)', bytes, infoFile, ratio(infoFile));
  // The async form against its own floor: one file after another, each read with fs.promises.readFile.
  const readAsync = await best(rounds, async () => { for (const file of files) await fs.promises.readFile(file); });
  report('fs.promises.readFile', bytes, readAsync);
  const infoAsync = await best(rounds, async () => { for (const file of files) await songInfoFileAsync(file); });
  report('songInfoFileAsync(path)', bytes, infoAsync, `${(infoAsync / readAsync).toFixed(2)} × fs.promises.readFile`);
  const timeFile = await best(rounds, () => { for (const file of files) songTimeFile(file); });
  report('songTimeFile(path)', bytes, timeFile, ratio(timeFile));

  const held = files.map((file) => fs.readFileSync(file));
  const infoBytes = await best(rounds, () => { for (const bytes of held) songInfo(bytes); });
  const timeBytes = await best(rounds, () => { for (const bytes of held) songTime(bytes); });
  const native = nativeMemory(files);
  const vsNative = (seconds, nativeSeconds) => (native ? `${(nativeSeconds / seconds).toFixed(2)} × native memory query's speed` : '');
  report('songInfo(bytes)', bytes, infoBytes, vsNative(infoBytes, native?.info));
  if (native) report('  native GetSongInfoFromMemory', bytes, native.info);
  report('songTime(bytes)', bytes, timeBytes, vsNative(timeBytes, native?.time));
  if (native) report('  native GetSongTimeFromMemory', bytes, native.time);
  return { read, infoFile };
}

// repairSong against check() on the same bytes: the files as they are (mostly
// nothing to repair: the walk only), and each with a run of text in the
// middle of its bytes (a plan, the copy into one array).
async function runRepair(files) {
  const built = JSON.parse(fs.readFileSync(path.join(packageDir, 'dist', 'build.json'), 'utf8'));
  if (files.length === 0 || !built.repair) return;
  const held = files.map((file) => fs.readFileSync(file));
  const junk = Buffer.from('not audio, not a tag\n'.repeat(200));
  const damaged = held.map((bytes) => Buffer.concat([bytes.subarray(0, bytes.length >> 1), junk,
    bytes.subarray(bytes.length >> 1)]));
  for (const [label, set] of [['as they are', held], ['with text in the middle', damaged]]) {
    const bytes = set.reduce((sum, b) => sum + b.length, 0);
    const outcomes = new Map();
    for (const b of set) {
      const { outcome } = repairSong(b, { dryRun: true });
      outcomes.set(outcome, (outcomes.get(outcome) ?? 0) + 1);
    }
    console.log(`\n== repair: ${files.length} files ${label}, ${(bytes / 1e6).toFixed(1)} MB, best of ${rounds}; ` +
      `${[...outcomes].map(([outcome, n]) => `${n} ${outcome}`).join(', ')} ==`);
    const checked = await best(rounds, () => { for (const b of set) check(b); });
    const dry = await best(rounds, () => { for (const b of set) repairSong(b, { dryRun: true }); });
    const repaired = await best(rounds, () => { for (const b of set) repairSong(b); });
    report('check(bytes)', bytes, checked);
    report('repairSong(bytes, { dryRun: true })', bytes, dry, `${(dry / checked).toFixed(2)} × check(bytes)'s time`);
    report('repairSong(bytes)', bytes, repaired, `${(repaired / checked).toFixed(2)} × check(bytes)'s time`);
  }
}

async function runPackages(files, read, infoFile) {
  const bytes = sizeOf(files);
  const mm = await import('music-metadata');
  const exact = new Map(files.map((file) => [file, songInfoFile(file).ms]));
  console.log(`\n== npm packages on the ${files.length} files (once each) ==`);
  console.log(`${'songInfoFile(path)'.padEnd(44)} ${(bytes / infoFile / 1e6).toFixed(0).padStart(8)} MB/s  ` +
    errorSummary(exact, files));
  for (const [name, measure] of Object.entries(packages)) {
    const answers = new Map();
    const t0 = process.hrtime.bigint();
    for (const file of files) {
      try {
        answers.set(file, await measure(file, mm));
      } catch {
        answers.set(file, null);
      }
    }
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    report(name, bytes, seconds, `${(seconds / read).toFixed(0)} × readFileSync, ` +
      `${(seconds / infoFile).toFixed(0)} × songInfoFile's time; ${errorSummary(answers, files)}`);
  }
  // get-mp3-duration also takes bytes: both on bytes already in memory.
  const held = files.map((file) => fs.readFileSync(file));
  const getMp3Duration = require('get-mp3-duration');
  const theirs = await best(rounds, () => { for (const bytes of held) getMp3Duration(bytes); });
  const ours = await best(rounds, () => { for (const bytes of held) songInfo(bytes); });
  report('songInfo(bytes)', bytes, ours);
  report('get-mp3-duration(bytes)', bytes, theirs, `${(theirs / ours).toFixed(1)} × songInfo(bytes)'s time`);
}

const audioTimes = await runClass('audio (corpus files with audio and the encodes)', audio);
await runClass('no audio (random, zeros, text, 16-bit PCM)', junk);
await runRepair(audio);
if (!smoke && audioTimes) {
  // The packages run once, on the corpus and the encodes: the slowest takes
  // thousands of times readFileSync's time on audio, and mp3-duration more
  // than a minute on each of the 8 MB files without audio.
  const all = [...audio, ...silent];
  const read = await best(rounds, () => { for (const file of all) fs.readFileSync(file); });
  const infoFile = await best(rounds, () => { for (const file of all) songInfoFile(file); });
  await runPackages(all, read, infoFile);
}
