// The package's entry for browsers, workers and bundlers: no Node module imported, the module inlined as base64.
import { wasmGzipBase64 } from '../dist/wasm.mjs';
import { bindModule, decodeBase64, flagWords, gunzip } from './core.mjs';

const api = await bindModule(await gunzip(decodeBase64(wasmGzipBase64)));

export const { songInfo, songTime, check, repairSong } = api;
export { flagWords };
