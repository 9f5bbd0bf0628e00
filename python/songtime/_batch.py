"""The batch query on a pool of threads: a SongInfo record, a result and an errno for each of many paths.

The list is cut into chunks; each thread makes one GetSongInfoBatch call per
chunk, with the GIL released for the whole chunk, so a thread holds the GIL
for a few microseconds per thousand files instead of per file. The records
are written straight into a numpy array whose dtype is the C structure.
"""

from __future__ import annotations

import os
import re
import sys
import threading
from typing import TYPE_CHECKING, Any, Callable, Iterable, NamedTuple, Optional, Sequence, Union

from . import _library as _c

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# SongInfo's fields in order, as numpy names them (the C names in snake case).
_FIELDS = [
    ("size", "u4"), ("flags", "u4"), ("samples", "u8"), ("audio_bytes", "u8"), ("first_frame_offset", "u8"),
    ("ms", "u4"), ("sample_rate", "u4"), ("channels", "u4"), ("mpeg_version", "u4"), ("layer", "u4"),
    ("audio_frames", "u4"), ("encoder_delay", "u4"), ("encoder_padding", "u4"), ("bitrate", "u4"),
    ("bitrate_mode", "u4"),
]

# A chunk is what one thread measures in one call: big enough that the call's
# own cost (a few microseconds with the GIL held) vanishes, small enough that
# the threads finish close together.
_MIN_CHUNK = 64
_MAX_CHUNK = 4096
_CHUNKS_PER_THREAD = 8

_dtype: Optional[np.dtype[np.void]] = None


def song_info_dtype() -> np.dtype[np.void]:
    """The numpy dtype of the library's SongInfo: 72 bytes, native byte order, fields in snake case."""
    global _dtype
    if _dtype is None:
        _c.need("numpy", "song_info_dtype")
        import numpy as np
        dtype = np.dtype([(name, "=" + code) for name, code in _FIELDS])
        if dtype.itemsize != _c.SONG_INFO_SIZE:
            raise RuntimeError(f"songtime: SongInfo is {_c.SONG_INFO_SIZE} bytes, the dtype {dtype.itemsize}")
        _dtype = dtype
    return _dtype


class SongInfoBatch(NamedTuple):
    """What song_info_batch returns: three arrays, one row per path, in the order given."""

    infos: npt.NDArray[np.void]     # SongInfo records (dtype song_info_dtype()); zeros where not opened
    results: npt.NDArray[np.int32]  # 0 measured, 1 no audio, 2 read error, -1 not opened, -2 unusable name
    errors: npt.NDArray[np.int32]   # errno of the failed open or read, else 0


def default_threads() -> int:
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


_record_dtype: Optional[np.dtype[np.void]] = None


def song_record_dtype() -> np.dtype[np.void]:
    """The dtype of song_infos' records: SongInfo's fields (the library writes them), then seconds, errno, status."""
    global _record_dtype
    if _record_dtype is None:
        _c.need("numpy", "song_record_dtype")
        import numpy as np
        _record_dtype = np.dtype(list(song_info_dtype().descr) + [("seconds", "=f8"), ("errno", "=i4"),
                                                                  ("status", "U11")])
    return _record_dtype


