// The calls of the library's WebAssembly module as JavaScript functions: argument checks, copies in and out, results as plain objects.
//
// Nothing here measures anything: the module is the C library built from src/,
// and these functions hand it bytes and read back what it wrote. This file
// imports nothing, so the same text serves Node, browsers, workers and
// bundlers; build.mjs also writes it out as CommonJS.

// The exports the module has (malloc and free from its C runtime), and the
// check's and the repair's, where the library it was built from has them.
const kExports = ['memory', 'malloc', 'free', 'GetSongInfoFromMemory', 'GetSongTimeFromMemory'];
const kCheckExport = 'CheckSongFromMemoryToHost';
const kRepairExport = 'RepairSongFromMemoryToHost';

// SongInfo as the header lays it out: 72 bytes, little-endian, no padding.
const kSongInfoBytes = 72;
const kSongInfoLayout = {
  size: 0, flags: 4, samples: 8, audioBytes: 16, firstFrameOffset: 24, ms: 32, sampleRate: 36, channels: 40,
  mpegVersion: 44, layer: 48, audioFrames: 52, encoderDelay: 56, encoderPadding: 60, bitrate: 64, bitrateMode: 68,
};
// SongCheck (28 bytes) and SongFinding (40 bytes), little-endian, no padding.
const kSongCheckBytes = 28;
const kSongCheckLayout = { size: 0, options: 4, damage: 8, information: 12, kinds: 16, verdict: 20, kindsHigh: 24 };
const kSongFindingLayout = { offset: 8, bytes: 16, kind: 4, frame: 24, damage: 28, recorded: 32, found: 36 };
const kSongFindingBytes = 40;
const kCheckNoMusicCrc = 0x0001;
// SongRepair: 104 bytes, little-endian, no padding; each rewritten field of
// the info frame as its old value, the new one 4 bytes on.
const kSongRepairBytes = 104;
const kSongRepairLayout = {
  size: 0, options: 4, outcome: 8, flags: 12, removals: 16, damageKinds: 20, inputBytes: 24, outputBytes: 32,
  removedBytes: 40, framesKept: 48, framesRemoved: 52,
};
const kSongRepairFields = { frameCount: 56, byteCount: 64, musicLength: 72, musicCrc: 80, tagCrc: 88, padding: 96 };
// SONGTIME_REPAIR_* options, by the names repairSong takes them.
const kRepairOptions = [['dropCrcFailed', 0x0001], ['writeInfo', 0x0002]];
// The scratch block: the structure, GetSongTime's milliseconds, the SongCheck, the SongRepair.
const kMsOffset = kSongInfoBytes;
const kCheckOffset = kSongInfoBytes + 8;
const kRepairOffset = kCheckOffset + kSongCheckBytes + 4;
const kScratchBytes = kRepairOffset + kSongRepairBytes;

