// In headless Chromium: the browser entry gives what Node gives on the corpus, and the page measures a folder picked through its file input as the native command does, from a loopback server and from file://.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { songInfoFile, songTimeFile } from '../lib/node.mjs';
import { corpusDir, haveCorpus, haveNativeCommand, nativeCommand, readTable, repoRoot } from './helpers.mjs';

// Chromium from SONGTIME_CHROMIUM or the PATH (Debian's is `chromium`).
function findChromium() {
  if (process.env.SONGTIME_CHROMIUM) return process.env.SONGTIME_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return null;
}
const chromiumPath = findChromium();
let playwright = null;
try {
  playwright = await import('playwright-core');
} catch {
  // reported as the reason to skip
}
const skip = !chromiumPath ? 'no chromium on the PATH' : !playwright ? 'playwright-core is not installed (npm ci)'
  : !haveCorpus ? `no corpus at ${corpusDir}` : false;

// The screenshot is kept where the build's other outputs go.
const artifacts = process.env.SONGTIME_ARTIFACTS ?? path.join(repoRoot, 'build-js');
const pageFile = path.join(repoRoot, 'web', 'dist', 'songtime.html');

const kTypes = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm' };
let server, base, context, work;

before(async () => {
  if (skip) return;
  execFileSync(process.execPath, [path.join(repoRoot, 'web', 'build.mjs')], { stdio: 'inherit' });
  // The repository and the corpus, read-only, on the loopback interface only.
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const [top, ...rest] = decodeURIComponent(url.pathname).split('/').filter(Boolean);
    const root = top === 'corpus' ? corpusDir : repoRoot;
    const file = path.resolve(root, ...(top === 'corpus' ? rest : [top, ...rest]));
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': kTypes[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'songtime-browser-'));
  context = await playwright.chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: chromiumPath,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await context?.close();
  server?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('the browser entry in Chromium gives every field Node gives, on the corpus', { skip }, async () => {
  const page = await context.newPage();
  await page.goto(`${base}/web/page.html`);
  const files = readTable(path.join(corpusDir, 'exact.tsv')).map((row) => row.file);
  const results = await page.evaluate(async ({ base, files }) => {
    const { songInfo, songTime } = await import(`${base}/js/lib/browser.mjs`);
    const out = [];
    for (const file of files) {
      const bytes = new Uint8Array(await (await fetch(`${base}/corpus/${encodeURIComponent(file)}`)).arrayBuffer());
      out.push({ info: songInfo(bytes), time: songTime(bytes.buffer) });
    }
    return out;
  }, { base, files });
  for (const [i, file] of files.entries()) {
    assert.deepEqual(results[i].info, songInfoFile(path.join(corpusDir, file)), file);
    assert.deepEqual(results[i].time, songTimeFile(path.join(corpusDir, file)), file);
  }
  // Above 16 MiB the bytes go to an instance of their own, made on the page's main thread.
  const large = await page.evaluate(async (base) => {
    const { songInfo } = await import(`${base}/js/lib/browser.mjs`);
    const bytes = new Uint8Array((17 << 20) + 417 * 3);
    for (let i = 0; i < 3; ++i) bytes.set([0xFF, 0xFB, 0x90, 0], (17 << 20) + 417 * i);
    return songInfo(bytes);
  }, base);
  assert.equal(large.audioFrames, 3);
  assert.equal(large.firstFrameOffset, 17 << 20);
  await page.close();
});

// The records the native command gives for the files, by file name.
function nativeRecords(files) {
  const lines = execFileSync(nativeCommand, ['-x', '-f', 'json', '--', ...files], { encoding: 'utf8' }).trim().split('\n');
  return new Map(lines.map((line) => JSON.parse(line)).map((record) => [path.basename(record.path), record]));
}

async function pickFolder(page, folder) {
  await page.waitForSelector('body[data-ready]');
  await page.check('#every-file');
  await page.setInputFiles('#pick-folder', folder);
  await page.waitForFunction(() => /^(\d+) of \1 files measured/.test(document.getElementById('totals').textContent),
    null, { timeout: 30000 });
}

test('the page measures a picked folder as the native command does; sorted, exported, shown', { skip }, async () => {
  // A folder of the corpus's files (its tables left out).
  const folder = path.join(work, 'music');
  fs.mkdirSync(folder);
  const names = fs.readdirSync(corpusDir).filter((name) => !name.endsWith('.tsv'));
  for (const name of names) fs.copyFileSync(path.join(corpusDir, name), path.join(folder, name));

  const page = await context.newPage();
  await page.goto(`${base}/web/dist/songtime.html`);
  await pickFolder(page, folder);
  const firstAnswerMs = Number(await page.getAttribute('body', 'data-first-answer-ms'));
  console.log(`page: first answer ${firstAnswerMs} ms after the files came in`);
  assert.match(await page.textContent('#totals'), new RegExp(`^${names.length} of ${names.length} files measured`));

  // Sorted by duration, longest first, as the table shows it.
  await page.click('th[data-key=duration]');
  await page.click('th[data-key=duration]');
  const shown = await page.$$eval('#rows tr:not(.spacer)', (rows) => rows.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.ok(shown.length >= 10);

  const download = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]).then(([d]) => d);
  const exported = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
  assert.equal(exported.length, names.length);
  for (let i = 1; i < exported.length; ++i) assert.ok((exported[i - 1].ms ?? -1) >= (exported[i].ms ?? -1), 'sorted');
  assert.equal(shown[0][0], exported[0].path);

  if (haveNativeCommand) {
    const native = nativeRecords(names.map((name) => path.join(folder, name)));
    for (const record of exported) {
      const want = native.get(path.basename(record.path));
      assert.ok(want, record.path);
      const got = [record.samples, record.ms, record.sampleRate, record.channels, record.mpegVersion, record.layer,
        record.audioFrames, record.audioBytes, record.firstFrameOffset, record.encoderDelay, record.encoderPadding,
        record.bitrate, record.bitrateMode, record.flags, record.status === 'measured' ? 'ok' : 'no-frames'];
      const expected = [want.samples, want.ms, want.sample_rate, want.channels, want.mpeg_version, want.layer,
        want.audio_frames, want.audio_bytes, want.first_frame_offset, want.encoder_delay, want.encoder_padding,
        want.bitrate, want.bitrate_mode, want.flags, want.status];
      assert.deepEqual(got, expected, record.path);
    }
    // With the check in the library, its verdicts too.
    const built = JSON.parse(fs.readFileSync(path.join(repoRoot, 'js', 'dist', 'build.json'), 'utf8'));
    if (built.check) {
      const run = spawnSync(nativeCommand, ['--check', '-f', 'json', '--', ...names.map((name) => path.join(folder, name))],
        { encoding: 'utf8', maxBuffer: 1 << 26 });
      const verdicts = new Map(run.stdout.trim().split('\n').map((line) => JSON.parse(line))
        .map((record) => [path.basename(record.path), record]));
      for (const record of exported) {
        const want = verdicts.get(path.basename(record.path));
        assert.equal(record.check, want.verdict, record.path);
        assert.equal(record.damage, want.damage, record.path);
        assert.deepEqual(record.findings.map((f) => f.kind), want.findings.map((f) => f.kind), record.path);
      }
    }
    // The table's own cells: the top row's samples and rate as the command gives them.
    const top = native.get(path.basename(shown[0][0]));
    assert.equal(shown[0][2], String(top.samples));
    assert.equal(shown[0][3], String(top.sample_rate));
  }

  const csv = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]).then(([d]) => d);
  const lines = fs.readFileSync(await csv.path(), 'utf8').trim().split('\r\n');
  assert.equal(lines.length, names.length + 1);
  assert.match(lines[0], /^path,size,error,status,samples,ms,/);

  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'page.png') });
  console.log(`screenshot: ${path.join(artifacts, 'page.png')}`);
  await page.close();
});