def thread_count(threads: Optional[int], count: int, min_chunk: int = _MIN_CHUNK) -> int:
    if threads is None:
        threads = default_threads()
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return max(1, min(threads, -(-count // min_chunk)))


def run_in_chunks(count: int, threads: int, work: Callable[[int, int], None], min_chunk: int = _MIN_CHUNK) -> None:
    """Calls work(start, stop) over [0, count) in chunks, on `threads` threads (this one among them)."""
    if count == 0:
        return
    if threads <= 1:
        work(0, count)
        return
    chunk = min(_MAX_CHUNK, max(min_chunk, -(-count // (threads * _CHUNKS_PER_THREAD))))
    # A range iterator hands out each start once, also to threads taking turns.
    starts = iter(range(0, count, chunk))
    failures: list[BaseException] = []
    stopping = threading.Event()

    def worker() -> None:
        try:
            for start in starts:
                if stopping.is_set():
                    return
                work(start, min(start + chunk, count))
        except BaseException as error:  # re-raised on the calling thread
            failures.append(error)
            stopping.set()

    helpers = [threading.Thread(target=worker, name=f"songtime-{i}", daemon=True) for i in range(threads - 1)]
    for helper in helpers:
        helper.start()
    try:
        worker()
    finally:
        # No call is left running when this returns or raises (KeyboardInterrupt
        # included): the caller's arrays may go as soon as it does.
        stopping.set()
        for helper in helpers:
            helper.join()
    if failures:
        raise failures[0]


# Names the library can be given: without a NUL (C would stop there), and on
# Windows spelt in the ANSI code page.
def _c_name(path: Path) -> Optional[bytes]:
    raw = os.fspath(path)
    if isinstance(raw, str):
        try:
            raw = raw.encode("mbcs", "strict") if sys.platform == "win32" else os.fsencode(raw)
        except UnicodeEncodeError:
            return None
    elif not isinstance(raw, bytes):
        raise TypeError(f"expected str, bytes or os.PathLike, not {type(path).__name__}")
    return None if b"\0" in raw else raw


def _wide_pointers(paths: Sequence[str]) -> tuple[Any, npt.NDArray[np.uintp]]:
    """The names as NUL-terminated UTF-16 in one buffer, and the address of each (0 for a name holding a NUL)."""
    import numpy as np
    count = len(paths)
    unusable = [index for index, path in enumerate(paths) if "\0" in path]
    names = ["" if "\0" in path else path for path in paths] if unusable else paths
    # surrogatepass: a Windows name may hold a lone surrogate, which UTF-16 carries as it is.
    buffer = np.frombuffer(("\0".join(names) + "\0").encode("utf-16-le", "surrogatepass"), dtype=np.uint16)
    ends = np.flatnonzero(buffer == 0)
    pointers = np.empty(count, dtype=np.uintp)
    if count:
        base = buffer.ctypes.data
        pointers[0] = base
        pointers[1:] = (ends[:-1] + 1) * 2 + base
        pointers[unusable] = 0
    return buffer, pointers


def _pointers(paths: Sequence[Path]) -> tuple[Any, npt.NDArray[np.uintp]]:
    """The names NUL-terminated in one buffer, and the address of each (0 for a name C cannot take)."""
    import numpy as np
    count = len(paths)
    if count == 0:
        return None, np.empty(0, dtype=np.uintp)
    unusable: list[int] = []
    data: bytes
    try:
        # All str (the usual list): one join and one encode for every name.
        joined = "\0".join(paths)  # type: ignore[arg-type]
        if sys.platform == "win32":
            raise TypeError("names go through the ANSI code page one by one")
        data = os.fsencode(joined) + b"\0"
    except (TypeError, UnicodeEncodeError):
        names: list[bytes] = []
        for index, path in enumerate(paths):
            name = _c_name(path)
            if name is None:
                unusable.append(index)
                name = b""
            names.append(name)
        data = b"\0".join(names) + b"\0"
    buffer = np.frombuffer(data, dtype=np.uint8)
    ends = np.flatnonzero(buffer == 0)
    if len(ends) != count:
        # A str held a NUL: sort the names out one by one.
        return _pointers([b"\0" if isinstance(p, str) and "\0" in p else p for p in paths])
    pointers = np.empty(count, dtype=np.uintp)
    if count:
        base = buffer.ctypes.data
        pointers[0] = base
        pointers[1:] = ends[:-1] + (1 + base)
        pointers[unusable] = 0
    return buffer, pointers


def song_info_batch(paths: Iterable[Path], threads: Optional[int] = None) -> SongInfoBatch:
    """Measure every path with the exact query, on `threads` threads (default: one per processor).

    Returns a SongInfoBatch of three numpy arrays with a row per path: the
    records, the library's result and the errno. A file that cannot be
    opened or read is a row with its result and errno (a record of zeros if
    it was not opened), never an exception; so is a name holding a NUL byte
    (result -2). TypeError for an element that is not a path. Needs numpy.
    On Windows a list of str names goes through GetSongInfoBatchW, so every
    name opens (where the library has it; else through the ANSI code page).
    """
    _c.need("numpy", "song_info_batch")
    import numpy as np
    listed = paths if isinstance(paths, (list, tuple)) else list(paths)
    return _batch_into(listed, np.empty(len(listed), dtype=song_info_dtype()), threads)


def _batch_into(listed: Sequence[Path], infos: npt.NDArray[np.void], threads: Optional[int]) -> SongInfoBatch:
    """Measures `listed` into `infos` (records of at least 72 bytes, SongInfo's fields first)."""
    import numpy as np
    count = len(listed)
    call = _c.get_song_info_batch
    keep: Any
    if _c.get_song_info_batch_w is not None and count and all(isinstance(os.fspath(p), str) for p in listed):
        keep, pointers = _wide_pointers([os.fspath(p) for p in listed])  # type: ignore[misc]
        call = _c.get_song_info_batch_w
    else:
        keep, pointers = _pointers(listed)
    results = np.empty(count, dtype=np.int32)
    errors = np.empty(count, dtype=np.int32)
    pointer_at, info_at = pointers.ctypes.data, infos.ctypes.data
    result_at, error_at = results.ctypes.data, errors.ctypes.data
    pointer_size, info_size = pointers.itemsize, infos.dtype.itemsize

    def work(start: int, stop: int, _keep: Any = (keep, pointers, infos, results, errors)) -> None:
        status = call(pointer_at + start * pointer_size, stop - start, info_at + start * info_size, info_size,
                      result_at + start * 4, error_at + start * 4)
        if status != _c.MEASURED:
            raise RuntimeError(f"songtime: GetSongInfoBatch returned {status}")

    run_in_chunks(count, thread_count(threads, count), work)
    return SongInfoBatch(infos, results, errors)


_STATUS_WORDS = ("ok", "no-frames", "read-error", "open-failed")


def song_infos(paths: Iterable[Path], threads: Optional[int] = None) -> npt.NDArray[np.void]:
    """The records of every path, in order, as a numpy structured array (dtype song_record_dtype()).

    Each record holds SongInfo's fields, then `seconds` (samples / sample
    rate; ms / 1000 where the rate changes mid-stream), `errno` and `status`
    ("ok", "no-frames", "read-error", "open-failed"). A path that cannot be
    opened is a record of zeros with status "open-failed" and its errno.
    The values are numpy's: `records.tolist()` (or `records[i].tolist()`)
    gives plain Python tuples of int, float and str, as a database wants
    them. Needs numpy.
    """
    _c.need("numpy", "song_infos")
    import numpy as np
    listed = paths if isinstance(paths, (list, tuple)) else list(paths)
    records = np.empty(len(listed), dtype=song_record_dtype())
    batch = _batch_into(listed, records, threads)
    fill_record_columns(records, batch.results, batch.errors)
    return records


def fill_record_columns(records: npt.NDArray[np.void], results: npt.NDArray[np.int32],
                        errors: npt.NDArray[np.int32]) -> None:
    """Writes the seconds, errno and status of records whose SongInfo fields the library filled in."""
    import numpy as np
    rate = records["sample_rate"]
    exact = ((records["flags"] & _FLAG_FORMAT_CHANGE) == 0) & (rate != 0)
    records["seconds"] = np.where(exact, records["samples"] / np.maximum(rate, 1), records["ms"] / 1000)
    records["errno"] = errors
    codes = np.select([results == _c.MEASURED, results == _c.NO_AUDIO, results == _c.READ_ERROR], [0, 1, 2], 3)
    records["status"] = np.array(_STATUS_WORDS)[codes]


_FLAG_FORMAT_CHANGE = 0x0400


# Names a directory walk measures, in any letter case.
AUDIO_NAME = re.compile(r"\.(mp3|mp2|mp1|mpa|mpga)\Z", re.IGNORECASE)


def walk_audio_files(directory: str) -> list[str]:
    """The MPEG audio files under `directory`, as the songtime command finds them: sorted by name, links followed.

    OSError when `directory` itself cannot be listed; folders below it that
    cannot be are passed over, as are links back into a folder already walked.
    """
    found: list[str] = []
    seen: set[tuple[int, int]] = set()

    def walk(folder: str, top: bool) -> None:
        try:
            info = os.stat(folder)
            with os.scandir(folder) as listing:
                entries = sorted(listing, key=lambda entry: os.fsencode(entry.name))
        except OSError:
            if top:
                raise
            return
        key = (info.st_dev, info.st_ino)
        if key in seen:
            return
        seen.add(key)
        for entry in entries:
            try:
                is_directory = entry.is_dir()
            except OSError:
                is_directory = False
            if is_directory:
                walk(entry.path, False)
            elif AUDIO_NAME.search(entry.name):
                found.append(entry.path)

    walk(directory, True)
    return found
