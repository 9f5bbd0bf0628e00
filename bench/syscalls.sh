#!/bin/sh
# Counts the read and seek system calls that one GetSongTime call makes on each
# benchmark file, per MiB of file, next to the plain stream walk (a 512-byte
# fread per window, an fseek per skipped payload); then every system call that
# GetSongTime and GetSongInfo make on a small clip that fits in the read-ahead
# block (the floor, a host reading it whole, makes open, read, read, close).
# Needs strace.
#
#   bench/syscalls.sh [BUILD_DIR]      (default: build)
set -eu
build=${1:-build}
bench="$build/bench/songtime_bench"
[ -x "$bench" ] || { echo "syscalls.sh: $bench not built" >&2; exit 1; }
command -v strace >/dev/null || { echo "syscalls.sh: strace not installed" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bench" --make-corpus "$dir" >"$dir/files"

# Calls of one kind on the measured file, from an strace log written with -y.
count() { grep -c "^$2(.*<$3>" "$1" || true; }

printf '%-18s %8s | %14s %14s | %16s %16s\n' file MiB "reads/MiB" "seeks/MiB" "plain reads/MiB" "plain seeks/MiB"
total_mib=0; total_r=0; total_s=0; total_pr=0; total_ps=0
while read -r name; do
    file="$dir/$name"
    mib=$(awk -v b="$(wc -c <"$file")" 'BEGIN { printf "%.3f", b / 1048576 }')
    strace -y -e trace=read,lseek,_llseek -o "$dir/log" "$bench" --single "$file" >/dev/null
    r=$(count "$dir/log" read "$file"); s=$(( $(count "$dir/log" lseek "$file") + $(count "$dir/log" _llseek "$file") ))
    strace -y -e trace=read,lseek,_llseek -o "$dir/log" "$bench" --plain-single "$file" >/dev/null
    pr=$(count "$dir/log" read "$file"); ps=$(( $(count "$dir/log" lseek "$file") + $(count "$dir/log" _llseek "$file") ))
    awk -v n="$name" -v m="$mib" -v r="$r" -v s="$s" -v pr="$pr" -v ps="$ps" \
        'BEGIN { printf "%-18s %8.2f | %14.1f %14.1f | %16.1f %16.1f\n", n, m, r/m, s/m, pr/m, ps/m }'
    total_mib=$(awk -v a="$total_mib" -v b="$mib" 'BEGIN { print a + b }')
    total_r=$((total_r + r)); total_s=$((total_s + s)); total_pr=$((total_pr + pr)); total_ps=$((total_ps + ps))
done <"$dir/files"
awk -v m="$total_mib" -v r="$total_r" -v s="$total_s" -v pr="$total_pr" -v ps="$total_ps" \
    'BEGIN { printf "%-18s %8.2f | %14.1f %14.1f | %16.1f %16.1f\n", "all", m, r/m, s/m, pr/m, ps/m }'

# Every call on the clip: the open names it, the others its descriptor.
clip="$dir/clip.mp3"
"$bench" --make-clip "$clip"
clip_calls() { grep -e "\"$clip\"" -e "<$clip>" "$1" | grep -v '^execve(' || true; }
echo
printf 'system calls on a %s-byte clip:' "$(wc -c <"$clip")"
for query in single exact-single; do
    strace -y -o "$dir/log" "$bench" "--$query" "$clip" >/dev/null
    printf ' %s %s' "$([ "$query" = single ] && echo GetSongTime || echo GetSongInfo)" "$(clip_calls "$dir/log" | grep -c . || true)"
done
echo
clip_calls "$dir/log" | sed 's/(.*//' | sort | uniq -c | sed 's/^ */  GetSongInfo: /'
