#!/usr/bin/env bash
# Builds the libFuzzer targets and runs the seven side by side for SECONDS each (default 60).
#
#   fuzz/campaign.sh [SECONDS] [BUILD_DIR]
#
# Each target starts from its committed corpus (fuzz/corpus/<target>/, read
# only) with the dictionary fuzz/mpeg.dict; what it learns goes to
# BUILD_DIR/campaign/<target>/corpus, and any crashing, leaking or hanging
# input to BUILD_DIR/campaign/<target>/artifacts/. Prints the executions each
# target ran and exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
targets=(walk_frames_fuzz walk_differential_fuzz get_song_time_fuzz exact_walk_fuzz get_song_info_fuzz check_song_fuzz repair_song_fuzz)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONGTIME_BUILD_FUZZERS=ON -DSONGTIME_WERROR=ON \
    -DSONGTIME_BUILD_TESTS=OFF -DSONGTIME_BUILD_EXAMPLES=OFF -DSONGTIME_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j 4 --target "${targets[@]}"

# Inputs stay small where small read-ahead blocks show every boundary; the
# file targets also get inputs past one production block (60 KiB).
max_len() { case $1 in get_song_time_fuzz | get_song_info_fuzz | exact_walk_fuzz | check_song_fuzz | repair_song_fuzz) echo 131072 ;; *) echo 16384 ;; esac; }

out="$build/campaign"
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$out/$target/corpus" "$out/$target/artifacts"
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
        -dict=fuzz/mpeg.dict -print_final_stats=1 -artifact_prefix="$out/$target/artifacts/" \
        "$out/$target/corpus" "fuzz/corpus/$target" >"$out/$target/log" 2>&1 &
    pids+=($!)
done

# A figure from the statistics libFuzzer prints at exit: final_stat TARGET NAME
final_stat() { sed -n "s/^stat::$2: *//p" "$out/$1/log" | tail -1; }

status=0
printf '%-24s %14s %10s %6s %s\n' target executions exec/s cov findings
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    execs=$(final_stat "$target" number_of_executed_units)
    findings=$(find "$out/$target/artifacts" -type f | wc -l)
    cov=$(grep -o 'cov: [0-9]*' "$out/$target/log" | tail -1 | cut -d' ' -f2)
    printf '%-24s %14s %10s %6s %s\n' "$target" "${execs:-?}" "$(final_stat "$target" average_exec_per_sec)" "${cov:-?}" "$findings"
    if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ]; then
        status=1
        echo "--- $target failed (exit $rc); end of $out/$target/log:" >&2
        tail -40 "$out/$target/log" >&2
    fi
done
exit "$status"
