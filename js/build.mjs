// Builds the package's generated files in dist/ from the library's sources in ../src: the WebAssembly module, its base64 form for browsers, the CommonJS forms of the shared code.
//
//   node build.mjs                 the module with the SSE2 byte search, translated to wasm SIMD
//   SONGTIME_WASM_BYTE_SCAN=portable node build.mjs   the portable word-at-a-time search, no SIMD
//
// Needs emscripten's emcc on the PATH (Debian's emscripten package). The
// module exports only the library's memory calls and the allocator.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..');
const dist = path.join(here, 'dist');

// The byte search is chosen when compiling, by flags that name it, so the
// module does not depend on what the compiler would pick by itself.
const byteScans = {
  sse2: ['-msimd128', '-msse2'],
  portable: ['-DSONGTIME_PORTABLE_BYTE_SCAN'],
};
const byteScan = process.env.SONGTIME_WASM_BYTE_SCAN || 'sse2';
if (!(byteScan in byteScans)) throw new Error(`SONGTIME_WASM_BYTE_SCAN must be one of ${Object.keys(byteScans)}`);

function headerVersion() {
  const header = fs.readFileSync(path.join(root, 'include/songtime.h'), 'utf8');
  const match = /#define SONGTIME_VERSION_STRING "([^"]+)"/.exec(header);
  if (!match) throw new Error('no SONGTIME_VERSION_STRING in include/songtime.h');
  return match[1];
}

const packageVersion = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8')).version;
if (packageVersion !== headerVersion()) {
  throw new Error(`package.json has version ${packageVersion}, include/songtime.h ${headerVersion()}`);
}

const emccEnv = {
  ...process.env,
  // emscripten's JS optimizer looks for its modules there on Debian.
  NODE_PATH: [process.env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(path.delimiter),
};

// Which search src/byte_scan.h picks with these flags: the header decides by
// what the compiler targets, so the build asks it rather than assume.
function builtByteScan() {
  const macros = execFileSync('emcc', ['-std=c++17', ...byteScans[byteScan], '-I', path.join(root, 'include'),
    '-I', path.join(root, 'src'), '-dM', '-E', '-x', 'c++', '-'],
    { input: '#include "byte_scan.h"\n', env: emccEnv, encoding: 'utf8' });
  return /#define SONGTIME_BYTE_SCAN_SSE2\b/.test(macros) ? 'sse2' : 'portable';
}
const built = builtByteScan();
if (built !== byteScan) {
  console.warn(`warning: src/byte_scan.h picks its ${built} search for wasm with the ${byteScan} flags`);
}

// The portable library, src/*.cpp: the x86 units in src/x86/ have nothing for wasm.
const sources = fs.readdirSync(path.join(root, 'src')).filter((name) => name.endsWith('.cpp')).sort()
  .map((name) => path.join(root, 'src', name));
const exported = ['_GetSongInfoFromMemory', '_GetSongTimeFromMemory', '_malloc', '_free'];
// The check, where the library has it: its callback becomes an import of the
// module (src/check_host.cpp), since a JavaScript function is no C function pointer.
const header = fs.readFileSync(path.join(root, 'include/songtime.h'), 'utf8');
const haveCheck = header.includes('CheckSongFromMemory(');
const checkFlags = [];
if (haveCheck) {
  sources.push(path.join(here, 'src', 'check_host.cpp'));
  exported.push('_CheckSongFromMemoryToHost');
  checkFlags.push('--js-library', path.join(here, 'src', 'check_host.js'));
}
// The repair, where the library has it: its writer becomes a second import
// (src/repair_host.cpp); its removals go to the check's finding import.
const haveRepair = haveCheck && header.includes('RepairSongFromMemory(');
if (haveRepair) {
  sources.push(path.join(here, 'src', 'repair_host.cpp'));
  exported.push('_RepairSongFromMemoryToHost');
  checkFlags.push('--js-library', path.join(here, 'src', 'repair_host.js'));
}
fs.mkdirSync(dist, { recursive: true });
const wasm = path.join(dist, 'songtime.wasm');
execFileSync('emcc', [
  // -O2: as fast as -O3 here and smaller (-Os is 2 to 3 times slower over
  // junk). Bulk memory: memcpy as one memory.copy, not a loop (the read-ahead
  // window copies every byte of the historical walk's input).
  '-std=c++17', '-O2', '-flto', '-fno-exceptions', '-fno-rtti', '-DNDEBUG', '-mbulk-memory', ...byteScans[byteScan],
  '-I', path.join(root, 'include'), ...sources,
  '-sSTANDALONE_WASM', '--no-entry', '-sMALLOC=emmalloc',
  `-sEXPORTED_FUNCTIONS=${exported.join(',')}`, ...checkFlags,
  '-sALLOW_MEMORY_GROWTH=1', '-sINITIAL_MEMORY=1MB', '-sMAXIMUM_MEMORY=4GB', '-sTOTAL_STACK=64KB',
  '-o', wasm,
], { stdio: 'inherit', env: emccEnv });
const bytes = fs.readFileSync(wasm);
// The package holds the module once, gzip-compressed, as base64 in an ES
// module that every entry reads: the raw module and a base64 copy for
// browsers would come to more than the tarball's 40 KB once the check is in.
const packed = zlib.gzipSync(bytes, { level: zlib.constants.Z_BEST_COMPRESSION });
fs.writeFileSync(path.join(dist, 'wasm.mjs'),
  `// The WebAssembly module built from ../src (${built} byte search), gzip-compressed, as base64. ` +
  'Generated by build.mjs.\n' +
  `export const wasmGzipBase64 = '${packed.toString('base64')}';\n`);

// CommonJS forms of the files that import nothing: the one export line
// becomes module.exports, and the comments go (they are in lib/).
for (const name of ['core', 'node_files']) {
  const text = fs.readFileSync(path.join(here, 'lib', `${name}.mjs`), 'utf8');
  const exportLine = /^export \{ ([\w, ]+) \};$/m;
  if (/^\s*(import|export)\b/m.test(text.replace(exportLine, ''))) {
    throw new Error(`lib/${name}.mjs must import nothing and export in one "export { ... };" line`);
  }
  fs.writeFileSync(path.join(dist, `${name}.cjs`), `'use strict';\n// Generated by build.mjs from lib/${name}.mjs.\n` +
    text.replace(exportLine, 'module.exports = { $1 };').replace(/^\s*\/\/.*\n/gm, ''));
}
fs.writeFileSync(path.join(dist, 'build.json'),
  JSON.stringify({ byteScan: built, check: haveCheck, repair: haveRepair }) + '\n');
console.log(`dist/songtime.wasm: ${bytes.length} bytes (${built} byte search${haveCheck ? ', the check' : ''}` +
  `${haveRepair ? ', the repair' : ''})`);
