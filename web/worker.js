// The page's worker: measures the files it is sent with the library's WebAssembly module, one after another, and repairs those it is asked to.
//
// The page compiles the module once and sends it with the first message; the
// worker runs its own instance of it, so files are measured side by side in
// as many workers as the page starts. Nothing leaves the browser.
'use strict';

let api = null;

// The file's bytes, read straight into the module's memory a chunk at a
// time, so a large one is not held twice; `read.used` counts them as they come.
async function readInto(region, file, read = { used: 0 }) {
  const reader = file.stream().getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const take = Math.min(value.length, region.size - read.used);
    region.bytes().set(value.subarray(0, take), read.used);
    read.used += take;
  }
  return read.used;
}

// The repaired copy of a file, asked for by its row's button.
async function repair({ id, file }) {
  try {
    const region = api.reserve(file.size);
    try {
      const result = region.repair(await readInto(region, file));
      // The bytes go to the page, not copied.
      self.postMessage({ id, repaired: true, outcome: result.outcome, bytes: result.bytes },
        result.bytes ? [result.bytes.buffer] : []);
    } finally {
      region.release();
    }
  } catch (error) {
    self.postMessage({ id, repaired: true, error: String(error && error.message ? error.message : error) });
  }
}

self.onmessage = async (event) => {
  const message = event.data;
  if (message.module) {
    api = bindModuleSync(message.module);
    return;
  }
  if (message.repair) {
    await repair(message);
    return;
  }
  const { id, file } = message;
  const read = { used: 0 };
  try {
    const region = api.reserve(file.size);
    try {
      const used = await readInto(region, file, read);
      // The check's walk gives the SongInfo as well, where the library has the check.
      const check = api.hasCheck ? region.check(used) : null;
      const info = check ? check.info : region.info(used);
      if (check) delete check.info;
      const time = region.time(used);
      // A damaged file's repair, planned without its bytes: what the row's
      // button would give, or the outcome that says why there is none.
      let repair = null;
      if (check && check.verdict === 'damaged' && api.hasRepair) {
        const plan = region.repair(used, { dryRun: true });
        repair = { outcome: plan.outcome, changed: plan.changed, removals: plan.removals.length,
          removedBytes: plan.removedBytes, outputBytes: plan.outputBytes, flags: plan.flags,
          damageKinds: plan.damageKinds };
      }
      self.postMessage({ id, size: used, info, time, check, repair });
    } finally {
      region.release();
    }
  } catch (error) {
    // Nothing read: the file could not be opened; else a read failed part-way.
    self.postMessage({ id, size: file.size, status: read.used === 0 ? 'open-failed' : 'read-error',
      error: String(error && error.message ? error.message : error) });
  }
};
