"""songtime.py - the playing time of MPEG audio files, through the songtime library.

    >>> import songtime
    >>> songtime.song_time("samples/tones-48k.mp2")
    SongTime(ms=2520, ticks=226800)

The module loads the shared library with ctypes when it is imported, from the
first of these places that holds one:

1. the file named by the environment variable SONGTIME_LIBRARY;
2. when the module was installed with the library (cmake --install, a
   package), the library of that same install, found by a path relative to
   the module that the install wrote into it, so the pair can be moved;
3. this module's own folder (libsongtime.so.1, libsongtime.1.dylib, songtime.dll);
4. the system's library search (LD_LIBRARY_PATH, ld.so.cache, ...) by the
   library's versioned name, then by ctypes.util.find_library("songtime").

Calls release the GIL, so threads measure files in parallel.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import dataclasses
import enum
import errno
import os
import sys
import typing
from typing import Iterator, NamedTuple, Optional, Union

__all__ = ["SongTime", "song_time", "SongInfo", "SongFlag", "BitrateMode", "ReadError", "song_info",
           "song_info_from_bytes", "FindingKind", "Finding", "SongCheck", "check", "check_bytes", "LIBRARY_PATH"]

# The major version this module speaks to: the one part of the name that
# changes when the ABI does.
_ABI_VERSION = 1

# The library of the install that put this module in place, relative to the
# module's folder. The install rules write it on the next line; None in the
# source tree.
_INSTALLED_LIBRARY: Optional[str] = None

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
    if _INSTALLED_LIBRARY is not None:
        # realpath: a link to the module leads to the install it came from.
        installed = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), _INSTALLED_LIBRARY))
        if os.path.isfile(installed):
            yield installed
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


class _SongInfoStruct(ctypes.Structure):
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


# The library's results (SONGTIME_MEASURED ...).
_MEASURED, _NO_AUDIO, _READ_ERROR, _OPEN_FAILED, _BAD_ARGUMENT = 0, 1, 2, -1, -2

_SongInfoPointer = ctypes.POINTER(_SongInfoStruct)
_get_song_info = _library.GetSongInfo
_get_song_info.argtypes = [ctypes.c_char_p, _SongInfoPointer]
_get_song_info.restype = ctypes.c_int32
_get_song_info_from_memory = _library.GetSongInfoFromMemory
_get_song_info_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, _SongInfoPointer]
_get_song_info_from_memory.restype = ctypes.c_int32
if sys.platform == "win32":
    # UTF-16 names reach every file, also those the ANSI code page cannot spell.
    _get_song_info_w = _library.GetSongInfoW
    _get_song_info_w.argtypes = [ctypes.c_wchar_p, _SongInfoPointer]
    _get_song_info_w.restype = ctypes.c_int32


class SongFlag(enum.IntFlag):
    """What the exact measure found in the file (SONGTIME_FLAG_* in the C header)."""

    NONE = 0
    XING = 0x0001            # first frame is a Xing info frame (VBR)
    INFO = 0x0002            # first frame is an "Info" info frame (CBR)
    VBRI = 0x0004            # first frame is a VBRI info frame
    LAME = 0x0008            # the info frame has a LAME-style extension (delay, padding)
    ID3V2 = 0x0010           # one or more ID3v2 tags before the audio
    ID3V1 = 0x0020           # an ID3v1 tag at the end
    APE = 0x0040             # an APEv1 or APEv2 tag at the end
    LYRICS3 = 0x0080         # a Lyrics3 tag at the end
    ID3V2_TRAILING = 0x0100  # an ID3v2 tag appended at the end
    FREE_FORMAT = 0x0200     # free-format frames were measured
    FORMAT_CHANGE = 0x0400   # the sample rate, version or layer changes mid-stream
    CUT_FRAME = 0x0800       # a last frame cut off by the end was dropped
    JUNK = 0x1000            # bytes that are no frame were passed over between frames
    READ_ERROR = 0x2000      # a read failed part-way; the fields cover what came before


class BitrateMode(enum.IntEnum):
    """SongInfo.bitrate_mode: NONE without audio."""

    NONE = 0
    CBR = 1
    VBR = 2


@dataclasses.dataclass(frozen=True)
class SongInfo:
    """The exact playing time and the stream's facts, as GetSongInfo reports them."""

    samples: int             # PCM samples per channel a gapless decoder outputs
    ms: int                  # playing time in milliseconds, truncated
    sample_rate: int         # Hz, of the first audio frame (0 without audio)
    channels: int            # 1 or 2, of the first audio frame
    mpeg_version: int        # 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5
    layer: int               # 1, 2 or 3
    audio_frames: int        # frames counted as audio
    audio_bytes: int         # bytes of the audio frames (the info frame not counted)
    first_frame_offset: int  # file offset of the first audio frame
    encoder_delay: int       # samples removed at the start
    encoder_padding: int     # samples of padding recorded for the end
    bitrate: int             # average bitrate of the audio frames, bit/s
    bitrate_mode: BitrateMode
    flags: SongFlag


