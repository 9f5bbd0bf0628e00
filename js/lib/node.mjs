// The package's entry for Node as an ES module: the module compiled at import, the memory and file forms.
import fs from 'node:fs';
import os from 'node:os';
import zlib from 'node:zlib';

import { wasmGzipBase64 } from '../dist/wasm.mjs';
import { bindModuleSync, flagWords } from './core.mjs';
import { bindFiles } from './node_files.mjs';

const api = bindModuleSync(new WebAssembly.Module(zlib.gunzipSync(Buffer.from(wasmGzipBase64, 'base64'))));
const files = bindFiles(api, fs, os);

export const { songInfo, songTime, check, repairSong } = api;
export { flagWords };
export const { songInfoFile, songTimeFile, songInfoFileAsync, songTimeFileAsync, checkFile, checkFileAsync } = files;
