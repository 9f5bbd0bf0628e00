"""The integrity check: CheckSong, CheckSongFromMemory (CheckSongW on Windows), its findings one callback each.

checks() runs it for many paths on a pool of threads: with findings=False
through CheckSongBatch, one call per chunk of paths with the GIL released for
the whole chunk (the counts, the verdict and the kinds of each file, no
findings); otherwise one CheckSong call per file.
"""

from __future__ import annotations

import ctypes
import dataclasses
import enum
import errno as errno_names
import os
import queue
import struct
import sys
import threading
import time
import typing
from typing import Iterable, Optional, Union

from . import BitrateMode, SongFlag, SongInfo, StrOrBytesPath, seconds_of, _as_bytes, _encode, _new_struct, _open_error, _song_info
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
    # The kinds reported (damage and notes), from the library's kinds words; empty for a file not opened.
    kinds: frozenset[FindingKind] = frozenset()

    @property
    def damage_kinds(self) -> frozenset[FindingKind]:
        """The kinds of damage reported."""
        return frozenset(kind for kind in self.kinds if kind.is_damage)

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
_FindingCallback: typing.Any = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_SongFindingStruct))
_NO_CALLBACK = _FindingCallback(0)  # a null pointer: the counts only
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


# The kinds of the two kinds words, by the words: a library's files repeat a few
# combinations, so each is decoded once (up to a bound, past which they are
# decoded every time).
_kinds_cache: dict[int, frozenset[FindingKind]] = {}
_KINDS_CACHE_SIZE = 4096


def _kinds_of(low: int, high: int) -> frozenset[FindingKind]:
    """The kinds whose bits are set: bit k of `low` is kind k, bit k of `high` kind 32 + k; unknown ones as KIND_N."""
    key = high << 32 | low
    kinds = _kinds_cache.get(key)
    if kinds is None:
        kinds = frozenset(FindingKind(bit) for bit in range(64) if key >> bit & 1)
        if len(_kinds_cache) < _KINDS_CACHE_SIZE:
            _kinds_cache[key] = kinds
    return kinds


# CheckSongBatch (a library of 1.3 or later; None before), its pointers as plain addresses.
_check_song_batch: typing.Any = None
_check_song_batch_w: typing.Any = None
if hasattr(_c.library, "CheckSongBatch"):
    _check_song_batch = _c.library.CheckSongBatch
    _check_song_batch.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32, ctypes.c_void_p,
                                  ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                  ctypes.c_void_p]
    _check_song_batch.restype = ctypes.c_int32
    if sys.platform == "win32" and hasattr(_c.library, "CheckSongBatchW"):
        _check_song_batch_w = _c.library.CheckSongBatchW
        _check_song_batch_w.argtypes = _check_song_batch.argtypes
        _check_song_batch_w.restype = ctypes.c_int32


def _finding(raw: _SongFindingStruct) -> Finding:
    return Finding(kind=FindingKind(raw.kind), offset=raw.offset, bytes=raw.bytes, frame=raw.frame,
                   damage=bool(raw.damage), recorded=raw.expected, found=raw.found)


class _Collector:
    """What one CheckSong call needs: the structures, the findings gathered, and the callback that gathers them.

    ctypes prints an exception raised inside a callback and drops it; the
    callback keeps the first one instead (and takes no more findings), and
    finish() raises it once the library has returned.
    """

    def __init__(self, music_crc: bool, findings: bool = True) -> None:
        self.counts = _SongCheckStruct()
        self.counts.size = ctypes.sizeof(_SongCheckStruct)
        self.counts.options = 0 if music_crc else _CHECK_NO_MUSIC_CRC
        self.info = _new_struct()
        self.findings: list[Finding] = []
        self.failure: Optional[BaseException] = None
        # (without findings, no callback: the library only counts)
        self.callback = _FindingCallback(self._collect) if findings else _NO_CALLBACK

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
        kinds = _kinds_of(counts.kinds, counts.kindsHigh)  # (a library of 1.2 has no kinds from 32, nor writes kindsHigh)
        return SongCheck(findings=tuple(self.findings), info=_song_info(self.info), verdict=verdict,
                         damage_count=counts.damage, note_count=counts.information, status=_STATUS[result],
                         errno=(number or errno_names.EIO) if result == _c.READ_ERROR else 0, kinds=kinds)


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


def _check_or_row(path: StrOrBytesPath, music_crc: bool, findings: bool = True) -> SongCheck:
    """check(path), with a file that cannot be opened (or a name C cannot take) as an open-failed result."""
    collector = _Collector(music_crc, findings)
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


