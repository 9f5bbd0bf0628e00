// In headless Chromium: the browser entry gives what Node gives, and the page measures files and folders as Node does (whole paths, flags in words, rows in the order given and sortable, empty cells for what a file lacks) and gives each damaged file's repaired copy as repairSong does, from a loopback server and from file://; on the corpus too, against the native command, where both are there.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { check, flagWords, repairSong, songInfo, songInfoFile, songTime, songTimeFile } from '../lib/node.mjs';
import { corpusDir, haveCorpus, haveNativeCommand, kL2Frame, kL3Frame, kL3FrameAt48k, nativeCommand, readTable,
  repoRoot, Stream } from './helpers.mjs';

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
  : false;
const skipCorpus = skip || (haveCorpus ? false : `no corpus at ${corpusDir}`);

// Files built byte by byte, by their paths in a folder: what the page must
// show for each. A path longer than any cell; a file without audio; tags and
// an info frame, whose flags the page words.
const kLongFolder = 'a folder whose name is longer than the cell/and another one inside it, for the path';
const fixtures = [
  { path: 'clean.mp3', stream: new Stream().frames(kL3Frame, 40) },
  { path: 'layer2.mp2', stream: new Stream().frames(kL2Frame, 25) },
  { path: `${kLongFolder}/tagged with a long name.mp3`,
    stream: new Stream().id3v2(200).xingFrame(kL3Frame, { frameCount: 30, padding: 1000 }).frames(kL3Frame, 30).id3v1() },
  { path: 'notes.mp3', stream: new Stream().text('not audio, not a tag\n'.repeat(10)) },
  { path: 'spliced.mp3', stream: new Stream().frames(kL3Frame, 10).frames(kL3FrameAt48k, 10) },
  { path: 'zeros.mp3', stream: new Stream().zeros(4000) },
].map((f) => ({ ...f, bytes: f.stream.bytes() }));

// The screenshot is kept where the build's other outputs go.
const artifacts = process.env.SONGTIME_ARTIFACTS ?? path.join(repoRoot, 'build-js');
const pageFile = path.join(repoRoot, 'web', 'dist', 'songtime.html');

const kTypes = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm' };
let server, base, context, work;