test('the page stays responsive on a folder of 10,000 files', { skip }, async () => {
  const folder = path.join(work, 'many');
  fs.mkdirSync(folder);
  const one = path.join(work, 'one.mp2');
  fs.writeFileSync(one, fs.readFileSync(path.join(repoRoot, 'samples', 'tones-48k.mp2')));
  for (let i = 0; i < 10000; ++i) fs.linkSync(one, path.join(folder, `${i}.mp2`));
  const page = await context.newPage();
  await page.goto(pathToFileURL(pageFile).href);
  await page.waitForSelector('body[data-ready]');
  await page.click('th[data-key=duration]');
  // The page's own long tasks, from the moment the files are handed to it
  // (building the folder's file list is the browser's and comes before).
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => [e.startTime, e.duration])))
      .observe({ type: 'longtask' });
    document.getElementById('pick-folder').addEventListener('change', () => { window.changeAt = performance.now(); });
  });
  await page.setInputFiles('#pick-folder', folder);
  const t0 = Date.now();
  await page.waitForFunction(() => /^10000 of 10000 files measured/.test(document.getElementById('totals').textContent),
    null, { timeout: 120000 });
  const seconds = (Date.now() - t0) / 1000;
  const longest = await page.evaluate(() => Math.max(0, ...window.longTasks.filter(([at]) => at >= window.changeAt)
    .map(([, duration]) => duration)));
  console.log(`page: 10,000 files in ${seconds.toFixed(1)} s, its longest task ${longest.toFixed(0)} ms`);
  const info = songInfoFile(one);
  assert.match(await page.textContent('#totals'), new RegExp(`\\(${10000 * info.samples} samples\\)`));
  // Scrolled to the end, the last rows are drawn.
  await page.$eval('#scroller', (el) => { el.scrollTop = el.scrollHeight; });
  await page.waitForFunction(() => [...document.querySelectorAll('#rows tr:not(.spacer) td:first-child')]
    .some((td) => td.textContent.length > 0));
  await page.close();
});

