#!/bin/sh
# Fails unless GetSongTime is the only symbol the static archive offers a host:
# every other global it defines must be hidden, so it stays inside whatever
# program or shared library the archive is linked into.
set -eu
archive=$1
symbols=$(readelf -W --syms "$archive" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $6 == "DEFAULT" { print $8 }' |
    sort -u)
echo "visible: $symbols"
[ "$symbols" = "GetSongTime" ]
