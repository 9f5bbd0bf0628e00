"""The repair: RepairSongToFile (RepairSongToFileW on Windows), RepairSong and RepairSongFromMemory.

repair() writes a repaired file through the library's safe writer (a new
file, or the file replaced atomically in place); repair_bytes() repairs bytes
in memory; repairs() runs repair() for many paths on a pool of threads.
"""

from __future__ import annotations

import contextlib
import ctypes
import dataclasses
import errno as errno_names
import os
import sys
import typing
from typing import Iterable, NamedTuple, Optional, Union

from . import StrOrBytesPath, _as_bytes, _encode, _open_error
from . import _batch
from . import _check
from . import _library as _c
from ._check import Finding, FindingKind


class RepairNotAvailableError(NotImplementedError):
    """The loaded songtime library is older than the repair: it has no RepairSongToFile (or RepairSongFromMemory)."""


class _SongRepairStruct(ctypes.Structure):
    """The library's SongRepair (104 bytes, no padding)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("options", ctypes.c_uint32),
        ("outcome", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("removals", ctypes.c_uint32),
        ("damageKinds", ctypes.c_uint32),
        ("inputBytes", ctypes.c_uint64),
        ("outputBytes", ctypes.c_uint64),
        ("removedBytes", ctypes.c_uint64),
        ("framesKept", ctypes.c_uint32),
        ("framesRemoved", ctypes.c_uint32),
        ("oldFrameCount", ctypes.c_uint32), ("newFrameCount", ctypes.c_uint32),
        ("oldByteCount", ctypes.c_uint32), ("newByteCount", ctypes.c_uint32),
        ("oldMusicLength", ctypes.c_uint32), ("newMusicLength", ctypes.c_uint32),
        ("oldMusicCrc", ctypes.c_uint32), ("newMusicCrc", ctypes.c_uint32),
        ("oldTagCrc", ctypes.c_uint32), ("newTagCrc", ctypes.c_uint32),
        ("oldPadding", ctypes.c_uint32), ("newPadding", ctypes.c_uint32),
    ]


class _SongFileWriteStruct(ctypes.Structure):
    """The library's SongFileWrite (24 bytes, no padding)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("outcome", ctypes.c_uint32),
        ("refusal", ctypes.c_uint32),
        ("stage", ctypes.c_uint32),
        ("error", ctypes.c_int32),
        ("flags", ctypes.c_uint32),
    ]


# SongRepair.options
_DROP_CRC_FAILED, _WRITE_INFO = 0x0001, 0x0002
# RepairSongToFile fileOptions
_IN_PLACE, _OVERWRITE, _BACKUP, _KEEP_MTIME, _BREAK_LINKS, _DRY_RUN = 0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020
# Results of RepairSong besides CheckSong's
WRITE_FAILED, NO_MEMORY = -3, -4

# SongRepair.outcome (SONGTIME_REPAIR_*), in the vocabulary's words; an unknown one is outcome-N.
OUTCOME_NAMES = {1: "repaired", 2: "nothing-to-repair", 3: "partial", 4: "failed"}
_OUTCOME_FAILED = 4
# SongRepair.flags (SONGTIME_REPAIRED_*); an unknown bit is flag-0xNNNN.
REPAIRED_FLAG_NAMES = {0x0001: "written", 0x0002: "removed", 0x0004: "info_frame", 0x0008: "seek_table",
                       0x0010: "ape_moved", 0x0020: "info_added", 0x0040: "end_unknown", 0x0080: "music_crc_kept",
                       0x0100: "tag_size", 0x0200: "info_filled", 0x1000: "info_no_room",
                       0x0400: "junk_located", 0x0800: "may_hold_junk"}
_REPAIRED_WRITTEN = 0x0001
# The flags that make the repaired file differ from the input: removed, info frame, APE moved, info added,
# tag size.
_CHANGES = 0x0002 | 0x0004 | 0x0010 | 0x0020 | 0x0100
# SongFileWrite.outcome (SONGTIME_FILE_*); an unknown one is written-N.
WRITTEN_NAMES = {1: "written", 2: "unchanged", 3: "refused", 4: "failed"}
_WRITTEN, _UNCHANGED = 1, 2
# SongFileWrite.refusal (SONGTIME_REFUSED_*, the name in lower case with - for _); an unknown one is refusal-N.
REFUSAL_NAMES = {1: "output-exists", 2: "not-regular", 3: "hard-links", 4: "locked", 5: "changed",
                 6: "not-verified"}
