#!/bin/sh
# Fails unless the shared library defines exactly the functions of the public header for its hosts.
set -eu
lib=$1
export LC_ALL=C
symbols=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sort | tr '\n' ' ')
echo "exported: $symbols"
[ "$symbols" = "CheckSong CheckSongBatch CheckSongFromMemory GetSongInfo GetSongInfoBatch GetSongInfoFromMemory GetSongTime GetSongTimeFromMemory RepairSong RepairSongFromMemory RepairSongToFile " ]