def checks(paths: Iterable[StrOrBytesPath], threads: Optional[int] = None, music_crc: bool = True,
           findings: bool = True) -> list[SongCheck]:
    """check() for every path, on `threads` threads (default: one per processor); the results in the order given.

    With `findings=False` each result's `findings` is empty; everything else
    (verdict, counts, status, errno, info, and `kinds`, the kinds reported)
    is what check() gives. That is the fast way through many files: the
    library checks a chunk of paths per call (CheckSongBatch) with the GIL
    released, so the threads run side by side however short the files are.
    With a library before 1.3, which has no CheckSongBatch, it is the call
    per file, as for findings=True.

    A file that cannot be opened is a result with verdict and status
    "open-failed", its errno, no findings and info None, never an
    exception; so is a name holding a NUL byte (errno EINVAL). TypeError for
    an element that is not a path. Needs nothing beyond the standard library.
    """
    listed = paths if isinstance(paths, (list, tuple)) else list(paths)
    for path in listed:
        os.fspath(path)  # TypeError for a non-path, before any work is done
    if not findings and _check_song_batch is not None:
        return _checks_in_batches(listed, threads, music_crc)
    count = len(listed)
    results: list[Optional[SongCheck]] = [None] * count

    def work(start: int, stop: int) -> None:
        for index in range(start, stop):
            results[index] = _check_or_row(listed[index], music_crc, findings)

    # A call per file takes the GIL back after the library returns and for each finding: on short
    # files that hand-over costs more than the threads win, so the first files, timed on this thread,
    # decide whether the rest go to threads.
    thread_total = _batch.thread_count(threads, count, min_chunk=1)
    first = min(count, _PROBE_FILES) if thread_total > 1 else count
    start = time.perf_counter()
    work(0, first)
    if first < count:
        per_file = (time.perf_counter() - start) / first
        if per_file < _THREADS_FROM_SECONDS_PER_FILE:
            thread_total = 1

        def rest(start: int, stop: int) -> None:
            work(first + start, first + stop)

        _batch.run_in_chunks(count - first, thread_total, rest, min_chunk=1)
    return typing.cast("list[SongCheck]", results)


# checks(findings=True): files timed before the rest are spread over threads, and the time per file
# from which threads pay (a file of 40 kB takes some 30 us, one of 4 MB some 500 us).
_PROBE_FILES = 32
_THREADS_FROM_SECONDS_PER_FILE = 100e-6


# A row of the batch as the library writes it: SongCheck (28 bytes), then SongInfo (72), side by side in
# one buffer, so that one unpack reads both.
_CHECK_ROW = struct.Struct("=7I")
_INFO_ROW = struct.Struct("=IIQQQIIIIIIIIII")
_ROW = struct.Struct("=7I" + "IIQQQIIIIIIIIII")
_ROW_BYTES = _ROW.size
_CHECK_BYTES = _CHECK_ROW.size
assert _CHECK_BYTES == ctypes.sizeof(_SongCheckStruct) and _INFO_ROW.size == _c.SONG_INFO_SIZE

_flags_cache: dict[int, SongFlag] = {}


def _flags_of(value: int) -> SongFlag:
    flags = _flags_cache.get(value)
    if flags is None:
        flags = SongFlag(value)
        if len(_flags_cache) < _KINDS_CACHE_SIZE:
            _flags_cache[value] = flags
    return flags


_BITRATE_MODES = {int(mode): mode for mode in BitrateMode}
_new = object.__new__