// SONGTIME_FLAG_*: the name (the macro's, after SONGTIME_FLAG_, in lower
// case) and the words a page or a table shows for it.
const kFlags = [
  [0x0001, 'xing', 'Xing info frame'], [0x0002, 'info', 'Info frame'], [0x0004, 'vbri', 'VBRI info frame'],
  [0x0008, 'lame', 'LAME extension'], [0x0010, 'id3v2', 'ID3v2 tag'], [0x0020, 'id3v1', 'ID3v1 tag'],
  [0x0040, 'ape', 'APE tag'], [0x0080, 'lyrics3', 'Lyrics3 tag'], [0x0100, 'id3v2_trailing', 'ID3v2 tag at the end'],
  [0x0200, 'free_format', 'free format'], [0x0400, 'format_change', 'format changes'],
  [0x0800, 'cut_frame', 'cut last frame'], [0x1000, 'junk', 'junk'], [0x2000, 'read_error', 'read error'],
  [0x4000, 'riff_wave', 'RIFF/WAVE wrapper'],
];
const kFlagWords = new Map(kFlags.map(([, name, words]) => [name, words]));
// The measures' results (SONGTIME_MEASURED, _NO_AUDIO, _READ_ERROR) by their status words.
const kStatusNames = new Map([[0, 'ok'], [1, 'no-frames'], [2, 'read-error']]);
// SONGTIME_VERDICT_* by their words.
const kVerdictNames = new Map([[1, 'ok'], [2, 'damaged'], [3, 'no-frames'], [4, 'read-error'], [5, 'open-failed']]);
// SONGTIME_FINDING_* by their words: the macro's name after SONGTIME_FINDING_,
// in lower case, with '-' for '_'. Kind 20 (the channel mode change as damage,
// until 1.2) is no longer given.
const kFindingNames = new Map([
  [1, 'junk-before-audio'], [2, 'junk-between-frames'], [3, 'junk-after-audio'], [4, 'zeros-before-audio'],
  [5, 'zeros-between-frames'], [6, 'zeros-after-audio'], [7, 'lost-sync'], [8, 'cut-frame'], [9, 'frame-crc'],
  [10, 'tag-crc'], [11, 'music-crc'], [12, 'frame-count'], [13, 'byte-count'], [14, 'id3v2-in-stream'],
  [15, 'id3v1-in-stream'], [16, 'ape-in-stream'], [17, 'ape-before-audio'], [18, 'id3v2-past-end'],
  [19, 'format-change'], [21, 'info-frame-in-stream'], [22, 'read-error'],
  [24, 'id3v2-tag'], [25, 'id3v1-tag'], [26, 'ape-tag'], [27, 'lyrics3-tag'], [28, 'id3v2-tag-at-end'],
  [29, 'info-frame'], [30, 'free-format'], [31, 'variable-bitrate'], [32, 'channel-mode-change'],
  [33, 'tag-padding'], [34, 'lone-frame'], [35, 'riff-wave'],
]);
const kBitrateModes = new Map([[1, 'cbr'], [2, 'vbr']]);
// SONGTIME_REPAIR_* outcomes by their words: the macro's name after
// SONGTIME_REPAIR_, in lower case, with '-' for '_'.
const kOutcomeNames = new Map([[1, 'repaired'], [2, 'nothing-to-repair'], [3, 'partial'], [4, 'failed']]);
// SONGTIME_REPAIRED_*: the name (the macro's, after SONGTIME_REPAIRED_, in
// lower case) of each thing the repair did or could not tell.
const kRepairedFlags = [
  [0x0001, 'written'], [0x0002, 'removed'], [0x0004, 'info_frame'], [0x0008, 'seek_table'], [0x0010, 'ape_moved'],
  [0x0020, 'info_added'], [0x0040, 'end_unknown'], [0x0080, 'music_crc_kept'], [0x0100, 'tag_size'],
  [0x0200, 'info_filled'], [0x1000, 'info_no_room'],
  [0x0400, 'junk_located'], [0x0800, 'may_hold_junk'],
];
const kRepairedWritten = 0x0001;
// The flags of a plan that changes the file: with them, a repair that is
// written gives bytes (the library writes exactly then).
const kRepairChanges = 0x0002 | 0x0004 | 0x0010 | 0x0020 | 0x0100;
const kFormatChange = 0x0400;
// SONGTIME_BAD_ARGUMENT: only a fault of this file can cause it.
const kBadArgument = -2;
// SONGTIME_WRITE_FAILED (the writer asked to stop) and SONGTIME_NO_MEMORY.
const kWriteFailed = -3;
const kNoMemory = -4;
// A repaired file is its input less what is removed, plus an info frame at
// most (2,881 bytes at the largest): the output's first allocation, which
// grows geometrically should it not hold the bytes after all.
const kRepairSlackBytes = 4096;
// The module's memory is a 32-bit address space.
const kMaxBytes = 2 ** 32;
// A module's memory grows but never shrinks, so bytes above this size are
// measured in an instance of their own, dropped with them: one large file
// does not keep its size held for as long as the process runs.
const kSharedInstanceBytes = 16 << 20;

