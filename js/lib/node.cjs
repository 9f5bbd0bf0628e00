// The package's entry for Node as a CommonJS module: the same functions as node.mjs.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { bindModuleSync } = require('../dist/core.cjs');
const { bindFiles } = require('../dist/node_files.cjs');

const api = bindModuleSync(new WebAssembly.Module(fs.readFileSync(path.join(__dirname, '../dist/songtime.wasm'))));
const files = bindFiles(api, fs, os);

module.exports = {
  songInfo: api.songInfo,
  songTime: api.songTime,
  songInfoFile: files.songInfoFile,
  songTimeFile: files.songTimeFile,
  songInfoFileAsync: files.songInfoFileAsync,
  songTimeFileAsync: files.songTimeFileAsync,
};