# SongFileWrite.stage (SONGTIME_STAGE_*); an unknown one is stage-N.
STAGE_NAMES = {1: "prepare", 2: "resolve", 3: "open-original", 4: "lock", 5: "create-temporary", 6: "produce",
               7: "read-original", 8: "write", 9: "copy-attributes", 10: "flush", 11: "verify",
               12: "check-unchanged", 13: "backup", 14: "rename", 15: "flush-directory"}
# SongFileWrite.flags (SONGTIME_WROTE_*); an unknown bit is flag-0xNNNN.
WROTE_FLAG_NAMES = {0x0001: "backup_link", 0x0002: "backup_copy", 0x0004: "owner_lost", 0x0008: "group_lost",
                    0x0010: "xattrs_lost"}
_BACKUP_MADE = 0x0001 | 0x0002
_DEFAULT_BACKUP_SUFFIX = "~"

_STATUS = {_c.MEASURED: "ok", _c.NO_AUDIO: "no-frames", _c.READ_ERROR: "read-error"}


def _words(bits: int, names: dict[int, str]) -> tuple[str, ...]:
    known = tuple(name for bit, name in names.items() if bits & bit)
    rest = bits & ~sum(names)
    return known + tuple(f"flag-0x{1 << bit:04x}" for bit in range(32) if rest >> bit & 1)


def _word(value: int, names: dict[int, str], prefix: str) -> Optional[str]:
    if value == 0:
        return None
    return names.get(value, f"{prefix}-{value}")


class FieldChange(NamedTuple):
    """One field of the info frame: what the file records, and what the repaired file records (equal when kept)."""

    old: int
    new: int

    @property
    def changed(self) -> bool:
        return self.old != self.new


@dataclasses.dataclass(frozen=True)
class RepairFields:
    """The info frame's fields, each (old, new): equal when not rewritten, or when the info frame has no such field."""

    frame_count: FieldChange
    byte_count: FieldChange
    music_length: FieldChange  # the LAME extension's
    music_crc: FieldChange     # 16-bit
    tag_crc: FieldChange       # 16-bit
    padding: FieldChange       # the LAME end padding, in samples


@dataclasses.dataclass(frozen=True)
class RepairReport:
    """What a repair planned and what reached the disk, in the vocabulary's words (docs/vocabulary.md)."""

    path: Optional[StrOrBytesPath]  # the input as given (None for repair_bytes)
    output: Optional[StrOrBytesPath]  # where the repaired bytes go: `out`, the path itself in place, None otherwise
    outcome: str                  # repaired, nothing-to-repair, partial, failed (the library's; outcome-N if unknown)
    status: str                   # the walk's: ok, no-frames, read-error; open-failed (batches only)
    changed: bool                 # the repaired file differs from the input (a file is written exactly then)
    written: str                  # written, unchanged, refused, failed: what happened on disk
    refusal: Optional[str]        # why a write was refused (output-exists, hard-links, locked, ...); else None
    stage: Optional[str]          # the step that failed or refused (open-original, write, rename, ...); else None
    errno: int                    # errno of the failed open, read, refusal or write; 0 otherwise
    removals: tuple[Finding, ...]  # the bytes removed, in file order: kind (why), offset, bytes, frame
    flags: tuple[str, ...]        # what the repair did: removed, info_frame, seek_table, end_unknown, ...
    damage_kinds: tuple[FindingKind, ...]  # the damage the repaired file still holds (partial)
    fields: RepairFields
    input_bytes: int
    output_bytes: int             # the repaired file's size (in a dry run: what it would be)
    removed_bytes: int
    frames_kept: int              # audio frames of the repaired file (its info frame not counted)
    frames_removed: int
    write_flags: tuple[str, ...] = ()  # backup_link, backup_copy, owner_lost, group_lost, xattrs_lost
    backup: Optional[StrOrBytesPath] = None  # the original's copy beside it, where one was made

    @property
    def ok(self) -> bool:
        """Whether the file is as good as a lossless repair makes it: nothing to repair, or repaired and written.

        In a dry run: whether the repair would make it so.
        """
        return self.outcome == "nothing-to-repair" or (self.outcome == "repaired" and
                                                       self.written in ("written", "unchanged"))


