#!/bin/sh
# npm pack's tarball: at most 76 KiB (44 KiB before the repair, 65 KiB with its check of the planned output, 73 KiB with its later rules), no runtime dependency; installed into
# a fresh project with no network and an empty cache, then used from an ES module and from CommonJS.
# usage: test/pack_install.sh (needs emcc, as node build.mjs does)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "$here/.." && pwd)
kMaxTarballBytes=77824
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# npm pack builds the module first (the prepack script), so a clean clone packs too.
(cd "$here" && npm pack --pack-destination "$work" --silent >/dev/null)
tarball=$(ls "$work"/songtime-*.tgz)
size=$(stat -c %s "$tarball")
echo "tarball: $(basename "$tarball"), $size bytes"
tar -tzf "$tarball" | sort
[ "$size" -le "$kMaxTarballBytes" ] || fail "the tarball has $size bytes, more than $kMaxTarballBytes"
if tar -tzf "$tarball" | grep -E 'package/(test|bench|node_modules)/'; then fail "tests or modules in the tarball"; fi

mkdir "$work/app"
cd "$work/app"
printf '{ "name": "app", "version": "1.0.0", "private": true }\n' >package.json
# --offline with an empty cache: any dependency the package named would fail here.
npm install --offline --cache "$work/cache" --no-audit --no-fund "$tarball"
sample=$root/samples/tones-48k.mp2
want='2520 ms exact 2520 ms, 226800 ticks'
cat >esm.mjs <<'JS'
import fs from 'node:fs';
import { songInfo, songInfoFile, songTimeFile } from 'songtime';
const file = process.argv[2];
const info = songInfoFile(file);
if (JSON.stringify(songInfo(fs.readFileSync(file))) !== JSON.stringify(info)) throw new Error('bytes and path differ');
const time = songTimeFile(file);
console.log(`${info.ms} ms exact ${time.ms} ms, ${time.ticks} ticks`);
JS
cat >cjs.cjs <<'JS'
const { songInfoFile, songTime } = require('songtime');
const file = process.argv[2];
const time = songTime(require('node:fs').readFileSync(file));
console.log(`${songInfoFile(file).ms} ms exact ${time.ms} ms, ${time.ticks} ticks`);
JS
cat >browser.mjs <<'JS'
import { songInfo } from 'songtime/browser';
console.log(songInfo(new Uint8Array(0)).status);
JS
got=$(node esm.mjs "$sample"); echo "ESM: $got"; [ "$got" = "$want" ] || fail "ESM printed $got"
got=$(node cjs.cjs "$sample"); echo "CommonJS: $got"; [ "$got" = "$want" ] || fail "CommonJS printed $got"
got=$(node browser.mjs); echo "browser entry: $got"; [ "$got" = no-frames ] || fail "the browser entry printed $got"
[ ! -d node_modules/songtime/node_modules ] || fail "the package brought dependencies"
# The declarations the tarball ships, for an ES module and a CommonJS consumer (node16 resolution).
tsc=$here/node_modules/typescript/bin/tsc
if [ -f "$tsc" ]; then
    printf '%s\n' "import { songInfoFile, type SongInfo } from 'songtime';" \
        "const info: SongInfo = songInfoFile('a.mp3'); console.log(info.seconds);" >types.mts
    cp types.mts types.cts
    node "$tsc" --noEmit --strict --module node16 --moduleResolution node16 --lib es2022,dom types.mts types.cts ||
        fail "the packed declarations do not compile"
    echo "TypeScript: the packed declarations compile for ESM and CommonJS"
else
    echo "no typescript in $here/node_modules (npm ci): the packed declarations not compiled"
fi
echo "the packed package installs offline and works from ESM and CommonJS"
