#!/usr/bin/env bash
# Windows DLL
# The 32-bit DLL cross-built with mingw-w64 for both calling conventions: its
# export and import tables, then the host test and print_durations under Wine.
# About 3 to 5 minutes, most of it the package install; each Wine run ~10 s.
# A stage of .ci/run (`.ci/run windows`).
set -euo pipefail
# shellcheck source=.ci/run
. "$(dirname "$0")/../../.ci/run"

windows_tests() {
    section "Windows DLL (mingw-w64 i686), cdecl and stdcall, under Wine"
    dpkg --add-architecture i386
    apt-get update -q
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends mingw-w64 wine wine32
    local convention stdcall
    for convention in cdecl stdcall; do
        if [ "$convention" = stdcall ]; then stdcall=ON; else stdcall=OFF; fi
        cmake -S . -B "build-win32-$convention" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
            -DCMAKE_BUILD_TYPE=Release -DSONGTIME_WERROR=ON -DSONGTIME_STDCALL="$stdcall"
        cmake --build "build-win32-$convention" -j "$jobs"
        ctest --test-dir "build-win32-$convention" --output-on-failure
    done
}

ensure_packages
windows_tests
section_end