# --- the library's entries, where it has them ---

_SongRepairPointer = ctypes.POINTER(_SongRepairStruct)
_SongFileWritePointer = ctypes.POINTER(_SongFileWriteStruct)
_Writer = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


def _entry(name: str, argtypes: list[typing.Any]) -> typing.Any:
    if not hasattr(_c.library, name):
        return None
    function = _c.library[name]  # a function object of this module's own
    function.argtypes = argtypes
    function.restype = ctypes.c_int32
    return function


_repair_song = _entry("RepairSong", [ctypes.c_char_p, _SongRepairPointer, _Writer, _check._FindingCallback,
                                     ctypes.c_void_p])
_repair_song_from_memory = _entry("RepairSongFromMemory", [ctypes.c_void_p, ctypes.c_size_t, _SongRepairPointer,
                                                           _Writer, _check._FindingCallback, ctypes.c_void_p])
_repair_song_to_file = _entry("RepairSongToFile", [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                                   ctypes.c_uint32, _SongRepairPointer, _SongFileWritePointer,
                                                   _check._FindingCallback, ctypes.c_void_p])
_repair_song_w: typing.Any = None
_repair_song_to_file_w: typing.Any = None
if sys.platform == "win32":
    _repair_song_w = _entry("RepairSongW", [ctypes.c_wchar_p, _SongRepairPointer, _Writer, _check._FindingCallback,
                                            ctypes.c_void_p])
    _repair_song_to_file_w = _entry("RepairSongToFileW", [ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_wchar_p,
                                                          ctypes.c_uint32, _SongRepairPointer, _SongFileWritePointer,
                                                          _check._FindingCallback, ctypes.c_void_p])

# Whether the loaded library repairs files (repair, repairs) and bytes (repair_bytes).
HAS_REPAIR = _repair_song is not None and _repair_song_to_file is not None and \
    (sys.platform != "win32" or _repair_song_to_file_w is not None)
HAS_REPAIR_BYTES = _repair_song_from_memory is not None


def _not_available(entry: str) -> RepairNotAvailableError:
    from . import __version__
    library = os.path.realpath(_c.LIBRARY_PATH) if os.path.isabs(_c.LIBRARY_PATH) else _c.LIBRARY_PATH
    return RepairNotAvailableError(
        f"songtime: the loaded library {os.path.basename(library)} ({_c.LIBRARY_PATH}) has no repair: it lacks "
        f"{entry}, which songtime {__version__} brings; install that library, or point SONGTIME_LIBRARY at it")


# --- one call ---