// Every import the module names: the check's findings go to `host.finding`;
// nothing else is called while it measures (proc_exit stands for an abort),
// and a memory growth needs no notice, since every view is made afresh after
// an allocation.
function importsFor(module, host) {
  const imports = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== 'function') throw new Error(`songtime: the module imports a ${kind} (${from}.${name})`);
    imports[from] ??= {};
    if (from === 'env' && name === 'songtime_finding') {
      imports[from][name] = (context, at) => host.finding(at >>> 0);
    } else if (from === 'env' && name === 'songtime_repair_write') {
      imports[from][name] = (context, data, bytes) => host.write(data >>> 0, bytes >>> 0);
    } else {
      imports[from][name] = name === 'emscripten_notify_memory_growth' ? () => {} : () => {
        throw new Error(`songtime: the module called ${from}.${name}`);
      };
    }
  }
  return imports;
}

// The bytes of `data` as a Uint8Array over the same memory, or a TypeError
// that says what was passed instead.
function bytesOf(data) {
  let buffer, offset = 0, length;
  if (ArrayBuffer.isView(data)) {
    buffer = data.buffer;
    offset = data.byteOffset;
    length = data.byteLength;
  } else if (data instanceof ArrayBuffer ||
             (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer) ||
             Object.prototype.toString.call(data) === '[object ArrayBuffer]') {
    buffer = data;
    length = data.byteLength;
  } else {
    const what = data === null ? 'null' : Array.isArray(data) ? 'an array' : typeof data;
    throw new TypeError(`songtime: expected a Uint8Array, Buffer, ArrayBuffer or DataView, got ${what}`);
  }
  try {
    return new Uint8Array(buffer, offset, length);
  } catch (error) {
    // The one way a view or buffer refuses a view of itself.
    throw new TypeError('songtime: the buffer is detached (it was transferred to another thread or context)',
                        { cause: error });
  }
}

// The names of the bits set in `bits`; a bit this file does not know (a newer
// library's) as flag-0xNNNN.
function flagNames(bits, table = kFlags) {
  const names = [];
  let known = 0;
  for (const [bit, name] of table) {
    known |= bit;
    if (bits & bit) names.push(name);
  }
  for (let rest = (bits & ~known) >>> 0; rest !== 0; rest = (rest & (rest - 1)) >>> 0) {
    const bit = (rest & -rest) >>> 0;
    names.push(`flag-0x${bit.toString(16).padStart(4, '0')}`);
  }
  return names;
}

// The words for a flag's name (a page's, a table's); an unknown name as it is.
function flagWords(name) {
  return kFlagWords.get(name) ?? name;
}

// The SongInfo at `at` as a plain object. The 64-bit fields hold at most
// what 4 GiB of bytes give, so a Number keeps them exact. Without audio the
// values of the first audio frame are null: the file has none. (The delay and
// padding come from the info frame, which a file without audio may have.)
function readSongInfo(memory, at, result) {
  const view = new DataView(memory.buffer, at, kSongInfoBytes);
  const u32 = (field) => view.getUint32(kSongInfoLayout[field], true);
  const u64 = (field) => Number(view.getBigUint64(kSongInfoLayout[field], true));
  const flags = u32('flags');
  const samples = u64('samples');
  const ms = u32('ms');
  const sampleRate = u32('sampleRate');
  const audio = u32('audioFrames') > 0;
  const ofAudio = (value) => (audio ? value : null);
  return {
    status: kStatusNames.get(result) ?? `status-${result}`,
    samples,
    // Where the rate changes, each sample counts at its own frame's rate,
    // which the milliseconds hold.
    seconds: !audio || sampleRate === 0 ? 0 : (flags & kFormatChange) !== 0 ? ms / 1000 : samples / sampleRate,
    ms,
    sampleRate: ofAudio(sampleRate),
    channels: ofAudio(u32('channels')),
    mpegVersion: ofAudio(u32('mpegVersion')),
    layer: ofAudio(u32('layer')),
    audioFrames: u32('audioFrames'),
    audioBytes: u64('audioBytes'),
    firstFrameOffset: ofAudio(u64('firstFrameOffset')),
    encoderDelay: u32('encoderDelay'),
    encoderPadding: u32('encoderPadding'),
    bitrate: ofAudio(u32('bitrate')),
    bitrateMode: kBitrateModes.get(u32('bitrateMode')) ?? null,
    flags: flagNames(flags),
    flagBits: flags,
  };
}

