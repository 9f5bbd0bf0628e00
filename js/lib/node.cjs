// The package's entry for Node as a CommonJS module: the same functions as node.mjs.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const { bindModuleSync, flagWords } = require('../dist/core.cjs');
const { bindFiles } = require('../dist/node_files.cjs');

// The module's one copy is in an ES module, which CommonJS cannot require:
// its one string is read out of the text.
const wasmText = fs.readFileSync(path.join(__dirname, '../dist/wasm.mjs'), 'utf8');
const wasmGzipBase64 = /^export const wasmGzipBase64 = '([A-Za-z0-9+/=]+)';$/m.exec(wasmText)[1];
const api = bindModuleSync(new WebAssembly.Module(zlib.gunzipSync(Buffer.from(wasmGzipBase64, 'base64'))));
const files = bindFiles(api, fs, os);

module.exports = {
  songInfo: api.songInfo,
  songTime: api.songTime,
  check: api.check,
  repairSong: api.repairSong,
  songInfoFile: files.songInfoFile,
  songTimeFile: files.songTimeFile,
  songInfoFileAsync: files.songInfoFileAsync,
  songTimeFileAsync: files.songTimeFileAsync,
  checkFile: files.checkFile,
  checkFileAsync: files.checkFileAsync,
  flagWords,
};