class _Call:
    """What one repair call needs: the structures, the removals gathered, the callbacks.

    ctypes prints an exception raised inside a callback and drops it; the
    callbacks keep the first one instead (the writer then stops the repair),
    and finish() raises it once the library has returned.
    """

    def __init__(self, drop_crc_failed: bool, write_info: bool, collect_bytes: bool = False) -> None:
        self.repair = _SongRepairStruct()
        self.repair.size = ctypes.sizeof(_SongRepairStruct)
        self.repair.options = (_DROP_CRC_FAILED if drop_crc_failed else 0) | (_WRITE_INFO if write_info else 0)
        self.write = _SongFileWriteStruct()
        self.write.size = ctypes.sizeof(_SongFileWriteStruct)
        self.removals: list[Finding] = []
        self.pieces: list[bytes] = []
        self.failure: Optional[BaseException] = None
        self.removed = _check._FindingCallback(self._removed)
        self.writer: typing.Any = _Writer(self._write) if collect_bytes else _Writer(0)  # 0: null

    def _removed(self, _context: Optional[int], finding: typing.Any) -> None:
        if self.failure is not None:
            return
        try:
            self.removals.append(_check._finding(finding.contents))
        except BaseException as error:  # raised again by finish(), on the caller's side of the C call
            self.failure = error

    def _write(self, _context: Optional[int], data: Optional[int], size: int) -> int:
        if self.failure is not None:
            return 1
        try:
            self.pieces.append(ctypes.string_at(data, size) if data and size else b"")
        except BaseException as error:
            self.failure = error
            return 1
        return 0

    def raise_failure(self) -> None:
        if self.failure is not None:
            failure, self.failure = self.failure, None
            raise failure

    def report(self, path: Optional[StrOrBytesPath], output: Optional[StrOrBytesPath], result: int, number: int,
               file_write: bool, backup: Optional[StrOrBytesPath] = None) -> RepairReport:
        raw, write = self.repair, self.write
        outcome = OUTCOME_NAMES.get(raw.outcome, f"outcome-{raw.outcome}")
        if file_write:
            code = write.outcome or _UNCHANGED  # left 0 where the library stopped before the file half
            written = WRITTEN_NAMES.get(code, f"written-{code}")
            refusal = _word(write.refusal, REFUSAL_NAMES, "refusal")
            stage = _word(write.stage, STAGE_NAMES, "stage")
            error = write.error
            write_flags = _words(write.flags, WROTE_FLAG_NAMES)
            made = backup if write.flags & _BACKUP_MADE else None
        else:
            written, refusal, stage, error, write_flags, made = WRITTEN_NAMES[_UNCHANGED], None, None, 0, (), None
        status = _STATUS.get(result, "ok")
        if result == _c.READ_ERROR:
            error = error or number or errno_names.EIO
        elif result == NO_MEMORY:
            error = error or errno_names.ENOMEM
        kinds = raw.damageKinds
        return RepairReport(
            path=path, output=output, outcome=outcome, status=status,
            changed=outcome in ("repaired", "partial") and bool(raw.flags & _CHANGES),
            written=written, refusal=refusal, stage=stage, errno=error, removals=tuple(self.removals),
            flags=_words(raw.flags, REPAIRED_FLAG_NAMES),
            damage_kinds=tuple(FindingKind(kind) for kind in range(32) if kinds >> kind & 1),
            fields=RepairFields(
                frame_count=FieldChange(raw.oldFrameCount, raw.newFrameCount),
                byte_count=FieldChange(raw.oldByteCount, raw.newByteCount),
                music_length=FieldChange(raw.oldMusicLength, raw.newMusicLength),
                music_crc=FieldChange(raw.oldMusicCrc, raw.newMusicCrc),
                tag_crc=FieldChange(raw.oldTagCrc, raw.newTagCrc),
                padding=FieldChange(raw.oldPadding, raw.newPadding)),
            input_bytes=raw.inputBytes, output_bytes=raw.outputBytes, removed_bytes=raw.removedBytes,
            frames_kept=raw.framesKept, frames_removed=raw.framesRemoved, write_flags=write_flags, backup=made)


class _Plan(NamedTuple):
    """repair()'s arguments, checked: what to call the library with."""

    output: Optional[StrOrBytesPath]  # what the report names
    target: Optional[StrOrBytesPath]  # the library's `output` (None in place, or without a file)
    suffix: Optional[str]             # the backup's suffix, None for the library's "~"
    options: int                      # RepairSongToFile's fileOptions; None: RepairSong with no writer
    file_write: bool                  # RepairSongToFile (else RepairSong, a plan only)


