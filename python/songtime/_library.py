"""How the package finds and loads the songtime library, and the C declarations it calls."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, Iterator, Optional

# The major version this package speaks to: the one part of the name that
# changes when the ABI does.
_ABI_VERSION = 1

# The library of the install that put this package in place, relative to the
# package's folder. The install rules write it on the next line; None in the
# source tree and in a wheel (which carries the library beside this file).
_INSTALLED_LIBRARY: Optional[str] = None


def _library_names() -> list[str]:
    if sys.platform == "win32":
        return ["songtime.dll", "libsongtime.dll"]
    if sys.platform == "darwin":
        return [f"libsongtime.{_ABI_VERSION}.dylib", "libsongtime.dylib"]
    return [f"libsongtime.so.{_ABI_VERSION}"]


def _candidates() -> Iterator[str]:
    if _INSTALLED_LIBRARY is not None:
        # realpath: a link to the package leads to the install it came from.
        installed = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), _INSTALLED_LIBRARY))
        if os.path.isfile(installed):
            yield installed
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _library_names():
        beside = os.path.join(here, name)
        if os.path.isfile(beside):
            yield beside
    yield from _library_names()
    import ctypes.util  # only here: it imports subprocess and friends
    found = ctypes.util.find_library("songtime")  # slow: runs ldconfig or the compiler
    if found:
        yield found


class LibraryNotFoundError(ImportError):
    """`import songtime` found no songtime library it could load (an ImportError, so the usual guard catches it)."""


def _load() -> tuple[ctypes.CDLL, str]:
    # use_errno: the library's errno after a failed open says why it failed.
    override = os.environ.get("SONGTIME_LIBRARY")
    if override:
        try:
            return ctypes.CDLL(override, use_errno=True), override
        except OSError as error:
            raise LibraryNotFoundError(
                f"songtime: cannot load the library that SONGTIME_LIBRARY names ({error}); "
                "set SONGTIME_LIBRARY to the path of libsongtime, or unset it to search the usual places",
                path=override) from None
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate, use_errno=True), candidate
        except OSError:
            tried.append(candidate)
    raise LibraryNotFoundError(
        "songtime: cannot find the songtime library (tried " + ", ".join(tried) + "); "
        "install it (Debian: apt-get install libsongtime1, or install the songtime wheel, which carries it), "
        "or set the environment variable SONGTIME_LIBRARY to the path of "
        + _library_names()[0])


def need(module: str, call: str) -> None:
    """Imports `module` for `call`, or raises a ModuleNotFoundError that says which call needs it and how to get it."""
    try:
        __import__(module)
    except ModuleNotFoundError as error:
        package = module.split(".")[0]
        raise ModuleNotFoundError(
            f"songtime.{call} needs {package}, which this Python ({sys.executable}) cannot import. "
            f"Install it: on Debian apt-get install python3-{package} (seen by /usr/bin/python3, "
            f"not by a virtual environment made without --system-site-packages); "
            f"in a virtual environment pip install {package}",
            name=error.name) from error


library, LIBRARY_PATH = _load()


class SongInfoStruct(ctypes.Structure):
    """The library's SongInfo, field for field (72 bytes, no padding)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("samples", ctypes.c_uint64),
        ("audioBytes", ctypes.c_uint64),
        ("firstFrameOffset", ctypes.c_uint64),
        ("ms", ctypes.c_uint32),
        ("sampleRate", ctypes.c_uint32),
        ("channels", ctypes.c_uint32),
        ("mpegVersion", ctypes.c_uint32),
        ("layer", ctypes.c_uint32),
        ("audioFrames", ctypes.c_uint32),
        ("encoderDelay", ctypes.c_uint32),
        ("encoderPadding", ctypes.c_uint32),
        ("bitrate", ctypes.c_uint32),
        ("bitrateMode", ctypes.c_uint32),
    ]


SONG_INFO_SIZE = ctypes.sizeof(SongInfoStruct)

# The library's results (SONGTIME_MEASURED ...).
MEASURED, NO_AUDIO, READ_ERROR, OPEN_FAILED, BAD_ARGUMENT = 0, 1, 2, -1, -2

_SongInfoPointer = ctypes.POINTER(SongInfoStruct)

get_song_time = library.GetSongTime
get_song_time.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]
get_song_time.restype = ctypes.c_int32

get_song_time_from_memory = library.GetSongTimeFromMemory
get_song_time_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int32)]
get_song_time_from_memory.restype = ctypes.c_int32

get_song_info = library.GetSongInfo
get_song_info.argtypes = [ctypes.c_char_p, _SongInfoPointer]
get_song_info.restype = ctypes.c_int32

get_song_info_from_memory = library.GetSongInfoFromMemory
get_song_info_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, _SongInfoPointer]
get_song_info_from_memory.restype = ctypes.c_int32

# The memory form once more, with the record given as an address (a row of
# an array), so a call costs no structure object.
get_song_info_from_memory_at = library["GetSongInfoFromMemory"]  # a function object of its own
get_song_info_from_memory_at.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
get_song_info_from_memory_at.restype = ctypes.c_int32

# Pointers as plain addresses: the batch's arrays come from numpy or ctypes.
get_song_info_batch = library.GetSongInfoBatch
get_song_info_batch.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                ctypes.c_void_p, ctypes.c_void_p]
get_song_info_batch.restype = ctypes.c_int32

if sys.platform == "win32":
    # UTF-16 names reach every file, also those the ANSI code page cannot spell.
    get_song_info_w = library.GetSongInfoW
    get_song_info_w.argtypes = [ctypes.c_wchar_p, _SongInfoPointer]
    get_song_info_w.restype = ctypes.c_int32

# The batch for UTF-16 names (Windows, libraries that have it): pointers to
# NUL-terminated wchar_t strings, the other arguments as GetSongInfoBatch's.
get_song_info_batch_w: Any = None
if sys.platform == "win32" and hasattr(library, "GetSongInfoBatchW"):
    get_song_info_batch_w = library.GetSongInfoBatchW
    get_song_info_batch_w.argtypes = get_song_info_batch.argtypes
    get_song_info_batch_w.restype = ctypes.c_int32
