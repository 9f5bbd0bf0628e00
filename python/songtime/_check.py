"""The integrity check: CheckSong, CheckSongFromMemory (CheckSongW on Windows), its findings one callback each.

checks() runs it for many paths on a pool of threads.
"""

from __future__ import annotations

import ctypes
import dataclasses
import enum
import errno as errno_names
import os
import sys
import threading
import typing
from typing import Iterable, Optional, Union

from . import SongInfo, StrOrBytesPath, _as_bytes, _encode, _new_struct, _open_error, _song_info
from . import _batch
from . import _library as _c

_SongInfoPointer = ctypes.POINTER(_c.SongInfoStruct)


class FindingKind(enum.IntEnum):
    """SongFinding.kind (SONGTIME_FINDING_* in the C header); `label` is the name songtime --check prints.

    A kind this module does not know (a newer library) is a member of its
    own, made on first sight: its value is the library's number, its name
    KIND_N and its label kind-N.
    """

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
    # 20, the channel mode change of 1.2, is information since 1.3 (32)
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
    CHANNEL_MODE_CHANGE = 32
    TAG_PADDING = 33
    LONE_FRAME = 34
    RIFF_WAVE = 35

    @classmethod
    def _missing_(cls, value: object) -> Optional[FindingKind]:
        if isinstance(value, int) and not isinstance(value, bool) and 0 <= value < 1 << 32:
            with _unknown_lock:
                member = _unknown_kinds.get(value)
                if member is None:
                    member = int.__new__(cls, value)
                    member._name_ = f"KIND_{value}"
                    member._value_ = value
                    _unknown_kinds[value] = member
            return member
        return None

    @property
    def label(self) -> str:
        return self.name.lower().replace("_", "-")

    @property
    def is_damage(self) -> bool:
        return self.value <= _LAST_DAMAGE


_LAST_DAMAGE = 23
_unknown_kinds: dict[int, FindingKind] = {}
_unknown_lock = threading.Lock()

# SongCheck.verdict, by SONGTIME_VERDICT_*.
VERDICT_NAMES = {1: "ok", 2: "damaged", 3: "no-frames", 4: "read-error", 5: "open-failed"}
_VERDICT_OPEN_FAILED = 5
# The library's results as status words (read_durations' STATUS_NAMES).
_STATUS = {_c.MEASURED: "ok", _c.NO_AUDIO: "no-frames", _c.READ_ERROR: "read-error",
           _c.OPEN_FAILED: "open-failed", _c.BAD_ARGUMENT: "open-failed"}


@dataclasses.dataclass(frozen=True)
class Finding:
    """One finding: what, where it starts in the file, how long, in which frame."""

    kind: FindingKind  # kind.label is its word (kind-N for a kind this module does not know)
    offset: int    # file offset where it starts
    bytes: int     # its length in the file
    frame: int     # frames before it (the info frame included)
    damage: bool   # False for information (tags, the info frame, free format, VBR)
    recorded: int  # what the file records, for CRCs and counts (a cut frame: its whole length); else 0
    found: int     # what the bytes give; else 0