// One finding as a plain object; the CRCs and counts as the file records
// them (`recorded`, also `expected` as in 1.2) and as its bytes give them
// (`found`). A kind this file does not know (a newer library's) is kind-N,
// with the library's word on whether it is damage.
function readFinding(memory, at) {
  const view = new DataView(memory.buffer, at, kSongFindingBytes);
  const u32 = (field) => view.getUint32(kSongFindingLayout[field], true);
  const u64 = (field) => Number(view.getBigUint64(kSongFindingLayout[field], true));
  const kind = u32('kind');
  const recorded = u32('recorded');
  return {
    kind: kFindingNames.get(kind) ?? `kind-${kind}`,
    damage: u32('damage') !== 0,
    offset: u64('offset'),
    bytes: u64('bytes'),
    frame: u32('frame'),
    recorded,
    found: u32('found'),
    expected: recorded,
  };
}

// The kinds of damage set in a mask of bits (1 << kind), in the order of their numbers.
function kindNames(bits) {
  const names = [];
  for (let kind = 0; kind < 32; ++kind) {
    if (((bits >>> kind) & 1) !== 0) names.push(kFindingNames.get(kind) ?? `kind-${kind}`);
  }
  return names;
}

// One removal of a repair as a plain object: why (a finding's kind), where, how many bytes, after how many frames,
// and the bytes of the frame before a junk run that may hold the run's first ones.
function readRemoval(memory, at) {
  const view = new DataView(memory.buffer, at, kSongFindingBytes);
  const kind = view.getUint32(kSongFindingLayout.kind, true);
  return {
    kind: kFindingNames.get(kind) ?? `kind-${kind}`,
    offset: Number(view.getBigUint64(kSongFindingLayout.offset, true)),
    bytes: Number(view.getBigUint64(kSongFindingLayout.bytes, true)),
    frame: view.getUint32(kSongFindingLayout.frame, true),
    // A junk run's: the length of the frame before it when that frame may hold the run's first bytes, else 0.
    mayHold: view.getUint32(kSongFindingLayout.found, true),
  };
}

// The SongRepair at `at` as a plain object, with the removals and the bytes the call gave.
function readRepair(memory, at, result, removals, bytes) {
  const view = new DataView(memory.buffer, at, kSongRepairBytes);
  const u32 = (offset) => view.getUint32(offset, true);
  const u64 = (offset) => Number(view.getBigUint64(offset, true));
  const outcome = u32(kSongRepairLayout.outcome);
  const flags = u32(kSongRepairLayout.flags);
  const outcomeName = kOutcomeNames.get(outcome) ?? `outcome-${outcome}`;
  const fields = {};
  for (const [field, offset] of Object.entries(kSongRepairFields)) {
    fields[field] = { old: u32(offset), new: u32(offset + 4) };
  }
  return {
    status: kStatusNames.get(result) ?? `status-${result}`,
    outcome: outcomeName,
    // Whether the repaired copy differs from the input: the bytes a call
    // that is no dry run gives.
    changed: (outcomeName === 'repaired' || outcomeName === 'partial') && (flags & kRepairChanges) !== 0,
    bytes,
    removals,
    flags: flagNames(flags, kRepairedFlags),
    flagBits: flags,
    damageKinds: kindNames(u32(kSongRepairLayout.damageKinds)),
    fields,
    inputBytes: u64(kSongRepairLayout.inputBytes),
    outputBytes: u64(kSongRepairLayout.outputBytes),
    removedBytes: u64(kSongRepairLayout.removedBytes),
    framesKept: u32(kSongRepairLayout.framesKept),
    framesRemoved: u32(kSongRepairLayout.framesRemoved),
  };
}

// repairSong's options as SONGTIME_REPAIR_* bits.
function repairOptionBits(options) {
  if (options === null || typeof options !== 'object') {
    const what = options === null ? 'null' : typeof options;
    throw new TypeError(`songtime: repairSong's options must be an object, got ${what}`);
  }
  let bits = 0;
  for (const [name, bit] of kRepairOptions) if (options[name]) bits |= bit;
  return bits;
}

