#!/usr/bin/env bash
# JavaScript: the npm package (js/) and the page (web/)
# The module built from src/ by Debian's emscripten, the package's tests with
# the pinned dev dependencies (npm ci), the browser test in Debian's headless
# chromium (the page too, against the native command of the README's build),
# the benchmark in its smoke mode, and the packed tarball installed offline
# into a fresh project and used from ESM and CommonJS. About a minute, most of
# it the first emcc run building emscripten's C runtime.
# A stage of .ci/run (`.ci/run js`).
set -euo pipefail
# shellcheck source=.ci/run
. "$(dirname "$0")/../../.ci/run"

js_tests() {
    section "JavaScript package and page"
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends emscripten nodejs chromium
    # Debian's nodejs comes without npm; a nodejs that bundles it conflicts with Debian's npm.
    command -v npm >/dev/null || apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends npm
    ensure_build
    (
        cd js
        npm ci --no-audit --no-fund
        node build.mjs
        node ../web/build.mjs
        SONGTIME_ARTIFACTS="$PWD/../build-js" node --test test/*.test.mjs
        SONGTIME_ARTIFACTS="$PWD/../build-js" node bench/bench.mjs --smoke
        sh test/pack_install.sh
    )
    [ -s build-js/page.png ] || fail "the browser test kept no screenshot"
    echo "screenshot of the page: build-js/page.png"
}

ensure_packages
js_tests
section_end
