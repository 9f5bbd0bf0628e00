"""Builds the songtime wheel: the package, and the library built with CMake from the one source tree.

The version is the library's (include/songtime.h). SONGTIME_WHEEL_LIBRARY
names an already built libsongtime.so.1 to put in the wheel instead of
building one. The wheel holds no Python extension, so one wheel serves
every CPython 3: it is tagged py3-none-<platform>.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_TREE = os.path.dirname(HERE)
LIBRARY_NAME = "libsongtime.so.1"


def library_version() -> str:
    with open(os.path.join(SOURCE_TREE, "include", "songtime.h"), encoding="utf-8") as header:
        text = header.read()
    version = re.search(r'^#define SONGTIME_VERSION_STRING "([^"]+)"$', text, re.MULTILINE)
    if version is None:
        raise SystemExit("include/songtime.h has no SONGTIME_VERSION_STRING")
    with open(os.path.join(HERE, "songtime", "__init__.py"), encoding="utf-8") as module:
        stated = re.search(r'^__version__ = "([^"]+)"$', module.read(), re.MULTILINE)
    if stated is None or stated.group(1) != version.group(1):
        raise SystemExit(f"songtime/__init__.py says __version__ {stated and stated.group(1)}, "
                         f"the library is {version.group(1)}")
    return version.group(1)


def build_library(build_temp: str) -> str:
    """Builds the shared library alone (no tests, command or examples), stripped; returns its path."""
    build_dir = os.path.join(build_temp, "songtime-library")
    subprocess.run(["cmake", "-S", SOURCE_TREE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DSONGTIME_BUILD_TESTS=OFF", "-DSONGTIME_BUILD_EXAMPLES=OFF", "-DSONGTIME_BUILD_BENCH=OFF",
                    "-DSONGTIME_BUILD_PROGRAMS=OFF", "-DSONGTIME_INSTALL=OFF"], check=True)
    subprocess.run(["cmake", "--build", build_dir, "--target", "songtime", "-j", str(os.cpu_count() or 1)],
                   check=True)
    return os.path.join(build_dir, LIBRARY_NAME)


class BuildPy(build_py):
    """Puts libsongtime.so.1 into the package, where the loader looks beside itself."""

    def run(self) -> None:
        super().run()
        library = os.environ.get("SONGTIME_WHEEL_LIBRARY") or build_library(self.get_finalized_command("build").build_temp)
        target = os.path.join(self.build_lib, "songtime", LIBRARY_NAME)
        shutil.copyfile(os.path.realpath(library), target)
        if shutil.which("strip"):
            subprocess.run(["strip", "--strip-unneeded", target], check=True)


class PlatformDistribution(Distribution):
    """Counts as platform-specific, so the package goes to platlib, beside its library."""

    def has_ext_modules(self) -> bool:
        return True


class BdistWheel(bdist_wheel):
    """A platform wheel (it carries a native library) for any CPython 3 (it has no extension module)."""

    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self) -> tuple[str, str, str]:
        return "py3", "none", sysconfig.get_platform().replace("-", "_").replace(".", "_")


if not sys.platform.startswith("linux"):
    raise SystemExit("the songtime wheel is built on Linux (Windows hosts use songtime.dll: docs/windows.md)")

setup(version=library_version(), distclass=PlatformDistribution,
      cmdclass={"build_py": BuildPy, "bdist_wheel": BdistWheel})
