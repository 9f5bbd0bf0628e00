#!/bin/sh
# Runs the Windows host test, any further test programs, and print_durations over
# the bundled samples, under Wine in a temporary prefix of its own, headless.
# usage: run_wine_tests.sh HOST_TEST_EXE SAMPLES_DIR [PRINT_DURATIONS_EXE|"" [TEST_EXE...]]
set -eu
host_test=$1 samples=$2 print_durations=${3:-}
shift $(($# < 3 ? $# : 3))

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/songtime-wine-XXXXXX")
export WINEPREFIX
# Wine's server socket directory goes under TMPDIR: keep it inside the prefix too.
mkdir "$WINEPREFIX/tmp"
export TMPDIR="$WINEPREFIX/tmp"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT

echo "creating $WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w

# From the prefix, so songtime.dll is found beside the host's .exe, not in the working directory.
echo "== $host_test"
(cd "$WINEPREFIX" && wine "$host_test")
for test_exe in "$@"; do
    echo "== $test_exe"
    (cd "$WINEPREFIX" && wine "$test_exe")
done

if [ -n "$print_durations" ]; then
    # print_durations links the import library; its songtime.dll is the one beside the host test.
    echo "== print_durations over $samples"
    status=0
    dll_dir=$(dirname "$host_test")
    tab=$(printf '\t')
    while IFS="$tab" read -r file ticks ms; do
        [ "$file" = file ] && continue
        line=$(cd "$dll_dir" && wine "$print_durations" "$(winepath -w "$samples/$file")" | tr -d '\r')
        printf '%s\n' "$line"
        got_ms=$(printf '%s\n' "$line" | cut -f2)
        got_ticks=$(printf '%s\n' "$line" | cut -f3)
        if [ "$got_ms" != "$ms ms" ] || [ "$got_ticks" != "$ticks ticks" ]; then
            echo "FAIL: $file: expected $ticks ticks, $ms ms"
            status=1
        fi
    done < "$samples/expected.tsv"
    exit $status
fi
