#!/usr/bin/env bash
# Runs every example of the songtime manual page as the page shows it to a
# reader (rendered by groff), in a scratch home with a small music collection.
# Usage: man_examples.sh MANUAL_PAGE SONGTIME_PROGRAM SAMPLES_DIR
# Exits 77 (skipped) when groff or jq is missing.
set -euo pipefail
man_page=$1 program=$2 samples=$3
for tool in groff jq; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: manual page examples not run"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home/Music/album" "$work/incoming"
ln -s "$program" "$work/bin/songtime"
cp "$samples"/*.mp3 "$samples"/*.mp2 "$work/home/Music/album/"
cp "$samples/tones-48k.mp2" "$work/song.mp3"
cp "$samples/tones-24k.mp3" "$work/incoming/tones.mp3"
printf 'liner notes\n' >"$work/incoming/notes.txt"

page=$(groff -man -Tutf8 -P-c -P-b -P-u -rLL=300n "$man_page" 2>/dev/null)
# The footer names the version the program reports.
version=$("$program" --version)
grep -q "^${version//./\\.} " <<<"$page" || { echo "FAILED: the page's footer does not name $version"; exit 1; }

# The commands: the lines at the first indent under EXAMPLES, one per example.
examples=$(sed -n '/^EXAMPLES/,/^[A-Z]/p' <<<"$page" | sed -n 's/^       \([^ ].*\)$/\1/p')
[ -n "$examples" ] || { echo "FAILED: no examples found in $man_page"; exit 1; }

failed=0 count=0
while IFS= read -r example; do
    count=$((count + 1))
    printf '$ %s\n' "$example"
    rm -f "$work/out" "$work/err"
    status=0
    (cd "$work" && HOME="$work/home" PATH="$work/bin:$PATH" bash -o pipefail -c "$example" >"$work/out" 2>"$work/err") ||
        status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAILED: exit status $status ($(cat "$work/err"))"
        failed=1
        continue
    fi
    cat "$work/out"
    [ ! -s "$work/err" ] || { echo "FAILED: wrote to standard error: $(cat "$work/err")"; failed=1; }
    # Each example prints something, or writes the file it redirects to.
    target=$(sed -n 's/.*> *\([^ ]*\)$/\1/p' <<<"$example")
    if [ -n "$target" ]; then
        [ -s "$work/$target" ] || { echo "FAILED: $target is empty"; failed=1; }
    else
        [ -s "$work/out" ] || { echo "FAILED: printed nothing"; failed=1; }
    fi
    # Standard input gets its record under the path "-".
    if [[ $example == *"songtime -x -" ]] && [ "$(cut -f1 "$work/out" | tail -1)" != "-" ]; then
        echo "FAILED: expected a record for -"
        failed=1
    fi
    # The jq filter keeps the file that is not MPEG audio, and only that one.
    if [[ $example == *jq* ]] && [ "$(cat "$work/out")" != "incoming/notes.txt" ]; then
        echo "FAILED: expected incoming/notes.txt"
        failed=1
    fi
done <<<"$examples"
echo "$count examples run"
exit "$failed"
