#!/usr/bin/env bash
# Benchmark of the songtime command over a generated tree: files per second with
# -j 1 and with -j equal to the cores, and the speed-up between them.
#
#   bench/cli_bench.sh [--smoke] [--files N] [--frames N] [--rounds N] [BUILD_DIR]
#
# Builds the program and the tree generator in BUILD_DIR (default: build,
# configured as Release if it is not configured yet), writes the tree under
# $TMPDIR, reads it once to warm the page cache, then times each -j setting
# ROUNDS times side by side and keeps the best. Both runs must print the same
# records and the expected total. --smoke runs a tiny tree once, to keep the
# script working; its figures mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

files=2000
frames=400
rounds=5
build=build
while [ $# -gt 0 ]; do
    case $1 in
        --smoke) files=40; frames=20; rounds=1 ;;
        --files) files=$2; shift ;;
        --frames) frames=$2; shift ;;
        --rounds) rounds=$2; shift ;;
        -*) echo "usage: $0 [--smoke] [--files N] [--frames N] [--rounds N] [BUILD_DIR]" >&2; exit 2 ;;
        *) build=$1 ;;
    esac
    shift
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target songtime_cli songtime_cli_make_tree -j 4 >/dev/null
program=$build/programs/songtime/songtime
generator=$build/programs/songtime/songtime_cli_make_tree

work=$(mktemp -d "${TMPDIR:-/tmp}/songtime-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
expected_ticks=$("$generator" "$work/music" "$files" "$frames")
bytes=$(du -sb "$work/music" | cut -f1)
cores=$(nproc)

# Warm the cache, and check the sum against what the generator wrote.
total=$("$program" --total --no-header --no-progress "$work/music")
measured_files=$(cut -f1 <<<"$total")
measured_ticks=$(cut -f2 <<<"$total")
if [ "$measured_files" != "$files" ] || [ "$measured_ticks" != "$expected_ticks" ]; then
    echo "wrong total: $total (expected $files files, $expected_ticks ticks)" >&2
    exit 1
fi

now_ns() { date +%s%N; }
best_ns() {  # best_ns JOBS OUTPUT: the fastest of ROUNDS runs, in nanoseconds
    local jobs=$1 output=$2 best=0 start elapsed
    for _ in $(seq "$rounds"); do
        start=$(now_ns)
        "$program" -j "$jobs" --no-progress "$work/music" >"$output"
        elapsed=$(( $(now_ns) - start ))
        if [ "$best" -eq 0 ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
    done
    echo "$best"
}

serial_ns=$(best_ns 1 "$work/serial.tsv")
parallel_ns=$(best_ns "$cores" "$work/parallel.tsv")
cmp -s "$work/serial.tsv" "$work/parallel.tsv" || { echo "-j 1 and -j $cores printed different records" >&2; exit 1; }

awk -v files="$files" -v bytes="$bytes" -v cores="$cores" -v rounds="$rounds" \
    -v s="$serial_ns" -v p="$parallel_ns" 'BEGIN {
    printf "tree: %d files (%.0f MB), warm cache, best of %d runs\n", files, bytes / 1e6, rounds
    printf "-j 1      %8.1f ms  %8.0f files/s\n", s / 1e6, files / (s / 1e9)
    printf "-j %-5d  %8.1f ms  %8.0f files/s\n", cores, p / 1e6, files / (p / 1e9)
    printf "speed-up  %.1fx on %d cores\n", s / p, cores
}'
