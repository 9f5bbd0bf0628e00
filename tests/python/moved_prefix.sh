#!/usr/bin/env bash
# Installs a build into a temporary prefix, moves the prefix, and imports the
# installed Python module from there with no hint where the library is: it
# must load the library of its own install, and measure a sample with it.
# Usage: moved_prefix.sh CMAKE BUILD_DIR PYTHON_INSTALL_DIR PYTHON SAMPLE EXPECTED_MS
set -euo pipefail
cmake=$1 build=$2 pydir=$3 python=$4 sample=$5 expected=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
case $pydir in
    /*) echo "the Python install folder $pydir is absolute: nothing to move"; exit 77 ;;
esac
cd "$work"
env -u SONGTIME_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$work/moved/$pydir" PYTHONDONTWRITEBYTECODE=1 \
    "$python" - "$work/moved" "$sample" "$expected" <<'PY'
import os, sys
import songtime
prefix, sample, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
print("module:", songtime.__file__)
print("library:", songtime.LIBRARY_PATH)
assert songtime.__file__.startswith(prefix + os.sep), "not the installed module"
assert os.path.isabs(songtime.LIBRARY_PATH) and songtime.LIBRARY_PATH.startswith(prefix + os.sep), \
    "not the library of the moved install"
assert songtime.song_time(sample).ms == expected
# The beets plugin beside the package, in beets' namespace package (no __init__.py of ours).
plugins = os.path.join(os.path.dirname(os.path.dirname(songtime.__file__)), "beetsplug")
assert os.listdir(plugins) == ["songtime.py"], os.listdir(plugins)
PY
