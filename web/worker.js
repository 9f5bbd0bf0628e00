// The page's worker: measures the files it is sent with the library's WebAssembly module, one after another.
//
// The page compiles the module once and sends it with the first message; the
// worker runs its own instance of it, so files are measured side by side in
// as many workers as the page starts. Nothing leaves the browser.
'use strict';

let api = null;

self.onmessage = async (event) => {
  const message = event.data;
  if (message.module) {
    api = bindModuleSync(message.module);
    return;
  }
  const { id, file } = message;
  let used = 0;
  try {
    // The file is read straight into the module's memory, a chunk at a time,
    // so a large one is not held twice.
    const region = api.reserve(file.size);
    try {
      const reader = file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const take = Math.min(value.length, region.size - used);
        region.bytes().set(value.subarray(0, take), used);
        used += take;
      }
      // The check's walk gives the SongInfo as well, where the library has the check.
      const check = api.hasCheck ? region.check(used) : null;
      const info = check ? check.info : region.info(used);
      if (check) delete check.info;
      const time = region.time(used);
      self.postMessage({ id, size: used, info, time, check });
    } finally {
      region.release();
    }
  } catch (error) {
    // Nothing read: the file could not be opened; else a read failed part-way.
    self.postMessage({ id, size: file.size, status: used === 0 ? 'open-failed' : 'read-error',
      error: String(error && error.message ? error.message : error) });
  }
};