class ReadError(OSError):
    """A read failed part-way through the file; `partial` holds what was measured before it."""

    partial: SongInfo

    def __init__(self, number: int, text: str, filename: str | bytes, partial: SongInfo) -> None:
        super().__init__(number, text, filename)
        self.partial = partial


def _song_info(raw: _SongInfoStruct) -> SongInfo:
    return SongInfo(
        samples=raw.samples, ms=raw.ms, sample_rate=raw.sampleRate, channels=raw.channels,
        mpeg_version=raw.mpegVersion, layer=raw.layer, audio_frames=raw.audioFrames,
        audio_bytes=raw.audioBytes, first_frame_offset=raw.firstFrameOffset,
        encoder_delay=raw.encoderDelay, encoder_padding=raw.encoderPadding, bitrate=raw.bitrate,
        bitrate_mode=BitrateMode(raw.bitrateMode), flags=SongFlag(raw.flags))


def _new_struct() -> _SongInfoStruct:
    raw = _SongInfoStruct()
    raw.size = ctypes.sizeof(_SongInfoStruct)
    return raw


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


def song_info(path: StrOrBytesPath) -> SongInfo:
    """Return the exact playing time of the MPEG audio file at `path`, with the stream's facts.

    A file that opens but holds no MPEG audio frame gives a SongInfo of
    zeros (its tag flags still set). Raises as song_time does when the file
    cannot be opened (the OSError that errno names, filename set), ReadError
    (an OSError, errno EIO unless the system said otherwise) when a read
    fails part-way, ValueError for a name holding a NUL byte, TypeError for
    a non-path.
    """
    raw = _new_struct()
    name: str | bytes
    ctypes.set_errno(0)
    if sys.platform == "win32" and isinstance(os.fspath(path), str):
        name = os.fspath(path)
        if "\0" in name:
            raise ValueError("embedded null byte in path")
        result = _get_song_info_w(name, ctypes.byref(raw))
    else:
        name = _encode(path)
        result = _get_song_info(name, ctypes.byref(raw))
    number = ctypes.get_errno()
    if result == _OPEN_FAILED:
        raise _open_error(number, path)
    if result == _READ_ERROR:
        number = number or errno.EIO
        raise ReadError(number, os.strerror(number), os.fspath(path), _song_info(raw))
    if result not in (_MEASURED, _NO_AUDIO):
        raise RuntimeError(f"songtime: GetSongInfo returned {result}")
    return _song_info(raw)


