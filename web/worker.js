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
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    // The check's walk gives the SongInfo as well, where the library has the check.
    const check = api.hasCheck ? api.check(bytes) : null;
    const info = check ? check.info : api.songInfo(bytes);
    if (check) delete check.info;
    const time = api.songTime(bytes);
    self.postMessage({ id, size: bytes.length, info, time, check });
  } catch (error) {
    self.postMessage({ id, size: file.size, error: String(error && error.message ? error.message : error) });
  }
};
