"""songtime - the playing time of MPEG audio files, through the songtime library.

    >>> import songtime
    >>> songtime.song_time("samples/tones-48k.mp2")
    SongTime(ms=2520, ticks=226800)
    >>> songtime.song_info("samples/tones-48k.mp2").samples
    120960

For many files, one call measures a whole list on a pool of threads:
song_infos(paths) gives a numpy structured array of SongInfo records and
read_durations(sources) a pandas DataFrame with a row per file (paths,
directories, bytes, file objects, tar and zip archives, fsspec URLs);
songtime.dask.read_durations does the same as a dask DataFrame. numpy,
pandas, fsspec and dask are needed only by those; the single-file calls use
the standard library alone.

The package loads the shared library with ctypes when it is imported, from
the first of these places that holds one:

1. the file named by the environment variable SONGTIME_LIBRARY;
2. when the package was installed with the library (cmake --install, a
   Debian package), the library of that same install, found by a path
   relative to the package that the install wrote into it, so the pair can
   be moved;
3. the package's own folder (where a wheel puts libsongtime.so.1);
4. the system's library search (LD_LIBRARY_PATH, ld.so.cache, ...) by the
   library's versioned name, then by ctypes.util.find_library("songtime").

Calls release the GIL, so threads measure files in parallel.
"""

from __future__ import annotations

import ctypes
import dataclasses
import enum
import errno
import os
import sys
from typing import NamedTuple, Optional, Union

from ._library import LIBRARY_PATH, LibraryNotFoundError
from . import _library as _c

__all__ = ["SongTime", "song_time", "song_time_from_bytes", "SongInfo", "SongFlag", "BitrateMode", "ReadError",
           "song_info", "song_info_from_bytes", "LIBRARY_PATH", "LibraryNotFoundError", "__version__",
           "StrOrBytesPath", "song_infos", "song_info_batch", "SongInfoBatch", "song_info_dtype", "song_record_dtype",
           "read_durations", "durations_meta", "STATUS_NAMES", "VERDICT_NAMES", "FindingKind", "Finding", "SongCheck",
           "check", "check_bytes", "checks", "repair", "repair_bytes", "repairs", "RepairReport", "RepairFields",
           "FieldChange", "RepairNotAvailableError", "HAS_REPAIR", "HAS_REPAIR_BYTES"]

# The library's version this package was made with (include/songtime.h).
__version__ = "1.3.0"

StrOrBytesPath = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


class SongTime(NamedTuple):
    """How long a file plays: milliseconds, and ticks of 1/90,000 s."""

    ms: int
    ticks: int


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
    RIFF_WAVE = 0x4000       # the stream is wrapped in RIFF/WAVE, walked within its data chunk

    @property
    def words(self) -> list[str]:
        """The flags' names as songtime's JSON writes them (`id3v2_trailing`); `flag-0xNNNN` for an unknown bit."""
        known = [flag.name.lower() for flag in SongFlag if flag.value and flag in self]  # type: ignore[union-attr]
        rest = int(self) & ~sum(int(flag) for flag in SongFlag)
        unknown = [f"flag-0x{1 << bit:04x}" for bit in range(32) if rest >> bit & 1]
        return known + unknown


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
    # The values of the first audio frame are None without audio: the file has none.
    sample_rate: Optional[int]         # Hz, of the first audio frame
    channels: Optional[int]            # 1 or 2, of the first audio frame
    mpeg_version: Optional[int]        # 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5
    layer: Optional[int]               # 1, 2 or 3
    audio_frames: int                  # frames counted as audio
    audio_bytes: int                   # bytes of the audio frames (the info frame not counted)
    first_frame_offset: Optional[int]  # file offset of the first audio frame
    encoder_delay: int                 # samples removed at the start (from the info frame, which a file without audio may have)
    encoder_padding: int               # samples of padding recorded for the end
    bitrate: Optional[int]             # average bitrate of the audio frames, bit/s
    bitrate_mode: BitrateMode          # NONE without audio
    flags: SongFlag
    # samples / sample_rate; ms / 1000 where the rate changes mid-stream (FORMAT_CHANGE): from the fields above
    seconds: float = dataclasses.field(init=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "seconds", seconds_of(self.samples, self.sample_rate, self.ms, self.flags))


def seconds_of(samples: int, sample_rate: Optional[int], ms: int, flags: int) -> float:
    """The playing time in seconds: samples / rate; where the rate changes, each sample at its own rate (ms / 1000)."""
    if flags & SongFlag.FORMAT_CHANGE or not sample_rate:
        return ms / 1000
    return samples / sample_rate