def song_info_from_bytes(data: Union[bytes, bytearray, memoryview]) -> SongInfo:
    """Return what song_info returns for a file holding exactly `data`.

    The bytes are read in place (a bytearray or memoryview is copied once);
    the GIL is released while they are measured. TypeError for anything
    that is not bytes-like.
    """
    if not isinstance(data, bytes):
        if not isinstance(data, (bytearray, memoryview)):
            raise TypeError(f"song_info_from_bytes() needs bytes, bytearray or memoryview, not {type(data).__name__}")
        data = bytes(data)
    raw = _new_struct()
    result = _get_song_info_from_memory(data, len(data), ctypes.byref(raw))
    if result not in (_MEASURED, _NO_AUDIO):
        raise RuntimeError(f"songtime: GetSongInfoFromMemory returned {result}")
    return _song_info(raw)


# ---- The integrity check: CheckSong, CheckSongFromMemory (CheckSongW on Windows) ----


class FindingKind(enum.IntEnum):
    """SongFinding.kind (SONGTIME_FINDING_* in the C header); `label` is the name songtime --check prints."""

    # Damage
    JUNK_BEFORE_AUDIO = 1
    JUNK_BETWEEN_FRAMES = 2
    JUNK_AFTER_AUDIO = 3
    ZEROS_BEFORE_AUDIO = 4
    ZEROS_BETWEEN_FRAMES = 5
    ZEROS_AFTER_AUDIO = 6
    LOST_SYNC = 7
    CUT_FRAME = 8
    FRAME_CRC = 9
    TAG_CRC = 10
    MUSIC_CRC = 11
    FRAME_COUNT = 12
    BYTE_COUNT = 13
    ID3V2_IN_STREAM = 14
    ID3V1_IN_STREAM = 15
    APE_IN_STREAM = 16
    APE_BEFORE_AUDIO = 17
    ID3V2_PAST_END = 18
    FORMAT_CHANGE = 19
    CHANNEL_MODE_CHANGE = 20
    INFO_FRAME_IN_STREAM = 21
    READ_ERROR = 22
    # Information, no damage
    ID3V2_TAG = 24
    ID3V1_TAG = 25
    APE_TAG = 26
    LYRICS3_TAG = 27
    ID3V2_TAG_AT_END = 28
    INFO_FRAME = 29
    FREE_FORMAT = 30
    VARIABLE_BITRATE = 31

    @property
    def label(self) -> str:
        return self.name.lower().replace("_", "-")

    @property
    def is_damage(self) -> bool:
        return self.value <= _LAST_DAMAGE


_LAST_DAMAGE = 23


@dataclasses.dataclass(frozen=True)
class Finding:
    """One finding: what, where it starts in the file, how long, in which frame."""

    kind: FindingKind
    offset: int    # file offset where it starts
    bytes: int     # its length in the file
    frame: int     # frames before it (the info frame included)
    damage: bool   # False for information (tags, the info frame, free format, VBR)
    recorded: int  # what the file records, for CRCs and counts (a cut frame: its whole length); else 0
    found: int     # what the bytes give; else 0


@dataclasses.dataclass(frozen=True)
class SongCheck:
    """What check() found: every finding in order, and the exact measure of the same walk."""

    findings: tuple[Finding, ...]
    info: SongInfo

    @property
    def damage(self) -> tuple[Finding, ...]:
        return tuple(finding for finding in self.findings if finding.damage)

    @property
    def damaged(self) -> bool:
        return any(finding.damage for finding in self.findings)


class _SongFindingStruct(ctypes.Structure):
    """The library's SongFinding (40 bytes, no padding)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kind", ctypes.c_uint32),
        ("offset", ctypes.c_uint64),
        ("bytes", ctypes.c_uint64),
        ("frame", ctypes.c_uint32),
        ("damage", ctypes.c_uint32),
        ("expected", ctypes.c_uint32),
        ("found", ctypes.c_uint32),
    ]


class _SongCheckStruct(ctypes.Structure):
    """The library's SongCheck (20 bytes)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("options", ctypes.c_uint32),
        ("damage", ctypes.c_uint32),
        ("information", ctypes.c_uint32),
        ("kinds", ctypes.c_uint32),
    ]