before(async () => {
  if (skip) return;
  execFileSync(process.execPath, [path.join(repoRoot, 'web', 'build.mjs')], { stdio: 'inherit' });
  // The repository, the corpus and the test's own files, read-only, on the loopback interface only.
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const [top, ...rest] = decodeURIComponent(url.pathname).split('/').filter(Boolean);
    const roots = { corpus: corpusDir, work };
    const root = roots[top] ?? repoRoot;
    const file = path.resolve(root, ...(top in roots ? rest : [top, ...rest]));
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
    viewport: { width: 1440, height: 900 },
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await context?.close();
  server?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The browser entry's answers in Chromium for the bytes of each file (fetched from the server).
async function inBrowser(page, urls) {
  return page.evaluate(async ({ base, urls }) => {
    const { check, repairSong, songInfo, songTime } = await import(`${base}/js/lib/browser.mjs`);
    const out = [];
    for (const url of urls) {
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      const repair = repairSong(bytes);
      // Bytes come back from the page as an array of numbers.
      out.push({ info: songInfo(bytes), time: songTime(bytes.buffer), check: check(bytes),
        repair: { ...repair, bytes: repair.bytes && [...repair.bytes] } });
    }
    return out;
  }, { base, urls });
}

test('the browser entry in Chromium gives every field Node gives, on built streams', { skip }, async () => {
  const folder = path.join(work, 'entry');
  fs.mkdirSync(folder);
  for (const [i, { bytes }] of fixtures.entries()) fs.writeFileSync(path.join(folder, `${i}.mp3`), bytes);
  const page = await context.newPage();
  await page.goto(`${base}/web/page.html`);
  const results = await inBrowser(page, fixtures.map((_, i) => `${base}/work/entry/${i}.mp3`));
  for (const [i, { path: name, bytes }] of fixtures.entries()) {
    const repair = repairSong(bytes);
    assert.deepEqual(results[i], { info: songInfo(bytes), time: songTime(bytes), check: check(bytes),
      repair: { ...repair, bytes: repair.bytes && [...repair.bytes] } }, name);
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

test('the browser entry in Chromium gives every field Node gives, on the corpus', { skip: skipCorpus }, async () => {
  const page = await context.newPage();
  await page.goto(`${base}/web/page.html`);
  const files = readTable(path.join(corpusDir, 'exact.tsv')).map((row) => row.file);
  const results = await inBrowser(page, files.map((file) => `${base}/corpus/${encodeURIComponent(file)}`));
  for (const [i, file] of files.entries()) {
    assert.deepEqual(results[i].info, songInfoFile(path.join(corpusDir, file)), file);
    assert.deepEqual(results[i].time, songTimeFile(path.join(corpusDir, file)), file);
  }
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

// The table's rows as the page shows them: each cell's text and title, by column key.
async function shownRows(page) {
  return page.$$eval('#rows tr:not(.spacer)', (rows) => {
    const keys = [...document.querySelectorAll('#results thead th')].map((th) => th.dataset.key);
    return rows.map((tr) => Object.fromEntries([...tr.cells].map((td, i) => [keys[i], { text: td.textContent,
      title: td.title, cut: td.scrollWidth > td.clientWidth }])));
  });
}

async function exportJson(page) {
  const download = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]).then(([d]) => d);
  return JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
}

test('the page on a folder of built files: whole paths, flags in words, the order given, sortable, empty cells',
  { skip }, async () => {
    const folder = path.join(work, 'fixtures');
    for (const { path: name, bytes } of fixtures) {
      fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
      fs.writeFileSync(path.join(folder, name), bytes);
    }
    const page = await context.newPage();
    await page.goto(`${base}/web/dist/songtime.html`);
    await pickFolder(page, folder);
    // A folder's files in the order of their paths, numbered so.
    const given = fixtures.map((f) => ({ ...f, path: `fixtures/${f.path}` }))
      .sort((a, b) => (a.path < b.path ? -1 : 1));
    let rows = await shownRows(page);
    assert.deepEqual(rows.map((row) => [row.order.text, row.path.text]), given.map((f, i) => [String(i + 1), f.path]));
    for (const [i, f] of given.entries()) {
      const row = rows[i];
      const info = songInfo(f.bytes);
      // The whole path, in the cell and its title, however long.
      assert.equal(row.path.title, f.path);
      // The flags in the vocabulary's words, never their names.
      const words = [...(info.status === 'ok' ? [] : ['no audio frames']), ...info.flags.map(flagWords)].join(', ');
      assert.equal(row.found.text, words, f.path);
      assert.equal(row.found.title, words, f.path);
      assert.equal(row.samples.text, String(info.samples), f.path);
      // Empty cells for what a file without audio does not have.
      const cells = [row.rate.text, row.channels.text, row.format.text, row.bitrate.text];
      if (info.status === 'ok') assert.ok(cells.every((text) => /\d/.test(text)), `${f.path}: ${cells}`);
      else assert.deepEqual(cells, ['', '', '', ''], f.path);
      assert.equal(row.check.text.split(' ')[0], check(f.bytes).verdict, f.path);
    }
    const long = rows.find((row) => row.path.title.includes(kLongFolder));
    assert.ok(long.path.cut, 'the long path is longer than its cell: the title is what shows all of it');
    const tagged = rows.find((row) => row.path.title.endsWith('tagged with a long name.mp3'));
    assert.equal(tagged.found.text, 'Xing info frame, LAME extension, ID3v2 tag, ID3v1 tag');

    // The exports in the package's words and types.
    const exported = await exportJson(page);
    assert.deepEqual(exported.map((r) => r.path), given.map((f) => f.path));
    for (const [i, f] of given.entries()) {
      const { flagBits, ...info } = songInfo(f.bytes);
      const { findings, verdict, damageCount, noteCount } = check(f.bytes);
      const record = exported[i];
      assert.deepEqual(Object.fromEntries(Object.keys(info).map((key) => [key, record[key]])), info, f.path);
      assert.deepEqual({ verdict: record.verdict, damageCount: record.damageCount, noteCount: record.noteCount,
        findings: record.findings, check: record.check, damage: record.damage },
      { verdict, damageCount, noteCount, findings, check: verdict, damage: damageCount }, f.path);
      assert.equal(record.bitrate === null, info.status !== 'ok', f.path);
    }

    // Sorted by any column, longest first on a second click; then back to the order given.
    const byKey = async (key) => (await shownRows(page)).map((row) => row.path.text);
    await page.click('th[data-key=samples]');
    await page.click('th[data-key=samples]');
    const longestFirst = given.slice().sort((a, b) => songInfo(b.bytes).samples - songInfo(a.bytes).samples ||
      given.indexOf(a) - given.indexOf(b)).map((f) => f.path);
    assert.deepEqual(await byKey(), longestFirst);
    await page.click('th[data-key=path]');
    assert.deepEqual(await byKey(), given.map((f) => f.path));
    await page.click('th[data-key=order]');
    await page.click('th[data-key=order]');
    assert.deepEqual(await byKey(), given.map((f) => f.path).reverse());
    await page.click('th[data-key=order]');
    assert.deepEqual(await byKey(), given.map((f) => f.path));

    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'page.png') });
    console.log(`screenshot: ${path.join(artifacts, 'page.png')}`);
    await page.close();
  });

test('the page gives each damaged file its repaired copy, made in the browser; a clean file has none', { skip },
  async () => {
    const junk = 'not audio, not a tag\n';
    const files = [
      { path: 'clean.mp3', stream: new Stream().id3v2(100).frames(kL3Frame, 30).id3v1(), shown: '' },
      { path: 'cut.mp3', stream: new Stream().frames(kL3Frame, 20).partialFrame(kL3Frame, 100),
        shown: 'repaired, 100 bytes removed' },
      { path: 'junk between frames.mp3', stream: new Stream().frames(kL3Frame, 20).text(junk).frames(kL3Frame, 20),
        shown: `repaired, ${junk.length} bytes removed` },
      { path: 'spliced.mp3', stream: new Stream().frames(kL3Frame, 10).frames(kL3FrameAt48k, 10),
        shown: 'not repairable: partial' },
      { path: 'the count edited.mp3', stream: new Stream().xingFrame(kL3Frame, { frameCount: 25 }).frames(kL3Frame, 30),
        shown: 'repaired' },
      { path: 'zeros.mp3', stream: new Stream().zeros(4000), shown: '' },
      { path: 'junk and no frame.mp3', stream: new Stream().id3v2Header(0x00, 0x7F, 0x7F, 0x7F).text(junk),
        shown: 'not repairable: failed' },
    ].map((f) => ({ ...f, bytes: f.stream.bytes(), path: `repair/${f.path}` }))
      .sort((a, b) => (a.path < b.path ? -1 : 1));  // a folder's order
    const folder = path.join(work, 'repair');
    fs.mkdirSync(folder);
    for (const f of files) fs.writeFileSync(path.join(work, f.path), f.bytes);
    const page = await context.newPage();
    await page.goto(`${base}/web/dist/songtime.html`);
    await pickFolder(page, folder);
    // Every request from here on: none, or the page's own downloads.
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));

    const rows = await shownRows(page);
    assert.deepEqual(rows.map((row) => [row.path.text, row.repair.text.replace(/^Download repaired copy /, '')]),
      files.map((f) => [f.path, f.shown]));
    const offered = files.filter((f) => repairSong(f.bytes).bytes !== null).map((f) => f.path);
    assert.deepEqual(await page.$$eval('button.repair', (buttons) => buttons.map((b) => b.dataset.path)), offered);
    assert.equal(offered.length, 3);
    for (const name of offered) {
      const f = files.find((file) => file.path === name);
      const [download] = await Promise.all([page.waitForEvent('download'),
        page.click(`button.repair[data-path="${name}"]`)]);
      const base = path.basename(name, '.mp3');
      assert.equal(download.suggestedFilename(), `${base}.repaired.mp3`);
      const got = fs.readFileSync(await download.path());
      assert.ok(got.equals(repairSong(f.bytes).bytes), name);
      assert.equal(check(got).verdict, 'ok', name);
    }
    // A fetch, an XHR or a form sent by the page would be among them.
    assert.deepEqual(requests.filter((url) => !url.startsWith('blob:')), [], 'nothing is uploaded, nothing fetched');

    // The export says each file's outcome.
    const exported = await exportJson(page);
    assert.deepEqual(exported.map((r) => r.repair), files.map((f) => (check(f.bytes).verdict === 'damaged'
      ? repairSong(f.bytes).outcome : null)));
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'page-repair.png') });
    await page.close();
  });

