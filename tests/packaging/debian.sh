#!/usr/bin/env bash
# The Debian packages (about 1 minute): builds the four packages debian/ makes
# with dpkg-buildpackage from a clean copy of the tree, checks them with
# lintian, installs them together with apt-get, uses them as hosts do (C through
# pkg-config and find_package, Python, the shell), then removes and purges them
# and checks that nothing is left behind. A stage of .ci/run (`.ci/run debian`).
set -euo pipefail
# shellcheck source=.ci/run
. "$(dirname "$0")/../../.ci/run"

# The four Debian packages debian/ builds.
debian_packages=(libsongtime1 libsongtime-dev songtime python3-songtime)

# dpkg's state of a package: installed, config-files, not-installed (or empty when unknown).
package_state() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true
}

# Builds the Debian packages with dpkg-buildpackage from a clean copy of the
# tree, checks them with lintian, installs the four together with apt-get, uses
# them as hosts do (C through pkg-config and find_package, Python, the shell),
# then removes and purges them and checks that nothing is left behind.
package_tests() {
    section "Debian packages"
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        build-essential dpkg-dev debhelper dh-python lintian file pkg-config man-db
    apt-get -o DPkg::Lock::Timeout=600 build-dep -y -q "$PWD"
    local package state work src=$PWD version triplet
    for package in "${debian_packages[@]}"; do
        state=$(package_state "$package")
        case $state in installed | config-files) fail "$package is on the system already ($state)" ;; esac
    done
    version=$(header_version)
    [ "$(dpkg-parsechangelog -S Version)" = "$version" ] ||
        fail "debian/changelog is at $(dpkg-parsechangelog -S Version), the header at $version"
    triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

    # A clean copy: dpkg-buildpackage writes into the tree and puts the packages beside it.
    work=$(mktemp -d)
    mkdir "$work/songtime"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z | tar --null -T - -cf - | tar -C "$work/songtime" -xf -
    else
        tar --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . | tar -C "$work/songtime" -xf -
    fi
    (cd "$work/songtime" && dpkg-source -b . && dpkg-buildpackage -us -uc -b -j"$jobs")
    local debs=() lint
    for package in "${debian_packages[@]}"; do
        debs+=("$work/${package}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb")
    done
    for deb in "${debs[@]}"; do
        dpkg-deb --info "$deb"
        dpkg-deb --contents "$deb"
    done
    section "lintian"
    lint=$(lintian --fail-on error,warning --show-overrides --pedantic "$work"/songtime_"$version"_*.changes \
        "$work/songtime_$version.dsc" 2>&1) || { echo "$lint"; fail "lintian reports errors or warnings"; }
    echo "$lint"

    section "installed packages"
    apt-get -o DPkg::Lock::Timeout=600 install -y -q "${debs[@]}"
    for package in "${debian_packages[@]}"; do
        [ "$(package_state "$package")" = installed ] || fail "$package did not install"
        dpkg-query -L "$package" >>"$work/files"
    done
    local cache out
    cache=$(ldconfig -p)
    [[ $cache == *"libsongtime.so.1 "* ]] || fail "libsongtime.so.1 is not in the loader's cache"

    # C hosts, with no search path given: the packages put everything where the tools look.
    # shellcheck disable=SC2046  # pkg-config's flags split into words on purpose
    cc -std=c99 -Wall -Wextra -Werror tests/consumer/consumer.c -o "$work/pc_consumer" $(pkg-config --cflags --libs songtime)
    check_consumer "installed packages, pkg-config" "$work/pc_consumer"
    cmake -S tests/consumer -B "$work/find_package" -DSONGTIME_REQUIRED_VERSION="$version"
    cmake --build "$work/find_package"
    check_consumer "installed packages, find_package" "$work/find_package/consumer"
    # The example host libsongtime-dev ships, built the way its users would build it.
    local example=/usr/share/doc/libsongtime-dev/examples/print_durations.c
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror "$example" -o "$work/print_durations" $(pkg-config --cflags --libs songtime)
    out=$("$work/print_durations" samples/tones-48k.mp2)
    [ "$out" = "0:02.520	2520 ms	226800 ticks	samples/tones-48k.mp2" ] || fail "print_durations printed: $out"
    echo "installed example host: $out"

    # Python: no SONGTIME_LIBRARY, no PYTHONPATH; the module loads libsongtime1's library by
    # its own relative path. Run as root, so the bytecode py3compile wrote must go on purge.
    local loaded
    loaded=$(cd "$work" && env -u SONGTIME_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH /usr/bin/python3 -c \
        'import songtime; print(songtime.__file__); print(songtime.LIBRARY_PATH)')
    echo "$loaded"
    [ "$loaded" = "/usr/lib/python3/dist-packages/songtime/__init__.py
/usr/lib/$triplet/libsongtime.so.1" ] || fail "the packaged module or library is not the one loaded"
    ls /usr/lib/python3/dist-packages/songtime/__pycache__/__init__.*.pyc || fail "no bytecode was compiled on install"
    (cd "$work" && env -u SONGTIME_LIBRARY -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 -m pytest -q -p no:cacheprovider "$src/tests/python")

    # The shell: the command on the PATH, without an RPATH, and its manual page.
    [ "$(command -v songtime)" = /usr/bin/songtime ] || fail "songtime is not /usr/bin/songtime"
    [ "$(songtime --version)" = "songtime $version" ] || fail "songtime --version"
    out=$(songtime --no-header samples/tones-48k.mp2)
    [ "$out" = "samples/tones-48k.mp2	226800	2520	ok" ] || fail "songtime printed: $out"
    out=$(readelf -d /usr/bin/songtime)
    [[ $out != *RPATH* && $out != *RUNPATH* ]] || fail "/usr/bin/songtime carries a library search path"
    out=$(dpkg-deb --contents "$work/songtime_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb")
    [[ $out == *" ./usr/share/man/man1/songtime.1.gz"* ]] || fail "the songtime package holds no manual page"
    if [ -f /usr/share/man/man1/songtime.1.gz ]; then
        [ "$(man -w songtime)" = /usr/share/man/man1/songtime.1.gz ] || fail "man cannot find songtime(1)"
        out=$(man -P cat songtime 2>&1)
        [[ $out == *"print the playing time of MPEG audio files"* ]] || fail "songtime(1) does not render: $out"
    else
        echo "note: dpkg is set to leave manual pages out (path-exclude), so man is not tried"
    fi

    section "removal"
    apt-get -o DPkg::Lock::Timeout=600 remove -y -q "${debian_packages[@]}"
    # What dpkg still knows after the removal (configuration files) goes with purge; apt-get cannot
    # purge packages that are gone entirely, since they came from files and not from an archive.
    local known=()
    for package in "${debian_packages[@]}"; do
        [ -z "$(package_state "$package")" ] || [ "$(package_state "$package")" = not-installed ] || known+=("$package")
    done
    if [ "${#known[@]}" -gt 0 ]; then
        apt-get -o DPkg::Lock::Timeout=600 purge -y -q "${known[@]}"
    else
        echo "nothing to purge: removal left no configuration files"
    fi
    for package in "${debian_packages[@]}"; do
        state=$(package_state "$package")
        case $state in installed | config-files) fail "$package is still there ($state)" ;; esac
    done
    local left
    left=$(while read -r path; do [ -f "$path" ] || [ -L "$path" ] && echo "$path"; done <"$work/files"; \
           find /usr /etc -name '*songtime*' 2>/dev/null)
    [ -z "$left" ] || fail "left behind after purge: $left"
    cache=$(ldconfig -p)
    [[ $cache != *libsongtime* ]] || fail "libsongtime is still in the loader's cache"
    echo "packages built, checked, installed, used and purged cleanly"
    rm -rf "$work"
}

ensure_packages
package_tests
section_end
