#!/usr/bin/env bash
# Python package: the wheel in a fresh virtual environment (about 1 minute)
# The wheel built as a user builds it (the library with CMake inside the build),
# installed with pip from the file alone into a fresh virtual environment and
# imported from outside the tree; then the Python tests, the Dask LocalCluster
# and HTTP ones among them, against the installed wheel; then the Python
# benchmark in its smoke mode on the README test command's Release build.
# A stage of .ci/run (`.ci/run python-wheel`).
set -euo pipefail
# shellcheck source=.ci/run
. "$(dirname "$0")/../../.ci/run"

python_wheel() {
    section "Python wheel in a fresh virtual environment"
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends python3-build python3-setuptools \
        python3-wheel python3-venv python3-pytest python3-numpy python3-pandas python3-dask python3-distributed \
        python3-fsspec python3-aiohttp python3-requests
    local status=0
    tests/python/wheel_venv.sh /usr/bin/python3 "$PWD" || status=$?
    [ "$status" -eq 0 ] || fail "the wheel in a fresh virtual environment (status $status)"
    section "Python benchmark (smoke)"
    ensure_build
    SONGTIME_LIBRARY=$PWD/build/libsongtime.so.1 PYTHONPATH=$PWD/python \
        /usr/bin/python3 bench/python_bench.py --smoke --cli build/programs/songtime/songtime
}

ensure_packages
python_wheel
section_end
