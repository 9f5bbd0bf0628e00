// The package's entry for browsers, workers and bundlers: no Node module imported, the module inlined as base64.
import { bindModule, decodeBase64 } from './core.mjs';
import { wasmBase64 } from '../dist/wasm.mjs';

const api = await bindModule(decodeBase64(wasmBase64));

export const { songInfo, songTime } = api;
