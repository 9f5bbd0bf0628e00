#!/bin/sh
# Builds the library as 32-bit x86 code and measures a sparse file larger than
# 2 GiB with frames at both ends: without large-file support the open fails.
# Needs g++-multilib. Warnings are errors, as in every CI build.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
    -DSONGTIME_BUILD_TESTS=OFF -DSONGTIME_BUILD_BENCH=OFF -DSONGTIME_WERROR=ON >/dev/null
cmake --build "$work/build" -j 4 >/dev/null
# (outputs are captured before they are matched, so no check depends on how a pipe closes)
kind=$(file "$work/build/examples/print_durations")
case $kind in *32-bit*) ;; *) echo "not a 32-bit build" >&2; exit 1 ;; esac

# 100 MPEG-1 Layer III frames of 417 bytes (FF FB 90, 2345 ticks each).
frames="$work/frames"
: >"$frames"
i=0
while [ $i -lt 100 ]; do
    printf '\377\373\220\000' >>"$frames"
    head -c 413 /dev/zero >>"$frames"
    i=$((i + 1))
done
big="$work/big.mp3"
cp "$frames" "$big"
truncate -s 2600M "$big"  # zeros up to 2.54 GiB, taking no disk space
cat "$frames" >>"$big"

out=$("$work/build/examples/print_durations" "$big")
echo "$out"
# 200 frames: 469000 ticks, 5211 ms.
case $out in *"	5211 ms	469000 ticks	"*) ;; *) echo "wrong result for a file over 2 GiB" >&2; exit 1 ;; esac
echo "32-bit build measures a $(du -h --apparent-size "$big" | cut -f1) file correctly"
