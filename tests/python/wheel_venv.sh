#!/usr/bin/env bash
# Builds the wheel, installs it into a fresh virtual environment with pip and no
# package index, and uses it from outside the source tree: first with nothing but
# the standard library, then (a second environment that sees the system's numpy,
# pandas, fsspec and dask) with the whole Python test suite.
# Usage: wheel_venv.sh PYTHON SOURCE_DIR [LIBRARY]
#   LIBRARY: a built libsongtime.so.1 to put in the wheel; without it the wheel
#   builds the library itself with CMake.
# Exits 77 (skipped) when the interpreter lacks build, setuptools, wheel or venv.
set -euo pipefail
python=$1 source=$2 library=${3:-}
max_wheel_bytes=204800
"$python" -c 'import build, setuptools, wheel, venv, ensurepip' 2>/dev/null ||
    { echo "$python lacks build, setuptools, wheel or venv (python3-build python3-venv): not run"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy to build in: the build writes its folders beside pyproject.toml.
mkdir "$work/tree"
if [ -n "$library" ]; then
    cp -r "$source/python" "$source/include" "$work/tree/"
    export SONGTIME_WHEEL_LIBRARY=$library
else
    tar -C "$source" --exclude='./build*' --exclude='./python/build' --exclude='./python/dist' --exclude=./.git \
        -cf - . | tar -C "$work/tree" -xf -
fi
rm -rf "$work/tree/python/build" "$work/tree/python/dist" "$work/tree/python/"*.egg-info
(cd "$work/tree/python" && "$python" -m build --wheel --no-isolation --outdir "$work/dist" >"$work/build.log" 2>&1) ||
    { cat "$work/build.log"; exit 1; }
wheels=("$work"/dist/songtime-*-py3-none-*.whl)
[ "${#wheels[@]}" -eq 1 ] && [ -f "${wheels[0]}" ] || { echo "FAILED: no py3-none wheel in $work/dist"; exit 1; }
wheel=${wheels[0]}
size=$(stat -c %s "$wheel")
echo "wheel: $(basename "$wheel"), $size bytes"
"$python" -m zipfile -l "$wheel" | tee "$work/contents"
# The beets plugin goes with the package, into beets' namespace package (no __init__.py of ours).
grep -q '^beetsplug/songtime\.py ' "$work/contents" || { echo "FAILED: no beetsplug/songtime.py in the wheel"; exit 1; }
! grep -q '^beetsplug/__init__\.py ' "$work/contents" || { echo "FAILED: the wheel holds beetsplug/__init__.py"; exit 1; }
[ "$size" -le "$max_wheel_bytes" ] || { echo "FAILED: the wheel is over $max_wheel_bytes bytes"; exit 1; }

cd "$work"
unset SONGTIME_LIBRARY PYTHONPATH LD_LIBRARY_PATH
export PYTHONDONTWRITEBYTECODE=1
"$python" -m venv "$work/bare"
"$work/bare/bin/pip" install -q --no-index "$wheel"
"$work/bare/bin/python" - "$source/samples/tones-48k.mp2" "$work/bare" <<'PY'
import importlib.metadata, os, sys
import songtime
sample, prefix = sys.argv[1], sys.argv[2]
print("module:", songtime.__file__, "library:", songtime.LIBRARY_PATH, "version:", songtime.__version__)
assert songtime.__file__.startswith(prefix + os.sep) and songtime.LIBRARY_PATH.startswith(prefix + os.sep)
assert songtime.__version__ == importlib.metadata.version("songtime")
assert songtime.song_time(sample) == (2520, 226800) and songtime.song_info(sample).samples == 120960
assert os.path.isfile(os.path.join(os.path.dirname(songtime.__file__), "py.typed"))
try:
    import numpy  # noqa: F401
except ImportError:
    try:
        songtime.song_infos([sample])
    except ImportError:
        pass
    else:
        raise AssertionError("song_infos ran without numpy")
PY

"$python" -m venv --system-site-packages "$work/full"
"$work/full/bin/pip" install -q --no-index "$wheel"
"$work/full/bin/python" -c 'import songtime, sys; assert songtime.__file__.startswith(sys.prefix), songtime.__file__'
"$work/full/bin/python" -m pytest -q -p no:cacheprovider "$source/tests/python"