test('the page measures the corpus as the native command does; sorted, exported, shown', { skip: skipCorpus },
  async () => {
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
  const shown = await shownRows(page);
  assert.ok(shown.length >= 10);

  const exported = await exportJson(page);
  assert.equal(exported.length, names.length);
  for (let i = 1; i < exported.length; ++i) assert.ok((exported[i - 1].ms ?? -1) >= (exported[i].ms ?? -1), 'sorted');
  assert.equal(shown[0].path.text, exported[0].path);

  if (haveNativeCommand) {
    const native = nativeRecords(names.map((name) => path.join(folder, name)));
    for (const record of exported) {
      const want = native.get(path.basename(record.path));
      assert.ok(want, record.path);
      // The command of 1.2 wrote 0 where a file without audio has no value; the page null.
      const n = (value) => value ?? 0;
      const got = [record.samples, record.ms, n(record.sampleRate), n(record.channels), n(record.mpegVersion),
        n(record.layer), record.audioFrames, record.audioBytes, n(record.firstFrameOffset), n(record.encoderDelay),
        n(record.encoderPadding), n(record.bitrate), record.bitrateMode, record.flags, record.status];
      const expected = [want.samples, want.ms, n(want.sample_rate), n(want.channels), n(want.mpeg_version),
        n(want.layer), want.audio_frames, want.audio_bytes, n(want.first_frame_offset), n(want.encoder_delay),
        n(want.encoder_padding), n(want.bitrate), want.bitrate_mode, want.flags, want.status];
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
        assert.equal(record.verdict, want.verdict, record.path);
        assert.equal(record.damageCount, want.damage_count ?? want.damage, record.path);
        assert.deepEqual(record.findings.map((f) => f.kind), want.findings.map((f) => f.kind), record.path);
      }
    }
    // The table's own cells: the top row's samples and rate as the command gives them.
    const top = native.get(path.basename(shown[0].path.text));
    assert.equal(shown[0].samples.text, String(top.samples));
    assert.equal(shown[0].rate.text, String(top.sample_rate));
  }

  const csv = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]).then(([d]) => d);
  const lines = fs.readFileSync(await csv.path(), 'utf8').trim().split('\r\n');
  assert.equal(lines.length, names.length + 1);
  assert.match(lines[0], /^path,size,error,status,samples,seconds,ms,/);

  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'page-corpus.png') });
  console.log(`screenshot: ${path.join(artifacts, 'page-corpus.png')}`);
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
    .some((td) => td.textContent === '10000'));
  await page.close();
});

