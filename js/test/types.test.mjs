// The TypeScript declarations resolve for ES module and CommonJS consumers under node16, nodenext, node10 and bundler resolution, and type what the package gives.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { packageDir } from './helpers.mjs';

let tsc = null;
try {
  tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');
} catch {
  // reported as the reason to skip
}
const skip = tsc ? false : 'typescript is not installed (npm ci)';

// What every consumer does with the memory forms; a misuse marked as an
// expected error, so that declarations that resolved to `any` fail too.
const memoryUse = `
const bytes = new Uint8Array(0);
const info: SongInfo = songInfo(bytes);
const rate: number | null = info.sampleRate;
const seconds: number = info.seconds;
const status: 'ok' | 'no-frames' = info.status;
const time: SongTime = songTime(bytes.buffer);
const result: SongCheck = check(bytes, { musicCrc: false });
const verdict: SongVerdict = result.verdict;
const counts: number = result.damageCount + result.noteCount + result.damage + result.information;
const first: SongFinding | undefined = result.findings[0];
const recorded: number | undefined = first?.recorded ?? first?.expected;
const words: string = flagWords(info.flags[0] ?? 'xing');
const repair: SongRepair = repairSong(bytes, { dropCrcFailed: true, writeInfo: false, dryRun: true });
const repaired: Uint8Array | null = repair.bytes;
const outcome: RepairOutcome = repair.outcome;
const count: number = repair.fields.frameCount.new - repair.fields.frameCount.old + repair.removals.length;
const why: SongFindingKind | undefined = repair.removals[0]?.kind;
// @ts-expect-error no such option
repairSong(bytes, { inPlace: true });
// @ts-expect-error no such outcome
const unknownOutcome: RepairOutcome = 'fixed';
console.log(repaired, outcome, count, why, unknownOutcome, repair.flags satisfies RepairFlag[]);
// @ts-expect-error a path is no bytes
songInfo('song.mp3');
// @ts-expect-error no such status
const old: SongInfo['status'] = 'measured';
console.log(rate, seconds, status, time.ticks, verdict, counts, recorded, words, old);
`;
const fileUse = `
const fromFile: SongInfo = songInfoFile('song.mp3');
const later: Promise<SongCheck> = checkFileAsync(new URL('file:///song.mp3'));
console.log(fromFile.ms, later);
`;
const names = 'check, flagWords, repairSong, songInfo, songTime, type RepairFlag, type RepairOutcome, type SongCheck, ' +
  'type SongFinding, type SongFindingKind, type SongInfo, type SongRepair, type SongTime, type SongVerdict';

// One project per resolution mode: its compiler options and its consumers.
const modes = [
  { name: 'node16', options: { module: 'node16', moduleResolution: 'node16' },
    files: { 'esm.mts': 'node', 'cjs.cts': 'node' } },
  { name: 'nodenext', options: { module: 'nodenext', moduleResolution: 'nodenext' },
    files: { 'esm.mts': 'node', 'cjs.cts': 'node' } },
  // The resolution before package exports: the top-level "types".
  { name: 'node10', options: { module: 'commonjs', moduleResolution: 'node10' }, files: { 'cjs.ts': 'node' } },
  // A bundler takes the browser entry: the memory forms only.
  { name: 'bundler', options: { module: 'esnext', moduleResolution: 'bundler' },
    files: { 'app.ts': 'browser', 'direct.ts': 'songtime/browser' } },
];

function consumer(kind) {
  if (kind === 'node') {
    return `import { ${names}, checkFileAsync, songInfoFile } from 'songtime';\n${memoryUse}${fileUse}`;
  }
  const from = kind === 'browser' ? 'songtime' : kind;
  // The file forms are Node's: the browser entry's types have none.
  return `import { ${names} } from '${from}';\n${memoryUse}\n` +
    `// @ts-expect-error no file forms in the browser entry\nimport { songInfoFile } from '${from}';\n` +
    'console.log(songInfoFile);\n';
}

test('the declarations type ES module and CommonJS consumers under node16, nodenext, node10 and bundler', { skip }, (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'songtime-types-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  for (const mode of modes) {
    const dir = path.join(work, mode.name);
    fs.mkdirSync(path.join(dir, 'node_modules'), { recursive: true });
    fs.symlinkSync(packageDir, path.join(dir, 'node_modules', 'songtime'), 'dir');
    fs.writeFileSync(path.join(dir, 'package.json'), '{ "name": "consumer", "private": true }\n');
    for (const [file, kind] of Object.entries(mode.files)) fs.writeFileSync(path.join(dir, file), consumer(kind));
    fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { ...mode.options, target: 'es2022', lib: ['es2022', 'dom'], strict: true, noEmit: true,
        types: [], skipLibCheck: false },
      files: Object.keys(mode.files),
    }, null, 1));
    const run = spawnSync(process.execPath, [tsc, '-p', dir], { encoding: 'utf8' });
    assert.equal(run.status, 0, `${mode.name}:\n${run.stdout}${run.stderr}`);
  }
});
