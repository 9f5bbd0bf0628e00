#!/bin/sh
# Fails unless GetSongTime is the only symbol the shared library defines for its hosts.
set -eu
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sort)
echo "exported: $symbols"
[ "$symbols" = "GetSongTime" ]
