#!/bin/sh
# Compiles the layout test (SongInfo, SongCheck, SongFinding) and the library's
# own layout assertions as 32-bit x86 code (-m32, from g++-multilib) and runs
# the test.
# usage: check_layout_32bit.sh C_COMPILER CXX_COMPILER SOURCE_DIR WORK_DIR
set -eu
cc=$1 cxx=$2 src=$3 work=$4
mkdir -p "$work"
"$cc" -m32 -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$src/include" \
    "$src/tests/song_info_layout_test.c" -o "$work/song_info_layout_32"
"$cxx" -m32 -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$src/include" -I"$src/src" \
    "$src/src/get_song_info.cpp" "$src/src/check_song.cpp" "$src/src/repair_song.cpp"
"$work/song_info_layout_32"
