// Writes dist/songtime.html: the page, the library's WebAssembly module and the package's loader in one file that opens from any static host or file://.
//
// Needs the package's build first (../js: node build.mjs), whose module and
// loader it inlines; the workers start from the page's own text, so no file
// is fetched.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const js = path.join(here, '..', 'js');
const read = (file) => fs.readFileSync(file, 'utf8');

// The package's one copy of the module: gzip-compressed, base64.
const wasm = /^export const wasmGzipBase64 = '([A-Za-z0-9+/=]+)';$/m.exec(read(path.join(js, 'dist', 'wasm.mjs')))[1];
// The loader as a classic script: its one export line goes.
const core = read(path.join(js, 'lib', 'core.mjs')).replace(/^export \{ [\w, ]+ \};$/m, '');
const parts = { WASM_BASE64: wasm, CORE: core, WORKER: read(path.join(here, 'worker.js')), PAGE: read(path.join(here, 'page.js')) };
for (const [name, text] of Object.entries(parts)) {
  if (/<\/script/i.test(text)) throw new Error(`${name} holds "</script"`);
}
const page = read(path.join(here, 'page.html')).replace(/@(WASM_BASE64|CORE|WORKER|PAGE)@/g, (_, name) => parts[name]);
fs.mkdirSync(path.join(here, 'dist'), { recursive: true });
fs.writeFileSync(path.join(here, 'dist', 'songtime.html'), page);
console.log(`dist/songtime.html: ${page.length} bytes`);