def _row_result(row: tuple[typing.Any, ...], result: int, number: int) -> SongCheck:
    """The SongCheck of one batch row: the unpacked SongCheck and SongInfo fields, the result and the errno."""
    (_size, _options, damage, information, kinds_low, verdict, kinds_high,
     _info_size, flags, samples, audio_bytes, first_frame_offset, ms, sample_rate, channels, mpeg_version, layer,
     audio_frames, encoder_delay, encoder_padding, bitrate, bitrate_mode) = row
    if result == _c.OPEN_FAILED:
        return _not_opened(number)
    if result == _c.BAD_ARGUMENT:  # a name holding a NUL, or one the ANSI code page cannot spell
        return _not_opened(errno_names.EINVAL)
    if result not in (_c.MEASURED, _c.NO_AUDIO, _c.READ_ERROR):
        raise RuntimeError(f"songtime: CheckSongBatch gave {result} for a path")
    audio = audio_frames > 0
    mode = _BITRATE_MODES.get(bitrate_mode)
    song_flags = _flags_of(flags)
    if not audio:
        sample_rate = channels = mpeg_version = layer = first_frame_offset = bitrate = None
    # The two frozen dataclasses filled in as their __init__ would (which costs five times as much): a
    # row is a few microseconds of the GIL, and the GIL is what the threads share.
    info = _new(SongInfo)
    info.__dict__.update(
        samples=samples, ms=ms, sample_rate=sample_rate, channels=channels, mpeg_version=mpeg_version, layer=layer,
        audio_frames=audio_frames, audio_bytes=audio_bytes, first_frame_offset=first_frame_offset,
        encoder_delay=encoder_delay, encoder_padding=encoder_padding, bitrate=bitrate,
        bitrate_mode=mode if mode is not None else BitrateMode(bitrate_mode), flags=song_flags,
        seconds=seconds_of(samples, sample_rate, ms, song_flags))
    check = _new(SongCheck)
    check.__dict__.update(
        findings=(), info=info, verdict=VERDICT_NAMES.get(verdict), damage_count=damage, note_count=information,
        status=_STATUS[result], errno=(number or errno_names.EIO) if result == _c.READ_ERROR else 0,
        kinds=_kinds_of(kinds_low, kinds_high))
    return check


def _checks_in_batches(listed: typing.Sequence[StrOrBytesPath], threads: Optional[int],
                       music_crc: bool) -> list[SongCheck]:
    """checks(findings=False): CheckSongBatch over chunks of `listed`, each chunk's rows read back on its thread."""
    count = len(listed)
    options = 0 if music_crc else _CHECK_NO_MUSIC_CRC
    call = _check_song_batch
    names: typing.Any
    if _check_song_batch_w is not None and count and all(isinstance(os.fspath(p), str) for p in listed):
        # UTF-16 names reach every file; a name holding a NUL goes as a null pointer (a row of its own).
        wide = [typing.cast(str, os.fspath(p)) for p in listed]
        names = (ctypes.c_wchar_p * count)(*[None if "\0" in p else p for p in wide])
        call = _check_song_batch_w
    else:
        names = (ctypes.c_char_p * count)(*map(_batch._c_name, listed))
    # Each row: its SongCheck, then its SongInfo, in one buffer (checks `_ROW_BYTES` apart, infos likewise).
    rows = ctypes.create_string_buffer(count * _ROW_BYTES)
    codes = (ctypes.c_int32 * count)()
    numbers = (ctypes.c_int32 * count)()
    names_at, rows_at = ctypes.addressof(names), ctypes.addressof(rows)
    codes_at, numbers_at = ctypes.addressof(codes), ctypes.addressof(numbers)
    pointer_size = ctypes.sizeof(ctypes.c_void_p)
    done: queue.SimpleQueue[Optional[tuple[int, int]]] = queue.SimpleQueue()
    failures: list[BaseException] = []

    def work(start: int, stop: int, _keep: typing.Any = (names, rows, codes, numbers)) -> None:
        status = call(names_at + start * pointer_size, stop - start, options, rows_at + start * _ROW_BYTES,
                      _ROW_BYTES, rows_at + start * _ROW_BYTES + _CHECK_BYTES, _ROW_BYTES,
                      codes_at + start * 4, numbers_at + start * 4)
        if status != _c.MEASURED:
            raise RuntimeError(f"songtime: CheckSongBatch returned {status}")
        done.put((start, stop))

    def run() -> None:
        try:
            _batch.run_in_chunks(count, _batch.thread_count(threads, count), work)
        except BaseException as error:  # raised again on the calling thread
            failures.append(error)
        finally:
            done.put(None)

    # The threads only call the library; this thread makes the results of each chunk as it comes. Made
    # on the threads, they would hold the GIL between calls and hand it round every thread: with many
    # threads, slower than with a few.
    results: list[Optional[SongCheck]] = [None] * count
    view = memoryview(rows)
    runner = threading.Thread(target=run, name="songtime-checks", daemon=True)
    runner.start()
    try:
        while (chunk := done.get()) is not None:
            start, stop = chunk
            rows_of = _ROW.iter_unpack(view[start * _ROW_BYTES:stop * _ROW_BYTES])
            for index, row in enumerate(rows_of, start):
                results[index] = _row_result(row, codes[index], numbers[index])
    finally:
        runner.join()  # (no call is left running when this returns or raises)
    if failures:
        raise failures[0]
    return typing.cast("list[SongCheck]", results)
