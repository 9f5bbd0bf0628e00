"""The integrity check: CheckSong, CheckSongFromMemory (CheckSongW on Windows), its findings one callback each."""

from __future__ import annotations

import ctypes
import dataclasses
import enum
import os
import sys
import typing
from typing import Optional, Union

from . import SongInfo, StrOrBytesPath, _encode, _new_struct, _open_error, _song_info
from . import _library as _c

_SongInfoPointer = ctypes.POINTER(_c.SongInfoStruct)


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


def _check_structs(music_crc: bool) -> tuple[_SongCheckStruct, _c.SongInfoStruct, list[Finding], typing.Any]:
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
    if result == _c.OPEN_FAILED:
        raise _open_error(number, path)
    if result not in (_c.MEASURED, _c.NO_AUDIO, _c.READ_ERROR):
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
    if result not in (_c.MEASURED, _c.NO_AUDIO):
        raise RuntimeError(f"songtime: CheckSongFromMemory returned {result}")
    return SongCheck(findings=tuple(findings), info=_song_info(raw))