@dataclasses.dataclass(frozen=True)
class SongCheck:
    """What check() found: every finding in order, the exact measure of the same walk, and the library's verdict."""

    findings: tuple[Finding, ...]
    info: Optional[SongInfo]  # None only for a file checks() could not open
    verdict: Optional[str]    # "ok", "damaged", "no-frames", "read-error", "open-failed" (the library's rule)
    damage_count: int         # findings that are damage
    note_count: int           # findings that are notes (information)
    status: str               # "ok", "no-frames", "read-error", "open-failed", as for the exact measure
    errno: int                # why the file was not opened or read; 0 otherwise

    @property
    def damage(self) -> tuple[Finding, ...]:
        """The findings that are damage."""
        return tuple(finding for finding in self.findings if finding.damage)

    @property
    def damaged(self) -> bool:
        """Whether the verdict is "damaged" (a file of zeros or text is "no-frames", not damaged).

        With a library before 1.3, which gives no verdict: whether any finding is damage.
        """
        if self.verdict is None:
            return self.damage_count > 0
        return self.verdict == "damaged"

    @property
    def samples(self) -> Optional[int]:
        return None if self.info is None else self.info.samples

    @property
    def seconds(self) -> Optional[float]:
        return None if self.info is None else self.info.seconds

    @property
    def ms(self) -> Optional[int]:
        return None if self.info is None else self.info.ms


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
    """The library's SongCheck (28 bytes; a library of 1.2 writes the first 20)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("options", ctypes.c_uint32),
        ("damage", ctypes.c_uint32),
        ("information", ctypes.c_uint32),
        ("kinds", ctypes.c_uint32),
        ("verdict", ctypes.c_uint32),
        ("kindsHigh", ctypes.c_uint32),
    ]


_CHECK_NO_MUSIC_CRC = 0x0001
_FindingCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_SongFindingStruct))
_check_song = _c.library.CheckSong
_check_song.argtypes = [ctypes.c_char_p, ctypes.POINTER(_SongCheckStruct), _SongInfoPointer, _FindingCallback,
                        ctypes.c_void_p]
_check_song.restype = ctypes.c_int32
_check_song_from_memory = _c.library.CheckSongFromMemory
_check_song_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(_SongCheckStruct),
                                    _SongInfoPointer, _FindingCallback, ctypes.c_void_p]
_check_song_from_memory.restype = ctypes.c_int32
if sys.platform == "win32":
    _check_song_w = _c.library.CheckSongW
    _check_song_w.argtypes = [ctypes.c_wchar_p, ctypes.POINTER(_SongCheckStruct), _SongInfoPointer,
                              _FindingCallback, ctypes.c_void_p]
    _check_song_w.restype = ctypes.c_int32


def _finding(raw: _SongFindingStruct) -> Finding:
    return Finding(kind=FindingKind(raw.kind), offset=raw.offset, bytes=raw.bytes, frame=raw.frame,
                   damage=bool(raw.damage), recorded=raw.expected, found=raw.found)


class _Collector:
    """What one CheckSong call needs: the structures, the findings gathered, and the callback that gathers them.

    ctypes prints an exception raised inside a callback and drops it; the
    callback keeps the first one instead (and takes no more findings), and
    finish() raises it once the library has returned.
    """

    def __init__(self, music_crc: bool) -> None:
        self.counts = _SongCheckStruct()
        self.counts.size = ctypes.sizeof(_SongCheckStruct)
        self.counts.options = 0 if music_crc else _CHECK_NO_MUSIC_CRC
        self.info = _new_struct()
        self.findings: list[Finding] = []
        self.failure: Optional[BaseException] = None
        self.callback = _FindingCallback(self._collect)

    def _collect(self, _context: Optional[int], finding: typing.Any) -> None:
        if self.failure is not None:
            return
        try:
            self.findings.append(_finding(finding.contents))
        except BaseException as error:  # raised again by finish(), on the caller's side of the C call
            self.failure = error

    def finish(self, result: int, number: int) -> SongCheck:
        if self.failure is not None:
            failure, self.failure = self.failure, None
            raise failure
        counts = self.counts
        verdict = VERDICT_NAMES.get(counts.verdict)  # None from a library before 1.3, which gives none
        return SongCheck(findings=tuple(self.findings), info=_song_info(self.info), verdict=verdict,
                         damage_count=counts.damage, note_count=counts.information, status=_STATUS[result],
                         errno=(number or errno_names.EIO) if result == _c.READ_ERROR else 0)


def _call_check(collector: _Collector, path: StrOrBytesPath) -> int:
    """CheckSong (CheckSongW for a str on Windows) into `collector`; the library's result. Clears the C errno first."""
    ctypes.set_errno(0)
    if sys.platform == "win32" and isinstance(os.fspath(path), str):
        wide = os.fspath(path)
        if "\0" in wide:
            raise ValueError("embedded null byte in path")
        return int(_check_song_w(wide, ctypes.byref(collector.counts), ctypes.byref(collector.info),
                                 collector.callback, None))
    return int(_check_song(_encode(path), ctypes.byref(collector.counts), ctypes.byref(collector.info),
                           collector.callback, None))