def _plan(path: StrOrBytesPath, out: Optional[StrOrBytesPath], in_place: bool, dry_run: bool,
          backup: Union[None, bool, str], keep_mtime: bool, break_links: bool, overwrite: bool) -> _Plan:
    os.fspath(path)  # TypeError for a non-path
    if out is not None:
        os.fspath(out)
    if in_place and out is not None:
        raise ValueError("songtime.repair: in_place=True replaces the file itself; give no `out` with it")
    if out is None and not in_place and not dry_run:
        raise ValueError("songtime.repair: the input is only read: give `out` (a new file) for the repaired copy, "
                         "or in_place=True to replace the file, or dry_run=True for the plan alone")
    if not in_place:
        for name, value in (("backup", backup), ("keep_mtime", keep_mtime), ("break_links", break_links)):
            if value:
                raise ValueError(f"songtime.repair: {name} goes with in_place=True")
    elif overwrite:
        raise ValueError("songtime.repair: overwrite is for `out`, a new file; in place the file is always replaced")
    if backup is not None and not isinstance(backup, (bool, str)):
        raise TypeError(f"songtime.repair: backup must be True, False, None or a suffix str, "
                        f"not {type(backup).__name__}")
    if isinstance(backup, str) and (not backup or "\0" in backup or os.sep in backup or
                                    (os.altsep is not None and os.altsep in backup)):
        raise ValueError(f"songtime.repair: backup suffix {backup!r} must be a non-empty name part")
    if isinstance(backup, str) and sys.platform == "win32" and (not backup.isascii() or len(backup) > 63):
        raise ValueError(f"songtime.repair: backup suffix {backup!r}: on Windows at most 63 ASCII characters")
    suffix = backup if isinstance(backup, str) else None
    options = (_IN_PLACE if in_place else 0) | (_OVERWRITE if overwrite else 0) | (_BACKUP if backup else 0) | \
        (_KEEP_MTIME if keep_mtime else 0) | (_BREAK_LINKS if break_links else 0) | (_DRY_RUN if dry_run else 0)
    output = path if in_place else out
    return _Plan(output=output, target=out, suffix=suffix, options=options, file_write=in_place or out is not None)


def _backup_name(path: StrOrBytesPath, suffix: Optional[str]) -> StrOrBytesPath:
    raw = os.fspath(path)
    tail = suffix if suffix is not None else _DEFAULT_BACKUP_SUFFIX
    return raw + (os.fsencode(tail) if isinstance(raw, bytes) else tail)  # type: ignore[operator]


def _call_repair(call: _Call, path: StrOrBytesPath, plan: _Plan) -> int:
    """The library's repair of `path` into `call`; its result. Clears the C errno first."""
    ctypes.set_errno(0)
    wide = sys.platform == "win32" and isinstance(os.fspath(path), str)
    if wide:
        name: Union[str, bytes] = os.fspath(path)
        if "\0" in name:
            raise ValueError("embedded null byte in path")
        target = None if plan.target is None else os.fsdecode(plan.target)
        if target is not None and "\0" in target:
            raise ValueError("embedded null byte in path")
        if not plan.file_write:
            return int(_repair_song_w(name, ctypes.byref(call.repair), call.writer, call.removed, None))
        return int(_repair_song_to_file_w(name, target, plan.suffix, plan.options, ctypes.byref(call.repair),
                                          ctypes.byref(call.write), call.removed, None))
    name = _encode(path)
    if not plan.file_write:
        return int(_repair_song(name, ctypes.byref(call.repair), call.writer, call.removed, None))
    target_name = None if plan.target is None else _encode(plan.target)
    suffix = None if plan.suffix is None else _encode(plan.suffix)
    return int(_repair_song_to_file(name, target_name, suffix, plan.options, ctypes.byref(call.repair),
                                    ctypes.byref(call.write), call.removed, None))


def _checked_result(result: int, call: str) -> None:
    if result not in (_c.MEASURED, _c.NO_AUDIO, _c.READ_ERROR, WRITE_FAILED, NO_MEMORY, _c.OPEN_FAILED):
        raise RuntimeError(f"songtime: {call} returned {result}")