// The functions over one instance of `module`, whose imports call `host`.
function bindInstance({ instance, host }, module) {
  const ex = instance.exports;
  for (const name of kExports) {
    if (!(name in ex)) throw new Error(`songtime: the module has no export ${name}`);
  }
  if (typeof ex._initialize === 'function') ex._initialize();
  const memory = ex.memory;
  const scratch = ex.malloc(kScratchBytes) >>> 0;
  if (scratch === 0) throw new Error('songtime: the module has no memory to start with');

  // `size` bytes of the module's memory for a caller to fill: `bytes()` views
  // them (afresh each time, since an allocation elsewhere may move the
  // memory's buffer), `info()` and `time()` measure the first `used` bytes.
  function reserve(size) {
    if (!Number.isSafeInteger(size) || size < 0) throw new RangeError(`songtime: not a byte count: ${size}`);
    if (size > kSharedInstanceBytes && module !== null) return bindInstance(instantiate(module), null).reserve(size);
    const at = size < kMaxBytes ? ex.malloc(Math.max(size, 1)) >>> 0 : 0;
    if (at === 0) {
      throw new RangeError(`songtime: ${size} bytes do not fit in the module's memory (4 GiB at most, ` +
                           'less what it holds already)');
    }
    let live = true;
    const ensureLive = () => {
      if (!live) throw new Error('songtime: the reserved bytes were released');
    };
    return {
      size,
      bytes() {
        ensureLive();
        return new Uint8Array(memory.buffer, at, size);
      },
      info(used = size) {
        ensureLive();
        new DataView(memory.buffer).setUint32(scratch + kSongInfoLayout.size, kSongInfoBytes, true);
        const result = ex.GetSongInfoFromMemory(at, used, scratch);
        if (result === kBadArgument) throw new Error('songtime: the module refused its arguments');
        return readSongInfo(memory, scratch, result);
      },
      time(used = size) {
        ensureLive();
        const ticks = ex.GetSongTimeFromMemory(at, used, scratch + kMsOffset);
        return { ticks, ms: new DataView(memory.buffer).getInt32(scratch + kMsOffset, true) };
      },
      check(used = size, options = {}) {
        ensureLive();
        if (!(kCheckExport in ex)) throw new Error('songtime: this build of the library has no check');
        const view = new DataView(memory.buffer);
        view.setUint32(scratch + kSongInfoLayout.size, kSongInfoBytes, true);
        view.setUint32(scratch + kCheckOffset + kSongCheckLayout.size, kSongCheckBytes, true);
        view.setUint32(scratch + kCheckOffset + kSongCheckLayout.options,
                       options.musicCrc === false ? kCheckNoMusicCrc : 0, true);
        // An exception while a finding is read is kept and thrown once the
        // call has returned: thrown through the module's frames it would
        // leave the module's stack pointer where the call had moved it.
        const findings = [];
        let failure = null;
        host.finding = (finding) => {
          if (failure !== null) return;
          try {
            findings.push(readFinding(memory, finding));
          } catch (error) {
            failure = { error };
          }
        };
        let result;
        try {
          result = ex[kCheckExport](at, used, scratch + kCheckOffset, scratch, 0);
        } finally {
          host.finding = null;
        }
        if (failure !== null) throw failure.error;
        if (result === kBadArgument) throw new Error('songtime: the module refused its arguments');
        const counts = new DataView(memory.buffer, scratch + kCheckOffset, kSongCheckBytes);
        const count = (field) => counts.getUint32(kSongCheckLayout[field], true);
        const verdict = count('verdict');
        const info = readSongInfo(memory, scratch, result);
        const damageCount = count('damage');
        const noteCount = count('information');
        return {
          status: info.status,
          verdict: kVerdictNames.get(verdict) ?? `verdict-${verdict}`,
          damageCount,
          noteCount,
          samples: info.samples,
          seconds: info.seconds,
          ms: info.ms,
          findings,
          info,
          // The names of 1.2, kept for 1.3.
          damage: damageCount,
          information: noteCount,
        };
      },
      repair(used = size, options = {}) {
        ensureLive();
        if (!(kRepairExport in ex)) throw new Error('songtime: this build of the library has no repair');
        const optionBits = repairOptionBits(options);
        const dryRun = Boolean(options.dryRun);
        const report = scratch + kRepairOffset;
        new Uint8Array(memory.buffer, report, kSongRepairBytes).fill(0);
        const view = new DataView(memory.buffer);
        view.setUint32(report + kSongRepairLayout.size, kSongRepairBytes, true);
        view.setUint32(report + kSongRepairLayout.options, optionBits, true);
        // The pieces the writer gets, copied into one array as they come (the
        // module's memory may move between them: each is viewed afresh). An
        // exception is kept, as the check's are, and stops the writer.
        const removals = [];
        let out = null;
        let length = 0;
        let failure = null;
        host.finding = (finding) => {
          if (failure !== null) return;
          try {
            removals.push(readRemoval(memory, finding));
          } catch (error) {
            failure = { error };
          }
        };
        host.write = (data, bytes) => {
          if (failure !== null) return 1;
          try {
            const piece = new Uint8Array(memory.buffer, data, bytes);
            if (out === null) out = new Uint8Array(Math.max(used + kRepairSlackBytes, bytes));
            if (length + bytes > out.length) {
              const larger = new Uint8Array(Math.max(2 * out.length, length + bytes));
              larger.set(out.subarray(0, length));
              out = larger;
            }
            out.set(piece, length);
            length += bytes;
            return 0;
          } catch (error) {
            failure = { error };
            return 1;
          }
        };
        let result;
        try {
          result = ex[kRepairExport](at, used, report, dryRun ? 0 : 1, 0);
        } finally {
          host.finding = null;
          host.write = null;
        }
        if (failure !== null) throw failure.error;
        if (result === kBadArgument) throw new Error('songtime: the module refused its arguments');
        if (result === kNoMemory) {
          throw new RangeError('songtime: the repair\'s working memory does not fit in the module\'s memory');
        }
        if (result === kWriteFailed) throw new Error('songtime: the repair\'s output stopped');
        const flags = new DataView(memory.buffer).getUint32(report + kSongRepairLayout.flags, true);
        // Exactly the bytes written: the array as it is when it holds them
        // all, else a copy of as many (the repair removed bytes).
        const written = !dryRun && (flags & kRepairedWritten) !== 0 ? (out === null ? new Uint8Array(0)
          : length === out.length ? out : out.slice(0, length)) : null;
        return readRepair(memory, report, result, removals, written);
      },
      release() {
        if (live) ex.free(at);
        live = false;
      },
    };
  }

  function withCopy(data, measure) {
    const bytes = bytesOf(data);
    const region = reserve(bytes.byteLength);
    try {
      region.bytes().set(bytes);
      return measure(region);
    } finally {
      region.release();
    }
  }

  return {
    songInfo: (data) => withCopy(data, (region) => region.info()),
    songTime: (data) => withCopy(data, (region) => region.time()),
    check: (data, options) => withCopy(data, (region) => region.check(undefined, options)),
    repairSong: (data, options) => withCopy(data, (region) => region.repair(undefined, options)),
    hasCheck: kCheckExport in ex,
    hasRepair: kRepairExport in ex,
    reserve,
  };
}

// An instance made at once: engines compile a module's code when it is
// compiled, so this costs little even on a browser's main thread.
function instantiate(module) {
  const host = { finding: null, write: null };
  return { instance: new WebAssembly.Instance(module, importsFor(module, host)), host };
}

// The functions over a compiled module, at once (Node compiles any size at
// once; browsers only small modules on their main thread).
function bindModuleSync(module) {
  return bindInstance(instantiate(module), module);
}

// The same for the module's bytes or a compiled module, compiled and
// instantiated off the calling thread where the engine can.
async function bindModule(source) {
  const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
  const host = { finding: null, write: null };
  return bindInstance({ instance: await WebAssembly.instantiate(module, importsFor(module, host)), host }, module);
}

// Bytes from base64 text.
function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Gzip-compressed bytes, uncompressed by the engine's DecompressionStream.
async function gunzip(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export { bindModule, bindModuleSync, decodeBase64, flagWords, gunzip };