test('files dropped on the page are measured, in the order dropped', { skip }, async () => {
  const page = await context.newPage();
  await page.goto(pathToFileURL(pageFile).href);
  await page.waitForSelector('body[data-ready]');
  const names = ['sweep-vbr.mp3', 'tones-128k-id3.mp3'];
  const files = names.map((name) => ({ name, bytes: [...fs.readFileSync(path.join(repoRoot, 'samples', name))] }));
  // A drop as the browser delivers one: a DataTransfer holding the files, the
  // first of them large, so that it is answered last.
  const transfer = await page.evaluateHandle((files) => {
    const data = new DataTransfer();
    const large = new Uint8Array((24 << 20) + 417 * 3);
    for (let i = 0; i < 3; ++i) large.set([0xFF, 0xFB, 0x90, 0], (24 << 20) + 417 * i);
    data.items.add(new File([large], 'large.mp3'));
    for (const { name, bytes } of files) data.items.add(new File([new Uint8Array(bytes)], name));
    return data;
  }, files);
  await page.dispatchEvent('#drop', 'dragover', { dataTransfer: transfer });
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
  await page.waitForFunction(() => /^3 of 3 files measured/.test(document.getElementById('totals').textContent));
  const rows = await shownRows(page);
  assert.deepEqual(rows.map((row) => [row.order.text, row.path.text]), [['1', 'large.mp3'], ['2', names[0]], ['3', names[1]]]);
  assert.equal(rows[0].samples.text, String(3 * 1152));
  for (const [i, name] of names.entries()) {
    assert.equal(rows[i + 1].samples.text, String(songInfoFile(path.join(repoRoot, 'samples', name)).samples));
  }
  await page.close();
});

test('the page works from file://, workers and all', { skip }, async () => {
  const page = await context.newPage();
  await page.goto(pathToFileURL(pageFile).href);
  await page.setInputFiles('#pick-files', path.join(repoRoot, 'samples', 'tones-48k.mp2'));
  await page.waitForFunction(() => /^1 of 1 files measured/.test(document.getElementById('totals').textContent));
  const [row] = await shownRows(page);
  const info = songInfoFile(path.join(repoRoot, 'samples', 'tones-48k.mp2'));
  assert.equal(row.path.text, 'tones-48k.mp2');
  assert.equal(row.samples.text, String(info.samples));
  await page.close();
});