def check(path: StrOrBytesPath, music_crc: bool = True) -> SongCheck:
    """Check the MPEG audio file at `path` for damage; return every finding, the exact measure and the verdict.

    `music_crc=False` leaves out the LAME music CRC, the one check that
    reads every audio byte. A read error part-way is a READ_ERROR finding
    (damage; verdict "read-error"), not an exception. Raises as song_info
    does when the file cannot be opened, ValueError for a name holding a
    NUL byte, TypeError for a non-path.
    """
    collector = _Collector(music_crc)
    result = _call_check(collector, path)
    number = ctypes.get_errno()
    if result == _c.OPEN_FAILED:
        raise _open_error(number, path)
    if result not in (_c.MEASURED, _c.NO_AUDIO, _c.READ_ERROR):
        raise RuntimeError(f"songtime: CheckSong returned {result}")
    return collector.finish(result, number)


def check_bytes(data: Union[bytes, bytearray, memoryview], music_crc: bool = True) -> SongCheck:
    """Return what check() returns for a file holding exactly `data`. TypeError for anything not bytes-like."""
    data = _as_bytes(data, "check_bytes")
    collector = _Collector(music_crc)
    result = _check_song_from_memory(data, len(data), ctypes.byref(collector.counts), ctypes.byref(collector.info),
                                     collector.callback, None)
    if result not in (_c.MEASURED, _c.NO_AUDIO):
        raise RuntimeError(f"songtime: CheckSongFromMemory returned {result}")
    return collector.finish(result, 0)


def _not_opened(number: int) -> SongCheck:
    return SongCheck(findings=(), info=None, verdict=VERDICT_NAMES[_VERDICT_OPEN_FAILED], damage_count=0,
                     note_count=0, status="open-failed", errno=number or errno_names.ENOENT)


def _check_or_row(path: StrOrBytesPath, music_crc: bool) -> SongCheck:
    """check(path), with a file that cannot be opened (or a name C cannot take) as an open-failed result."""
    collector = _Collector(music_crc)
    try:
        result = _call_check(collector, path)
    except (ValueError, UnicodeEncodeError):  # a NUL in the name, or one the ANSI code page cannot spell
        return _not_opened(errno_names.EINVAL)
    number = ctypes.get_errno()
    if result == _c.OPEN_FAILED:
        return _not_opened(number)
    if result not in (_c.MEASURED, _c.NO_AUDIO, _c.READ_ERROR):
        raise RuntimeError(f"songtime: CheckSong returned {result}")
    return collector.finish(result, number)


def checks(paths: Iterable[StrOrBytesPath], threads: Optional[int] = None, music_crc: bool = True) -> list[SongCheck]:
    """check() for every path, on `threads` threads (default: one per processor); the results in the order given.

    A file that cannot be opened is a result with verdict and status
    "open-failed", its errno, no findings and info None, never an
    exception; so is a name holding a NUL byte (errno EINVAL). TypeError for
    an element that is not a path. Needs nothing beyond the standard library.
    """
    listed = paths if isinstance(paths, (list, tuple)) else list(paths)
    for path in listed:
        os.fspath(path)  # TypeError for a non-path, before any work is done
    count = len(listed)
    results: list[Optional[SongCheck]] = [None] * count

    def work(start: int, stop: int) -> None:
        for index in range(start, stop):
            results[index] = _check_or_row(listed[index], music_crc)

    _batch.run_in_chunks(count, _batch.thread_count(threads, count, min_chunk=1), work, min_chunk=1)
    return typing.cast("list[SongCheck]", results)