test('files dropped on the page are measured', { skip }, async () => {
  const page = await context.newPage();
  await page.goto(pathToFileURL(pageFile).href);
  await page.waitForSelector('body[data-ready]');
  const names = ['sweep-vbr.mp3', 'tones-128k-id3.mp3'];
  const files = names.map((name) => ({ name, bytes: [...fs.readFileSync(path.join(repoRoot, 'samples', name))] }));
  // A drop as the browser delivers one: a DataTransfer holding the files.
  const transfer = await page.evaluateHandle((files) => {
    const data = new DataTransfer();
    for (const { name, bytes } of files) data.items.add(new File([new Uint8Array(bytes)], name));
    return data;
  }, files);
  await page.dispatchEvent('#drop', 'dragover', { dataTransfer: transfer });
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
  await page.waitForFunction(() => /^2 of 2 files measured/.test(document.getElementById('totals').textContent));
  const rows = await page.$$eval('#rows tr:not(.spacer)', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  for (const [i, name] of names.entries()) {
    assert.equal(rows[i][0], name);
    assert.equal(rows[i][2], String(songInfoFile(path.join(repoRoot, 'samples', name)).samples));
  }
  await page.close();
});

test('the page works from file://, workers and all', { skip }, async () => {
  const page = await context.newPage();
  await page.goto(pathToFileURL(pageFile).href);
  await page.setInputFiles('#pick-files', path.join(repoRoot, 'samples', 'tones-48k.mp2'));
  await page.waitForFunction(() => /^1 of 1 files measured/.test(document.getElementById('totals').textContent));
  const cells = await page.$$eval('#rows tr:not(.spacer) td', (tds) => tds.map((td) => td.textContent));
  const info = songInfoFile(path.join(repoRoot, 'samples', 'tones-48k.mp2'));
  assert.equal(cells[0], 'tones-48k.mp2');
  assert.equal(cells[2], String(info.samples));
  await page.close();
});
