#!/bin/sh
# Fails unless the public header's functions are the only symbols the static archive offers a host:
# every other global it defines must be hidden, so it stays inside whatever
# program or shared library the archive is linked into.
set -eu
export LC_ALL=C
archive=$1
symbols=$(readelf -W --syms "$archive" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $6 == "DEFAULT" { print $8 }' |
    sort -u | tr "\n" " ")
echo "visible: $symbols"
[ "$symbols" = "CheckSong CheckSongBatch CheckSongFromMemory GetSongInfo GetSongInfoBatch GetSongInfoFromMemory GetSongTime GetSongTimeFromMemory " ]
