#!/usr/bin/env bash
# The consumers of the installed library (about 1 minute): installs it into a
# temporary prefix, moves the prefix (the installed files must not depend on
# where they were put), then builds tests/consumer against it with
# find_package and with pkg-config, and once more with the source tree added
# as a subdirectory; for the shared and the static library. Then the Python
# module from the moved prefix. A stage of .ci/run (`.ci/run consumers`).
set -euo pipefail
# shellcheck source=.ci/run
. "$(dirname "$0")/../../.ci/run"

consumer_tests() {
    section "consumers: find_package, pkg-config, add_subdirectory"
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends pkg-config python3 python3-pytest python3-mypy
    local work shared kind version major rpath
    local -a pc_static
    work=$(mktemp -d)
    version=$(header_version)
    major=${version%%.*}
    for shared in ON OFF; do
        kind=$([ "$shared" = ON ] && echo shared || echo static)
        section "consumers of the $kind library"
        cmake -S . -B "$work/$kind/build" -DCMAKE_BUILD_TYPE=Release -DSONGTIME_BUILD_SHARED="$shared" \
            -DSONGTIME_BUILD_TESTS=OFF -DSONGTIME_BUILD_EXAMPLES=OFF -DSONGTIME_WERROR=ON \
            -DSONGTIME_PYTHON_INSTALL_DIR=lib/python3/dist-packages
        cmake --build "$work/$kind/build" -j "$jobs"
        cmake --install "$work/$kind/build" --prefix "$work/$kind/staged"
        mv "$work/$kind/staged" "$work/$kind/prefix"
        local prefix=$work/$kind/prefix
        [ -f "$prefix/include/songtime.h" ] || fail "no installed header"
        if [ "$shared" = ON ]; then
            [ -L "$prefix/lib/libsongtime.so" ] || fail "no libsongtime.so link"
            [ -L "$prefix/lib/libsongtime.so.$major" ] || fail "no libsongtime.so.$major link"
            output_matches "SONAME.*\[libsongtime\.so\.$major\]" readelf -d "$prefix/lib/libsongtime.so.$major" ||
                fail "libsongtime.so.$major has another soname"
        else
            [ -f "$prefix/lib/libsongtime.a" ] || fail "no libsongtime.a"
            if ls "$prefix"/lib/libsongtime.so* 2>/dev/null; then fail "a static build installed a shared library"; fi
        fi

        cmake -S tests/consumer -B "$work/$kind/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
            -DSONGTIME_REQUIRED_VERSION="$version"
        cmake --build "$work/$kind/find_package"
        check_consumer "find_package ($kind)" "$work/$kind/find_package/consumer"
        # SameMajorVersion: a host asking for the next major version must not get this one.
        if cmake -S tests/consumer -B "$work/$kind/next_major" -DCMAKE_PREFIX_PATH="$prefix" \
            -DSONGTIME_REQUIRED_VERSION="$((major + 1))" >/dev/null 2>&1; then
            fail "find_package(songtime $((major + 1))) accepted version $version"
        fi

        export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
        [ "$(pkg-config --modversion songtime)" = "$version" ] || fail "songtime.pc has another version"
        pc_static=()
        if [ "$shared" = OFF ]; then pc_static=(--static); fi
        rpath=$(pkg-config --variable=libdir songtime)
        # shellcheck disable=SC2046  # pkg-config's flags split into words on purpose
        cc -std=c99 -Wall -Wextra -Wpedantic -Werror tests/consumer/consumer.c -o "$work/$kind/pc_consumer" \
            $(pkg-config --cflags --libs "${pc_static[@]}" songtime) -Wl,-rpath,"$rpath"
        unset PKG_CONFIG_PATH
        check_consumer "pkg-config ($kind)" "$work/$kind/pc_consumer"

        cmake -S tests/consumer -B "$work/$kind/subdirectory" -DSONGTIME_SOURCE_DIR="$PWD" \
            -DSONGTIME_BUILD_SHARED="$shared"
        cmake --build "$work/$kind/subdirectory" -j "$jobs"
        check_consumer "add_subdirectory ($kind)" "$work/$kind/subdirectory/consumer"
    done

    section "Python module from the moved prefix"
    /usr/bin/python3 -m mypy --config-file python/pyproject.toml --cache-dir "$work/mypy" python/songtime
    /usr/bin/python3 -m mypy --config-file python/pyproject.toml --cache-dir "$work/mypy" \
        "$work/shared/prefix/lib/python3/dist-packages/songtime"
    # No SONGTIME_LIBRARY: the installed module loads the library of its own (moved) install.
    local loaded
    loaded=$(env -u SONGTIME_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$work/shared/prefix/lib/python3/dist-packages" \
        PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c 'import songtime; print(songtime.LIBRARY_PATH)')
    echo "loaded: $loaded"
    [ "$loaded" = "$work/shared/prefix/lib/libsongtime.so.$major" ] || fail "the moved module loaded $loaded"
    (env -u SONGTIME_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$work/shared/prefix/lib/python3/dist-packages" \
        PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python)
    rm -rf "$work"
}

ensure_packages
consumer_tests
section_end