class ReadError(OSError):
    """A read failed part-way through the file; `partial` holds what was measured before it."""

    partial: SongInfo

    def __init__(self, number: int, text: str, filename: str | bytes, partial: SongInfo) -> None:
        super().__init__(number, text, filename)
        self.partial = partial


def _song_info(raw: _c.SongInfoStruct) -> SongInfo:
    audio = raw.audioFrames > 0

    def of_audio(value: int) -> Optional[int]:
        return value if audio else None

    return SongInfo(
        samples=raw.samples, ms=raw.ms, sample_rate=of_audio(raw.sampleRate), channels=of_audio(raw.channels),
        mpeg_version=of_audio(raw.mpegVersion), layer=of_audio(raw.layer), audio_frames=raw.audioFrames,
        audio_bytes=raw.audioBytes, first_frame_offset=of_audio(raw.firstFrameOffset),
        encoder_delay=raw.encoderDelay, encoder_padding=raw.encoderPadding, bitrate=of_audio(raw.bitrate),
        bitrate_mode=BitrateMode(raw.bitrateMode), flags=SongFlag(raw.flags))


def _new_struct() -> _c.SongInfoStruct:
    raw = _c.SongInfoStruct()
    raw.size = ctypes.sizeof(_c.SongInfoStruct)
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
    ticks = _c.get_song_time(name, ctypes.byref(ms))
    if ms.value < 0:
        raise _open_error(ctypes.get_errno(), path)
    return SongTime(ms=ms.value, ticks=ticks)


def song_time_from_bytes(data: Union[bytes, bytearray, memoryview]) -> SongTime:
    """Return what song_time returns for a file holding exactly `data` (GetSongTimeFromMemory).

    The bytes are read in place (a bytearray or memoryview is copied once);
    the GIL is released while they are measured. TypeError for anything
    that is not bytes-like.
    """
    data = _as_bytes(data, "song_time_from_bytes")
    ms = ctypes.c_int32(-1)
    ticks = _c.get_song_time_from_memory(data, len(data), ctypes.byref(ms))
    if ms.value < 0:
        raise RuntimeError("songtime: GetSongTimeFromMemory wrote no milliseconds")
    return SongTime(ms=ms.value, ticks=ticks)


def _as_bytes(data: Union[bytes, bytearray, memoryview], call: str) -> bytes:
    if isinstance(data, bytes):
        return data
    if not isinstance(data, (bytearray, memoryview)):
        raise TypeError(f"{call}() needs bytes, bytearray or memoryview, not {type(data).__name__}")
    return bytes(data)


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
        result = _c.get_song_info_w(name, ctypes.byref(raw))
    else:
        name = _encode(path)
        result = _c.get_song_info(name, ctypes.byref(raw))
    number = ctypes.get_errno()
    if result == _c.OPEN_FAILED:
        raise _open_error(number, path)
    if result == _c.READ_ERROR:
        number = number or errno.EIO
        raise ReadError(number, os.strerror(number), os.fspath(path), _song_info(raw))
    if result not in (_c.MEASURED, _c.NO_AUDIO):
        raise RuntimeError(f"songtime: GetSongInfo returned {result}")
    return _song_info(raw)


def song_info_from_bytes(data: Union[bytes, bytearray, memoryview]) -> SongInfo:
    """Return what song_info returns for a file holding exactly `data`.

    The bytes are read in place (a bytearray or memoryview is copied once);
    the GIL is released while they are measured. TypeError for anything
    that is not bytes-like.
    """
    data = _as_bytes(data, "song_info_from_bytes")
    raw = _new_struct()
    result = _c.get_song_info_from_memory(data, len(data), ctypes.byref(raw))
    if result not in (_c.MEASURED, _c.NO_AUDIO):
        raise RuntimeError(f"songtime: GetSongInfoFromMemory returned {result}")
    return _song_info(raw)


# The calls for many files; they import numpy, pandas or fsspec only when called.
from ._batch import SongInfoBatch, song_info_batch, song_info_dtype, song_infos, song_record_dtype  # noqa: E402
from ._frame import STATUS_NAMES, durations_meta, read_durations  # noqa: E402

# The integrity check.
from ._check import VERDICT_NAMES, Finding, FindingKind, SongCheck, check, check_bytes, checks  # noqa: E402

# The repair (HAS_REPAIR: whether the loaded library has it; without, the calls raise RepairNotAvailableError).
from ._repair import (HAS_REPAIR, HAS_REPAIR_BYTES, FieldChange, RepairFields, RepairNotAvailableError,  # noqa: E402
                      RepairReport, repair, repair_bytes, repairs)