def repair(path: StrOrBytesPath, out: Optional[StrOrBytesPath] = None, *, in_place: bool = False,
           dry_run: bool = False, backup: Union[None, bool, str] = None, keep_mtime: bool = False,
           break_links: bool = False, overwrite: bool = False, drop_crc_failed: bool = False,
           write_info: bool = False) -> RepairReport:
    """Repair the MPEG audio file at `path` without re-encoding; return a RepairReport.

    The input is only read unless `in_place`: the repaired copy goes to
    `out`, a new file (an existing one is refused, `refusal` output-exists,
    unless `overwrite`). `in_place=True` replaces the file atomically (a
    temporary file beside it, flushed, checked, renamed over it), with
    `backup` (True: the original kept as path + "~"; a str: that suffix),
    `keep_mtime` and `break_links` (a file with several hard links is
    refused unless given). `dry_run=True` plans and reports, and nothing is
    created, written or removed (with or without `out` or `in_place`). A
    file with nothing to repair is not opened for writing at all.

    A write that is refused or fails does not raise: the report says so
    (`written` "refused" or "failed", `refusal`, `stage`, `errno`), and the
    files are as they were. Raises as song_info does when the input cannot
    be opened (FileNotFoundError, ...), ValueError for `out` with
    `in_place`, for neither `out` nor `in_place` nor `dry_run`, and for an
    option that goes with the other form; RepairNotAvailableError (a
    NotImplementedError) when the loaded library has no repair. An
    exception raised while a removal is taken is raised once the library
    has returned (the file operation has then finished, as reported by
    nothing).
    """
    if not HAS_REPAIR:
        raise _not_available("RepairSongToFile" if _repair_song is not None else "RepairSong")
    plan = _plan(path, out, in_place, dry_run, backup, keep_mtime, break_links, overwrite)
    call = _Call(drop_crc_failed, write_info)
    result = _call_repair(call, path, plan)
    number = ctypes.get_errno()
    call.raise_failure()
    if result == _c.OPEN_FAILED:
        raise _open_error(number, path)
    if result == NO_MEMORY:
        raise MemoryError("songtime: the repair's working block could not be had")
    _checked_result(result, "RepairSongToFile")
    backup_name = _backup_name(path, plan.suffix) if backup else None
    return call.report(path, plan.output, result, number, plan.file_write, backup_name)


def repair_bytes(data: Union[bytes, bytearray, memoryview], *, drop_crc_failed: bool = False,
                 write_info: bool = False) -> tuple[Optional[bytes], RepairReport]:
    """Repair a whole file held in memory (RepairSongFromMemory); return (repaired bytes, report).

    The bytes are None when nothing is written: nothing to repair, a partial
    repair that changes nothing, a failed one. Same plan, removals and bytes
    as repair() of a file holding `data`. TypeError for anything not
    bytes-like; RepairNotAvailableError when the loaded library has no repair.
    """
    if not HAS_REPAIR_BYTES:
        raise _not_available("RepairSongFromMemory")
    data = _as_bytes(data, "repair_bytes")
    call = _Call(drop_crc_failed, write_info, collect_bytes=True)
    result = int(_repair_song_from_memory(data, len(data), ctypes.byref(call.repair), call.writer, call.removed,
                                          None))
    call.raise_failure()
    if result == NO_MEMORY:
        raise MemoryError("songtime: the repair's working block could not be had")
    if result not in (_c.MEASURED, _c.NO_AUDIO):
        raise RuntimeError(f"songtime: RepairSongFromMemory returned {result}")
    report = call.report(None, None, result, 0, False)
    if not call.repair.flags & _REPAIRED_WRITTEN:
        return None, report
    # The returned bytes are the output: `written` says they hold the whole repaired file.
    return b"".join(call.pieces), dataclasses.replace(report, written=WRITTEN_NAMES[_WRITTEN])


# --- many files ---

def _failed(path: StrOrBytesPath, output: Optional[StrOrBytesPath], status: str, number: int) -> RepairReport:
    zero = FieldChange(0, 0)
    return RepairReport(path=path, output=output, outcome=OUTCOME_NAMES[_OUTCOME_FAILED], status=status,
                        changed=False, written=WRITTEN_NAMES[_UNCHANGED], refusal=None, stage=None, errno=number,
                        removals=(), flags=(), damage_kinds=(),
                        fields=RepairFields(zero, zero, zero, zero, zero, zero), input_bytes=0, output_bytes=0,
                        removed_bytes=0, frames_kept=0, frames_removed=0)


def output_in(out_dir: StrOrBytesPath, path: StrOrBytesPath) -> StrOrBytesPath:
    """Where repairs(out_dir=...) writes the copy of `path`: its relative path under `out_dir`.

    An absolute path keeps its path without the root (and drive):
    /music/a.mp3 goes to OUT_DIR/music/a.mp3. ValueError for a path that
    climbs out of `out_dir` with "..".
    """
    directory = os.fspath(out_dir)
    raw: typing.Any = os.fsdecode(path) if isinstance(directory, str) else os.fsencode(path)
    separator: typing.Any = os.sep if isinstance(raw, str) else os.fsencode(os.sep)
    parent: typing.Any = ".." if isinstance(raw, str) else b".."
    rest = os.path.normpath(os.path.splitdrive(raw)[1]).lstrip(separator)
    if rest == parent or rest.startswith(parent + separator):
        raise ValueError(f"songtime.repairs: {path!r} climbs out of out_dir")
    return os.path.join(directory, rest)


