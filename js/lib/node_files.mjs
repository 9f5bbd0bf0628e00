// Node's file forms: a regular file read straight into the module's memory, at once or chunk by chunk without blocking the event loop.
//
// Like the library's own open, only regular files are read: a directory is
// EISDIR, anything else that is not a regular file (a FIFO, a device, a
// socket) EINVAL, and the open never waits for a FIFO's writer. The
// functions take Node's fs and os modules, so that this file imports nothing
// and build.mjs can write it out as CommonJS as well (an ES module importing
// CommonJS would cost the import 5 ms).

// The async forms read this much at a time into a buffer of their own and
// copy it into the module's memory between reads: a read in flight never
// writes into the module's memory, which another call may move meanwhile.
const kChunkBytes = 1 << 20;

function errnoError(os, code, syscall, path) {
  const messages = { EISDIR: 'illegal operation on a directory', EINVAL: 'not a regular file' };
  const error = new Error(`${code}: ${messages[code]}, ${syscall} '${path}'`);
  return Object.assign(error, { errno: -os.constants.errno[code], code, syscall, path });
}

function checkRegular(os, stats, path) {
  if (stats.isDirectory()) throw errnoError(os, 'EISDIR', 'open', path);
  if (!stats.isFile()) throw errnoError(os, 'EINVAL', 'open', path);
}

function openFlags(fs) {
  return fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0);
}

function bindFiles(api, fs, os) {
  // Reads the file at `path` into reserved module memory and hands the
  // region and the count of bytes read to `measure`.
  function readSync(path, measure) {
    const fd = fs.openSync(path, openFlags(fs));
    try {
      const stats = fs.fstatSync(fd);
      checkRegular(os, stats, path);
      const region = api.reserve(stats.size);
      try {
        const bytes = region.bytes();
        let done = 0;
        while (done < region.size) {
          const got = fs.readSync(fd, bytes, done, region.size - done, done);
          if (got === 0) break;  // the file shrank meanwhile: what was read is the file
          done += got;
        }
        return measure(region, done);
      } finally {
        region.release();
      }
    } finally {
      fs.closeSync(fd);
    }
  }

  async function readAsync(path, measure) {
    const handle = await fs.promises.open(path, openFlags(fs));
    try {
      const stats = await handle.stat();
      checkRegular(os, stats, path);
      const region = api.reserve(stats.size);
      try {
        const chunk = Buffer.allocUnsafe(Math.min(Math.max(region.size, 1), kChunkBytes));
        let done = 0;
        while (done < region.size) {
          const want = Math.min(chunk.length, region.size - done);
          const { bytesRead } = await handle.read(chunk, 0, want, done);
          if (bytesRead === 0) break;
          region.bytes().set(chunk.subarray(0, bytesRead), done);
          done += bytesRead;
        }
        return measure(region, done);
      } finally {
        region.release();
      }
    } finally {
      await handle.close();
    }
  }

  return {
    songInfoFile: (path) => readSync(path, (region, used) => region.info(used)),
    songTimeFile: (path) => readSync(path, (region, used) => region.time(used)),
    songInfoFileAsync: (path) => readAsync(path, (region, used) => region.info(used)),
    songTimeFileAsync: (path) => readAsync(path, (region, used) => region.time(used)),
    checkFile: (path, options) => readSync(path, (region, used) => region.check(used, options)),
    checkFileAsync: (path, options) => readAsync(path, (region, used) => region.check(used, options)),
  };
}

export { bindFiles };
