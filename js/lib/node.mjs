// The package's entry for Node as an ES module: the module compiled at import, the memory and file forms.
import fs from 'node:fs';
import os from 'node:os';

import { bindModuleSync } from './core.mjs';
import { bindFiles } from './node_files.mjs';

const api = bindModuleSync(new WebAssembly.Module(fs.readFileSync(new URL('../dist/songtime.wasm', import.meta.url))));
const files = bindFiles(api, fs, os);

export const { songInfo, songTime } = api;
export const { songInfoFile, songTimeFile, songInfoFileAsync, songTimeFileAsync } = files;