def _repair_or_report(path: StrOrBytesPath, out: Optional[StrOrBytesPath], options: dict[str, typing.Any],
                      dry_run: bool) -> RepairReport:
    """repair(), with a file that cannot be opened (or a name C cannot take) as a failed report."""
    output = path if options.get("in_place") else out
    if out is not None and not dry_run:
        with contextlib.suppress(OSError):  # the library then reports the write as failed, with the reason
            os.makedirs(os.path.dirname(os.fspath(out)) or ".", exist_ok=True)
    try:
        return repair(path, out, dry_run=dry_run, **options)
    except (ValueError, UnicodeEncodeError):  # a NUL in the name, one the ANSI code page cannot spell
        return _failed(path, output, "open-failed", errno_names.EINVAL)
    except MemoryError:
        return _failed(path, output, "ok", errno_names.ENOMEM)
    except OSError as error:
        return _failed(path, output, "open-failed", error.errno or errno_names.ENOENT)


def repairs(paths: Iterable[StrOrBytesPath], *, out_dir: Optional[StrOrBytesPath] = None, in_place: bool = False,
            dry_run: bool = False, threads: Optional[int] = None, backup: Union[None, bool, str] = None,
            keep_mtime: bool = False, break_links: bool = False, overwrite: bool = False,
            drop_crc_failed: bool = False, write_info: bool = False) -> list[RepairReport]:
    """repair() for every path, on `threads` threads (default: one per processor); the reports in the order given.

    Each copy goes to `out_dir` under the path's relative path (output_in;
    its folders are made as needed), or each file is replaced `in_place`, or
    with `dry_run` alone nothing is written. Never raises for one file: a
    file that cannot be opened (missing, a FIFO, a directory) or a name C
    cannot take is a report with outcome "failed", status "open-failed" and
    its errno; a refused or failed write is a report as for repair().
    ValueError for `out_dir` with `in_place`, or for none of `out_dir`,
    `in_place`, `dry_run`; TypeError for an element that is not a path.
    """
    if not HAS_REPAIR:
        raise _not_available("RepairSongToFile")
    listed = paths if isinstance(paths, (list, tuple)) else list(paths)
    for path in listed:
        os.fspath(path)  # TypeError for a non-path, before any work is done
    if in_place and out_dir is not None:
        raise ValueError("songtime.repairs: in_place=True replaces each file itself; give no out_dir with it")
    if out_dir is None and not in_place and not dry_run:
        raise ValueError("songtime.repairs: the inputs are only read: give out_dir for the repaired copies, "
                         "or in_place=True to replace the files, or dry_run=True for the plans alone")
    options: dict[str, typing.Any] = dict(in_place=in_place, backup=backup, keep_mtime=keep_mtime, break_links=break_links,
                   overwrite=overwrite, drop_crc_failed=drop_crc_failed, write_info=write_info)
    # The options checked once, on a stand-in path, so a misuse raises before any file is touched.
    _plan("-", out_dir, in_place, dry_run, backup, keep_mtime, break_links, overwrite)
    count = len(listed)
    results: list[Optional[RepairReport]] = [None] * count

    def work(start: int, stop: int) -> None:
        for index in range(start, stop):
            path = listed[index]
            out: Optional[StrOrBytesPath] = None
            if out_dir is not None:
                try:
                    out = output_in(out_dir, path)
                except ValueError:
                    results[index] = _failed(path, None, "open-failed", errno_names.EINVAL)
                    continue
            results[index] = _repair_or_report(path, out, options, dry_run)

    _batch.run_in_chunks(count, _batch.thread_count(threads, count, min_chunk=1), work, min_chunk=1)
    return typing.cast("list[RepairReport]", results)