_CHECK_NO_MUSIC_CRC = 0x0001
_FindingCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_SongFindingStruct))
_check_song = _library.CheckSong
_check_song.argtypes = [ctypes.c_char_p, ctypes.POINTER(_SongCheckStruct), _SongInfoPointer, _FindingCallback,
                        ctypes.c_void_p]
_check_song.restype = ctypes.c_int32
_check_song_from_memory = _library.CheckSongFromMemory
_check_song_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(_SongCheckStruct),
                                    _SongInfoPointer, _FindingCallback, ctypes.c_void_p]
_check_song_from_memory.restype = ctypes.c_int32
if sys.platform == "win32":
    _check_song_w = _library.CheckSongW
    _check_song_w.argtypes = [ctypes.c_wchar_p, ctypes.POINTER(_SongCheckStruct), _SongInfoPointer,
                              _FindingCallback, ctypes.c_void_p]
    _check_song_w.restype = ctypes.c_int32


def _finding(raw: _SongFindingStruct) -> Finding:
    return Finding(kind=FindingKind(raw.kind), offset=raw.offset, bytes=raw.bytes, frame=raw.frame,
                   damage=bool(raw.damage), recorded=raw.expected, found=raw.found)


def _check_structs(music_crc: bool) -> tuple[_SongCheckStruct, _SongInfoStruct, list[Finding], typing.Any]:
    counts = _SongCheckStruct()
    counts.size = ctypes.sizeof(_SongCheckStruct)
    counts.options = 0 if music_crc else _CHECK_NO_MUSIC_CRC
    findings: list[Finding] = []

    def collect(_context: Optional[int], finding: typing.Any) -> None:
        findings.append(_finding(finding.contents))

    return counts, _new_struct(), findings, _FindingCallback(collect)


def check(path: StrOrBytesPath, music_crc: bool = True) -> SongCheck:
    """Check the MPEG audio file at `path` for damage; return every finding and the exact measure.

    `music_crc=False` leaves out the LAME music CRC, the one check that
    reads every audio byte. A read error part-way is a READ_ERROR finding
    (damage), not an exception. Raises as song_info does when the file
    cannot be opened, ValueError for a name holding a NUL byte, TypeError
    for a non-path.
    """
    counts, raw, findings, callback = _check_structs(music_crc)
    ctypes.set_errno(0)
    if sys.platform == "win32" and isinstance(os.fspath(path), str):
        wide = os.fspath(path)
        if "\0" in wide:
            raise ValueError("embedded null byte in path")
        result = _check_song_w(wide, ctypes.byref(counts), ctypes.byref(raw), callback, None)
    else:
        result = _check_song(_encode(path), ctypes.byref(counts), ctypes.byref(raw), callback, None)
    number = ctypes.get_errno()
    if result == _OPEN_FAILED:
        raise _open_error(number, path)
    if result not in (_MEASURED, _NO_AUDIO, _READ_ERROR):
        raise RuntimeError(f"songtime: CheckSong returned {result}")
    return SongCheck(findings=tuple(findings), info=_song_info(raw))


def check_bytes(data: Union[bytes, bytearray, memoryview], music_crc: bool = True) -> SongCheck:
    """Return what check() returns for a file holding exactly `data`. TypeError for anything not bytes-like."""
    if not isinstance(data, bytes):
        if not isinstance(data, (bytearray, memoryview)):
            raise TypeError(f"check_bytes() needs bytes, bytearray or memoryview, not {type(data).__name__}")
        data = bytes(data)
    counts, raw, findings, callback = _check_structs(music_crc)
    result = _check_song_from_memory(data, len(data), ctypes.byref(counts), ctypes.byref(raw), callback, None)
    if result not in (_MEASURED, _NO_AUDIO):
        raise RuntimeError(f"songtime: CheckSongFromMemory returned {result}")
    return SongCheck(findings=tuple(findings), info=_song_info(raw))
