"""songtime.py - the playing time of MPEG audio files, through the songtime library.

    >>> import songtime
    >>> songtime.song_time("samples/tones-48k.mp2")
    SongTime(ms=2520, ticks=226800)

The module loads the shared library with ctypes when it is imported, from the
first of these places that holds one:

1. the file named by the environment variable SONGTIME_LIBRARY;
2. this module's own folder (libsongtime.so.1, libsongtime.1.dylib, songtime.dll);
3. the system's library search (LD_LIBRARY_PATH, ld.so.cache, ...) by the
   library's versioned name, then by ctypes.util.find_library("songtime").

Calls release the GIL, so threads measure files in parallel.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import errno
import os
import sys
from typing import Iterator, NamedTuple, Union

__all__ = ["SongTime", "song_time", "LIBRARY_PATH"]

# The major version this module speaks to: the one part of the name that
# changes when the ABI does.
_ABI_VERSION = 1

StrOrBytesPath = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


class SongTime(NamedTuple):
    """How long a file plays: milliseconds, and ticks of 1/90,000 s."""

    ms: int
    ticks: int


def _library_names() -> list[str]:
    if sys.platform == "win32":
        return ["songtime.dll", "libsongtime.dll"]
    if sys.platform == "darwin":
        return [f"libsongtime.{_ABI_VERSION}.dylib", "libsongtime.dylib"]
    return [f"libsongtime.so.{_ABI_VERSION}"]


def _candidates() -> Iterator[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _library_names():
        beside = os.path.join(here, name)
        if os.path.isfile(beside):
            yield beside
    yield from _library_names()
    found = ctypes.util.find_library("songtime")  # slow: runs ldconfig or the compiler
    if found:
        yield found


def _load() -> tuple[ctypes.CDLL, str]:
    # use_errno: the library's errno after a failed open says why it failed.
    override = os.environ.get("SONGTIME_LIBRARY")
    if override:
        return ctypes.CDLL(override, use_errno=True), override
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate, use_errno=True), candidate
        except OSError:
            tried.append(candidate)
    raise OSError(
        "songtime: cannot load the library (tried " + ", ".join(tried) + "); "
        "install it or set SONGTIME_LIBRARY to its path")


_library, LIBRARY_PATH = _load()
_get_song_time = _library.GetSongTime
_get_song_time.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]
_get_song_time.restype = ctypes.c_int32


def _encode(path: StrOrBytesPath) -> bytes:
    raw = os.fspath(path)
    if isinstance(raw, str):
        # The library opens the name with the C runtime: bytes as the file
        # system stores them on POSIX, the ANSI code page on Windows (a name
        # it cannot spell fails here instead of opening a different file).
        raw = raw.encode("mbcs") if sys.platform == "win32" else os.fsencode(raw)
    if b"\0" in raw:
        # C would read the name only up to the NUL and open another file.
        raise ValueError("embedded null byte in path")
    return raw


# The errno the library gives for a path that opens but is not a regular
# file (a FIFO, a device, a pipe), or for a name it was not given.
_NOT_A_REGULAR_FILE = errno.EINVAL


def _open_error(number: int, path: StrOrBytesPath) -> OSError:
    if number == 0:
        number = errno.ENOENT  # a library that does not say why
    text = "Not a regular file" if number == _NOT_A_REGULAR_FILE else os.strerror(number)
    # OSError picks the subclass that the number names: FileNotFoundError,
    # PermissionError, IsADirectoryError, NotADirectoryError, ...
    return OSError(number, text, os.fspath(path))


def song_time(path: StrOrBytesPath) -> SongTime:
    """Return how long the MPEG audio file at `path` plays.

    A file that opens but holds no MPEG audio frame gives SongTime(0, 0).
    Only regular files are measured; the call returns at once for anything
    else. When the library cannot open the file it raises the OSError that
    the reason names, with errno, strerror and filename set:
    FileNotFoundError (ENOENT), PermissionError (EACCES), IsADirectoryError
    (EISDIR), NotADirectoryError (ENOTDIR), and a plain OSError for the rest,
    among them EINVAL ("Not a regular file": a FIFO, a device such as
    /dev/zero, a pipe) and ENXIO (a socket). ValueError for a name holding a
    NUL byte, TypeError for a non-path.
    """
    name = _encode(path)
    ms = ctypes.c_int32(-1)  # left as it is when the file cannot be opened
    ctypes.set_errno(0)
    ticks = _get_song_time(name, ctypes.byref(ms))
    if ms.value < 0:
        raise _open_error(ctypes.get_errno(), path)
    return SongTime(ms=ms.value, ticks=ticks)
