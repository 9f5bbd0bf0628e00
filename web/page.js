// The page: files and folders dropped or picked, measured in workers, shown in a sorted table, exported as CSV or JSON; a damaged file's repaired copy made here on request.
'use strict';

(() => {
  // File names a folder's walk measures unless every file is asked for, as
  // the songtime command does.
  const kAudioName = /\.(mp3|mp2|mp1|mpa|mpga)$/i;
  // Files a worker may hold unanswered: their reads overlap (4 measured half
  // as many files a second as 16 on a folder of 10,000 small files). A worker
  // starts with one, so the first answers are not kept waiting behind the
  // others' reads, and doubles its share with each answer.
  const kInFlightPerWorker = 16;
  const kRowHeight = 24;  // px, as page.html's CSS sets it
  const kOverscanRows = 20;

  const $ = (id) => document.getElementById(id);
  const state = {
    rows: [],           // one per file, in the order dropped or picked
    view: [],           // rows in the table's order
    sortKey: 'order',   // by default the order dropped
    sortDescending: false,
    queue: [],           // rows not yet sent to a worker, from queueAt on
    queueAt: 0,
    pending: new Map(),  // id -> row
    nextId: 0,
    repairs: new Map(),  // id -> row, for the repaired copies asked for
    workers: [],
    ready: null,
  };

  // Each column: its sort value and its text; `full` where the text may not
  // fit, so that the cell's title shows all of it.
  const columns = [
    { key: 'order', title: '#', numeric: true, value: (r) => r.order, text: (r) => String(r.order) },
    { key: 'path', title: 'Path', value: (r) => r.path, text: (r) => r.path, full: true },
    { key: 'duration', title: 'Duration', numeric: true, value: (r) => r.info?.ms, text: (r) => formatMs(r.info?.ms) },
    { key: 'samples', title: 'Samples', numeric: true, value: (r) => r.info?.samples, text: (r) => num(r.info?.samples) },
    { key: 'rate', title: 'Rate', numeric: true, value: (r) => r.info?.sampleRate, text: (r) => num(r.info?.sampleRate) },
    { key: 'channels', title: 'Ch', numeric: true, value: (r) => r.info?.channels, text: (r) => num(r.info?.channels) },
    { key: 'format', title: 'Format', value: (r) => formatName(r.info), text: (r) => formatName(r.info) },
    { key: 'bitrate', title: 'Bitrate', numeric: true, value: (r) => r.info?.bitrate, text: (r) => formatBitrate(r.info) },
    { key: 'found', title: 'Found', value: (r) => foundText(r), text: (r) => foundText(r), full: true },
  ];
  // Shown when the module has the check.
  const checkColumn = { key: 'check', title: 'Check', value: (r) => checkText(r), text: (r) => checkText(r),
    full: true };
  // Shown when the module has the repair: for a damaged file, the button that
  // gives its repaired copy, or the outcome that says why there is none.
  const repairColumn = { key: 'repair', title: 'Repair', value: (r) => r.repair?.outcome, text: (r) => repairText(r),
    full: true, cell: repairCell };

  function num(value) {
    return value === undefined || value === null ? '' : String(value);
  }
  function formatMs(ms) {
    if (ms === undefined || ms === null) return '';
    const h = Math.floor(ms / 3600000), m = Math.floor(ms / 60000) % 60, s = Math.floor(ms / 1000) % 60;
    const frac = String(ms % 1000).padStart(3, '0');
    const mmss = `${String(m).padStart(h ? 2 : 1, '0')}:${String(s).padStart(2, '0')}.${frac}`;
    return h ? `${h}:${mmss}` : mmss;
  }
  // Format and bitrate are empty for a file without audio, as the values are.
  function formatName(info) {
    if (!info || info.mpegVersion === null) return '';
    const version = { 10: 'MPEG-1', 20: 'MPEG-2', 25: 'MPEG-2.5' }[info.mpegVersion];
    return `${version} Layer ${['I', 'II', 'III'][info.layer - 1]}`;
  }
  function formatBitrate(info) {
    if (!info || info.bitrate === null) return '';
    return `${Math.round(info.bitrate / 1000)} kbit/s ${info.bitrateMode.toUpperCase()}`;
  }
  // The verdict, and the kinds of damage found.
  function checkText(row) {
    if (!row.check) return '';
    const kinds = [...new Set(row.check.findings.filter((f) => f.damage).map((f) => f.kind))];
    return [row.check.verdict, ...kinds].join(' ');
  }

  // The repair's outcome in the vocabulary's words, and what it removes.
  function repairText(row) {
    const repair = row.repair;
    if (!repair) return '';
    if (!repair.changed) return `not repairable: ${repair.outcome}`;
    const removed = repair.removals > 0 ? `, ${repair.removedBytes} bytes removed` : '';
    return `${repair.outcome}${removed}`;
  }

  function repairCell(td, row) {
    if (row.repair?.changed) {
      const button = document.createElement('button');
      button.className = 'repair';
      button.dataset.path = row.path;
      button.textContent = row.repairing ? 'Repairing…' : 'Download repaired copy';
      button.disabled = Boolean(row.repairing);
      button.onclick = () => requestRepair(row);
      td.append(button, ` ${repairText(row)}`);
    } else {
      td.textContent = repairText(row);
    }
  }

  // NAME.repaired.EXT, from the file's own name.
  function repairedName(path) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const dot = name.lastIndexOf('.');
    return dot > 0 ? `${name.slice(0, dot)}.repaired${name.slice(dot)}` : `${name}.repaired`;
  }

  // The repaired copy is made by a worker from the file as it is on the disk
  // now, and handed to the browser as a download: nothing leaves it.
  function requestRepair(row) {
    if (row.repairing || !row.file) return;
    const id = state.nextId++;
    state.repairs.set(id, row);
    row.repairing = true;
    state.workers[id % state.workers.length].postMessage({ id, file: row.file, repair: true });
    render();
  }

  function repaired(message) {
    const row = state.repairs.get(message.id);
    state.repairs.delete(message.id);
    row.repairing = false;
    if (message.bytes) {
      download(repairedName(row.path), 'audio/mpeg', message.bytes);
    } else {
      // The file changed since it was measured, or could not be read.
      row.repair = { ...row.repair, changed: false, outcome: message.outcome ?? 'failed' };
      if (message.error) row.repairError = message.error;
    }
    render();
  }

  // What was found, in words: the flags as the vocabulary words them.
  function foundText(row) {
    if (row.error) return `error: ${row.error}`;
    if (!row.info) return '…';
    const found = row.info.status === 'ok' ? [] : ['no audio frames'];
    return found.concat(row.info.flags.map(flagWords)).join(', ');
  }

  // --- Workers -----------------------------------------------------------

  function startWorkers() {
    const source = $('songtime-core').textContent + '\n' + $('songtime-worker').textContent;
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const count = Math.max(1, Math.min(navigator.hardwareConcurrency || 4, 8));
    state.ready = gunzip(decodeBase64($('songtime-wasm').textContent.trim())).then(WebAssembly.compile).then((module) => {
      const exports = WebAssembly.Module.exports(module).map(({ name }) => name);
      const optional = [['CheckSongFromMemoryToHost', checkColumn], ['RepairSongFromMemoryToHost', repairColumn]];
      for (const [name, column] of optional) {
        if (!exports.includes(name)) continue;
        columns.push(column);
        const col = document.createElement('col');
        col.className = column.key;
        document.querySelector('#results colgroup').appendChild(col);
      }
      render();
      for (let i = 0; i < count; ++i) {
        const worker = new Worker(url);
        worker.inFlight = 0;
        worker.share = 1;
        worker.onmessage = (event) => (event.data.repaired ? repaired(event.data) : finished(worker, event.data));
        worker.postMessage({ module });
        state.workers.push(worker);
      }
      document.body.dataset.ready = 'true';
    });
  }

  function dispatch() {
    for (const worker of state.workers) {
      while (worker.inFlight < worker.share && state.queueAt < state.queue.length) {
        const row = state.queue[state.queueAt++];
        const id = state.nextId++;
        state.pending.set(id, row);
        worker.inFlight++;
        worker.postMessage({ id, file: row.file });
      }
    }
  }

  function finished(worker, message) {
    worker.inFlight--;
    worker.share = Math.min(kInFlightPerWorker, 2 * worker.share);
    if (worker.inFlight === 0 && state.queueAt === state.queue.length) worker.share = 1;  // idle: start small again
    const row = state.pending.get(message.id);
    state.pending.delete(message.id);
    row.size = message.size;
    if (message.error) {
      row.error = message.error;
      row.status = message.status;
    } else {
      row.info = message.info;
      row.time = message.time;
      row.check = message.check;
      row.repair = message.repair;
    }
    // The File is not needed any more, unless a repaired copy may be asked for.
    if (!row.repair?.changed) row.file = null;
    state.done++;
    if (state.queueAt === state.queue.length && state.pending.size === 0) {
      state.queue = [];
      state.queueAt = 0;
    }
    if (state.addedAt !== null) {
      // How long the first answer after files came in took, for the tests.
      document.body.dataset.firstAnswerMs = String(Math.round(performance.now() - state.addedAt));
      state.addedAt = null;
    }
    dispatch();
    scheduleRender();
  }

  function add(entries) {
    if (entries.length > 0 && state.queueAt === state.queue.length && state.pending.size === 0) {
      state.addedAt = performance.now();
    }
    for (const { file, path } of entries) {
      // The size comes back from the worker: asking a File for it here costs
      // the page a call to the file system per file.
      const row = { order: state.rows.length + 1, path, size: null, file, info: null, time: null, error: null,
        status: null };
      state.rows.push(row);
      state.queue.push(row);
    }
    state.total += entries.length;
    state.ready.then(dispatch);
    resort();
    scheduleRender();
  }

  // --- Collecting files: the pickers and drops, folders walked -----------

  function fromInput(input) {
    const everyFile = $('every-file').checked;
    const entries = [];
    for (const file of input.files) {
      const path = file.webkitRelativePath || file.name;
      // A folder picked: its audio names only, unless every file is asked for.
      if (file.webkitRelativePath && !everyFile && !kAudioName.test(file.name)) continue;
      entries.push({ file, path });
    }
    input.value = '';
    // A folder's files in the order of their paths, as the songtime command
    // walks a folder; files picked one by one in the order given.
    if (input.webkitdirectory) entries.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    add(entries);
  }

  async function walkEntry(entry, everyFile, out, inFolder) {
    if (entry.isFile) {
      if (inFolder && !everyFile && !kAudioName.test(entry.name)) return;
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      out.push({ file, path: entry.fullPath.replace(/^\//, '') });
      return;
    }
    // A folder's entries in the order of their names, as the songtime command
    // walks it (the browser hands them out in batches, in no set order).
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      children.push(...batch);
    }
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const child of children) {
      await walkEntry(child, everyFile, out, true);
      // Folders of many files: measuring starts with the first of them.
      if (out.length >= 256) add(out.splice(0));
    }
  }

  async function fromDrop(event) {
    event.preventDefault();
    $('drop').classList.remove('over');
    const everyFile = $('every-file').checked;
    const items = [...event.dataTransfer.items].filter((item) => item.kind === 'file');
    const entries = items.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
    if (entries.every(Boolean)) {
      const out = [];
      for (const entry of entries) await walkEntry(entry, everyFile, out, false);
      add(out);
    } else {
      add([...event.dataTransfer.files].map((file) => ({ file, path: file.name })));
    }
  }

  // --- The table: sorted, drawn a screenful at a time --------------------

  function compareRows(a, b, column) {
    const x = column.value(a), y = column.value(b);
    if (x === y) return 0;
    if (x === undefined || x === null) return 1;   // not measured yet: last
    if (y === undefined || y === null) return -1;
    if (column.numeric) return x - y;
    return String(x).localeCompare(String(y), undefined, { numeric: true });
  }

  function resort() {
    const column = columns.find((c) => c.key === state.sortKey);
    state.view = state.rows.slice();
    if (column) {
      state.view.sort((a, b) => compareRows(a, b, column) * (state.sortDescending ? -1 : 1));
    }
  }

  let renderScheduled = false;
  function scheduleRender() {
    if (renderScheduled) return;
    renderScheduled = true;
    requestAnimationFrame(() => {
      renderScheduled = false;
      if (state.sortKey !== 'order' && state.sortKey !== 'path') resort();  // results move rows
      render();
    });
  }

  function headerRow() {
    const tr = document.createElement('tr');
    for (const column of columns) {
      const th = document.createElement('th');
      th.textContent = column.title + (state.sortKey === column.key ? (state.sortDescending ? ' ▼' : ' ▲') : '');
      th.dataset.key = column.key;
      if (column.numeric) th.className = 'numeric';
      th.onclick = () => {
        state.sortDescending = state.sortKey === column.key ? !state.sortDescending : false;
        state.sortKey = column.key;
        resort();
        render();
      };
      tr.appendChild(th);
    }
    return tr;
  }

  function render() {
    const thead = $('results').tHead;
    thead.replaceChildren(headerRow());
    const scroller = $('scroller');
    const first = Math.max(0, Math.floor(scroller.scrollTop / kRowHeight) - kOverscanRows);
    const visible = Math.ceil(scroller.clientHeight / kRowHeight) + 2 * kOverscanRows;
    const last = Math.min(state.view.length, first + visible);
    const body = $('rows');
    const rows = [];
    const spacer = (height) => {
      const tr = document.createElement('tr');
      tr.className = 'spacer';
      tr.style.height = `${height}px`;
      return tr;
    };
    rows.push(spacer(first * kRowHeight));
    for (let i = first; i < last; ++i) {
      const row = state.view[i];
      const tr = document.createElement('tr');
      for (const column of columns) {
        const td = document.createElement('td');
        const text = column.text(row);
        if (column.cell) {
          column.cell(td, row);
        } else if (column.key === 'path') {
          // Cut at its start, where the name is longer than the cell: the
          // file's own name stays in sight, the whole path in the title.
          const span = document.createElement('span');
          span.textContent = text;
          td.appendChild(span);
          td.className = 'path';
        } else {
          td.textContent = text;
        }
        if (column.numeric) td.className = 'numeric';
        if (column.full) td.title = text;
        tr.appendChild(td);
      }
      rows.push(tr);
    }
    rows.push(spacer((state.view.length - last) * kRowHeight));
    body.replaceChildren(...rows);

    const measured = state.rows.filter((r) => r.info && r.info.status === 'ok');
    const failed = (status, words) => {
      const count = state.rows.filter((r) => r.error && r.status === status).length;
      return count > 0 ? `; ${count} ${words}` : '';
    };
    const totalMs = measured.reduce((sum, r) => sum + r.info.ms, 0);
    const totalSamples = measured.reduce((sum, r) => sum + r.info.samples, 0);
    $('totals').textContent = state.total === 0 ? 'No files yet.'
      : `${state.done} of ${state.total} files measured; ${measured.length} with audio, ` +
        `${formatMs(totalMs)} in all (${totalSamples} samples)` +
        failed('open-failed', 'could not be opened') + failed('read-error', 'could not be read');
    const progress = $('progress');
    progress.max = Math.max(1, state.total);
    progress.value = state.done;
    progress.hidden = state.done === state.total;
    $('export-csv').disabled = $('export-json').disabled = state.done === 0;
  }

  // --- Export --------------------------------------------------------------

  // A file's record in the exports, in the words and types of the package:
  // null for what the file does not have.
  function record(row) {
    const info = row.info;
    return {
      path: row.path, size: row.size, error: row.error ?? undefined,
      status: info?.status ?? row.status ?? undefined, samples: info?.samples, seconds: info?.seconds, ms: info?.ms,
      sampleRate: info?.sampleRate,
      channels: info?.channels, mpegVersion: info?.mpegVersion, layer: info?.layer, audioFrames: info?.audioFrames,
      audioBytes: info?.audioBytes, firstFrameOffset: info?.firstFrameOffset, encoderDelay: info?.encoderDelay,
      encoderPadding: info?.encoderPadding, bitrate: info?.bitrate, bitrateMode: info?.bitrateMode,
      flags: info?.flags, historicalTicks: row.time?.ticks, historicalMs: row.time?.ms,
      ...(row.check !== undefined ? { verdict: row.check?.verdict, damageCount: row.check?.damageCount,
        noteCount: row.check?.noteCount, findings: row.check?.findings,
        // The keys of 1.2, kept for 1.3.
        check: row.check?.verdict, damage: row.check?.damageCount } : {}),
      ...(columns.includes(repairColumn) ? { repair: row.repair?.outcome ?? null } : {}),
    };
  }

  function download(name, type, text) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  function exportJson() {
    download('songtime.json', 'application/json', JSON.stringify(state.view.map(record), null, 1) + '\n');
  }

  function exportCsv() {
    const keys = Object.keys(record({ path: '', size: 0, check: columns.includes(checkColumn) ? null : undefined }));
    const quote = (value) => {
      if (value === undefined || value === null) return '';
      const text = Array.isArray(value)
        ? value.map((v) => (typeof v === 'object' ? `${v.kind}@${v.offset}` : v)).join(' ') : String(value);
      return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
    };
    const lines = [keys.join(',')];
    for (const row of state.view) {
      const r = record(row);
      lines.push(keys.map((key) => quote(r[key])).join(','));
    }
    download('songtime.csv', 'text/csv', lines.join('\r\n') + '\r\n');
  }

  // --- Wiring ------------------------------------------------------------

  state.total = 0;
  state.done = 0;
  state.addedAt = null;
  startWorkers();
  $('pick-files').onchange = (event) => fromInput(event.target);
  $('pick-folder').onchange = (event) => fromInput(event.target);
  const drop = $('drop');
  drop.ondragover = (event) => {
    event.preventDefault();
    drop.classList.add('over');
  };
  drop.ondragleave = () => drop.classList.remove('over');
  drop.ondrop = fromDrop;
  // A file dropped beside the zone is not opened by the browser in place of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());
  $('scroller').onscroll = () => render();
  $('export-csv').onclick = exportCsv;
  $('export-json').onclick = exportJson;
  render();
})();
