"""read_durations: many sources (paths, directories, bytes, file objects, archives, URLs) into a typed DataFrame.

Local paths go to the batch query on the thread pool; everything else is
brought into memory (archive members read in place, URLs fetched together
per file system through fsspec) and measured from there on the same pool.
"""

from __future__ import annotations

import errno as errno_names
import io
import os
import re
import sys
from typing import TYPE_CHECKING, Any, Iterable, Optional, Union, cast

from . import _batch
from . import _library as _c

if TYPE_CHECKING:
    import tarfile
    import zipfile

    import numpy as np
    import numpy.typing as npt
    import pandas as pd

Source = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]", "os.PathLike[bytes]", io.IOBase,
               "tarfile.TarFile", "zipfile.ZipFile", Any]

# The status column's values, by the library's result (as the songtime command spells them).
STATUS_NAMES = {_c.MEASURED: "ok", _c.NO_AUDIO: "no-frames", _c.READ_ERROR: "read-error",
                _c.OPEN_FAILED: "open-failed", _c.BAD_ARGUMENT: "open-failed"}
_STATUS_ORDER = ["ok", "no-frames", "read-error", "open-failed"]

# A URL is a protocol, "://", then the rest (file:// included).
_URL = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://")
# Local names that are read as archives of files rather than measured.
_TAR_NAME = re.compile(r"\.(tar|tar\.gz|tgz|tar\.bz2|tbz2|tar\.xz|txz)\Z", re.IGNORECASE)
_ZIP_NAME = re.compile(r"\.zip\Z", re.IGNORECASE)
_ARCHIVE_MARKS = (".t", ".T", ".z", ".Z")  # how every archive name's suffix starts
_ARCHIVE_IN_LIST = re.compile(r"\.(tar|tar\.gz|tgz|tar\.bz2|tbz2|tar\.xz|txz|zip)(\0|\Z)", re.IGNORECASE)

# A file's bytes: a bytes object, or (address, size, what keeps them mapped).
Blob = Union[bytes, tuple[int, int, Any]]

# Bytes held in memory (archive members, fetched URLs, file objects) before
# they are measured and let go; and URLs fetched at a time.
_FLUSH_BYTES = 64 << 20
_FETCH_BATCH = 1024

_FLAG_FORMAT_CHANGE = 0x0400
_VBR = 2


def durations_meta() -> pd.DataFrame:
    """An empty DataFrame with read_durations' columns and dtypes (a dask DataFrame's meta)."""
    _c.need("numpy", "durations_meta")
    _c.need("pandas", "durations_meta")
    import numpy as np
    return _frame([], _empty_rows(0), np.empty(0, np.int32), np.empty(0, np.int32))


def _empty_rows(count: int) -> npt.NDArray[np.void]:
    import numpy as np
    return np.zeros(count, dtype=_batch.song_info_dtype())


def _error_number(error: BaseException) -> int:
    if isinstance(error, FileNotFoundError):
        return errno_names.ENOENT
    if isinstance(error, PermissionError):
        return errno_names.EACCES
    number = getattr(error, "errno", None)
    return number if isinstance(number, int) and number > 0 else errno_names.EIO


class _Rows:
    """The rows being gathered, in output order: where each comes from, and its path column."""

    def __init__(self, threads: Optional[int]) -> None:
        self.threads = threads
        self.pending_bytes = 0
        # What flush() measured: row numbers, their records and results.
        self.measured: list[tuple[list[int], npt.NDArray[np.void], npt.NDArray[np.int32]]] = []
        self.labels: list[Optional[str]] = []
        self.local: list[tuple[int, Union[str, bytes]]] = []       # row, name for the library
        self.blobs: list[tuple[int, Blob]] = []                   # row, the file's bytes, not yet measured
        self.mapped: list[Any] = []                               # mappings the blobs point into
        self.urls: list[tuple[int, str]] = []                     # row, URL for fsspec
        self.failed: list[tuple[int, int]] = []                   # row, errno (could not be read)

    def add_label(self, label: Optional[str]) -> int:
        self.labels.append(label)
        return len(self.labels) - 1

    def add_local(self, path: Union[str, bytes], label: Optional[str] = None) -> None:
        name = path if isinstance(path, str) else os.fsdecode(path)
        if _TAR_NAME.search(name) and os.path.isfile(path):
            self.add_tar(name)
        elif _ZIP_NAME.search(name) and os.path.isfile(path):
            self.add_zip(name)
        else:
            self.local.append((self.add_label(name if label is None else label), path))

    def add_blob(self, label: Optional[str], data: Blob) -> None:
        self.add_bytes(self.add_label(label), data)

    def add_bytes(self, row: int, data: Blob) -> None:
        self.blobs.append((row, data))
        if isinstance(data, bytes):  # (mapped members cost no memory of their own)
            self.pending_bytes += len(data)
            if self.pending_bytes >= _FLUSH_BYTES:
                self.flush()

    def flush(self) -> None:
        """Measures the bytes held so far and lets them go, so memory stays bounded however many files come."""
        if not self.blobs:
            return
        import numpy as np
        count = len(self.blobs)
        infos = _empty_rows(count)
        results = np.empty(count, dtype=np.int32)
        _measure_blobs([(index, data) for index, (_, data) in enumerate(self.blobs)], infos, results, self.threads)
        self.measured.append(([row for row, _ in self.blobs], infos, results))
        self.blobs = []
        self.pending_bytes = 0

    def add_failure(self, label: Optional[str], error: BaseException) -> None:
        self.failed.append((self.add_label(label), _error_number(error)))

    def add_tar(self, path: str, archive: Optional[tarfile.TarFile] = None) -> None:
        import tarfile
        # An uncompressed tar on disk is mapped: its members are measured where
        # they lie, whatever the shard's size, and nothing is copied.
        base: Optional[tuple[int, int, Any]] = None
        try:
            if archive is not None:
                opened = archive
            else:
                try:
                    opened = tarfile.open(path, "r:")
                    base = self.map_file(path)
                except tarfile.ReadError:
                    opened = tarfile.open(path, "r:*")  # compressed: read through the decompressor
        except (OSError, tarfile.TarError) as error:
            self.add_failure(path, error)
            return
        try:
            for member in opened:
                if member.isfile() and _batch.AUDIO_NAME.search(member.name):
                    label = f"tar://{member.name}::{path}"
                    if base is not None and not member.issparse() and member.offset_data + member.size <= base[1]:
                        self.add_blob(label, (base[0] + member.offset_data, member.size, base[2]))
                        continue
                    try:
                        content = opened.extractfile(member)
                        self.add_blob(label, content.read() if content is not None else b"")
                    except (OSError, tarfile.TarError) as error:
                        self.add_failure(label, error)
        except (OSError, tarfile.TarError) as error:  # the archive ends or breaks part-way
            self.add_failure(path, error)
        finally:
            if archive is None:
                opened.close()

    def map_file(self, path: str) -> Optional[tuple[int, int, Any]]:
        """The address and size of `path` mapped read-only, kept until the rows are measured; None if it cannot be."""
        import mmap

        import numpy as np
        try:
            with open(path, "rb") as file:
                size = os.fstat(file.fileno()).st_size
                if size == 0:
                    return None
                mapping = mmap.mmap(file.fileno(), size, access=mmap.ACCESS_READ)
        except (OSError, ValueError):
            return None
        view = np.frombuffer(mapping, dtype=np.uint8)  # holds the mapping open while it lives
        self.mapped.append(view)
        return int(view.ctypes.data), size, view

    def add_zip(self, path: str, archive: Optional[zipfile.ZipFile] = None) -> None:
        import zipfile
        try:
            opened = archive if archive is not None else zipfile.ZipFile(path)
        except (OSError, zipfile.BadZipFile) as error:
            self.add_failure(path, error)
            return
        try:
            for member in opened.infolist():
                if not member.is_dir() and _batch.AUDIO_NAME.search(member.filename):
                    label = f"zip://{member.filename}::{path}"
                    try:
                        self.add_blob(label, opened.read(member))
                    except (OSError, zipfile.BadZipFile, RuntimeError) as error:  # RuntimeError: encrypted
                        self.add_failure(label, error)
        finally:
            if archive is None:
                opened.close()

    def add(self, source: Source) -> None:
        # The archive modules only if the host has them loaded: an archive object means it has.
        tarfile, zipfile = sys.modules.get("tarfile"), sys.modules.get("zipfile")
        if isinstance(source, str):
            if _URL.match(source):
                if source.startswith("file://"):
                    self.add_local(source[len("file://"):], source)
                else:
                    self.urls.append((self.add_label(source), source))
            else:
                self.add_local(source)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            self.add_blob(None, bytes(source))
        elif tarfile is not None and isinstance(source, tarfile.TarFile):
            self.add_tar(str(source.name) if source.name is not None else "", source)
        elif zipfile is not None and isinstance(source, zipfile.ZipFile):
            self.add_zip(str(source.filename) if source.filename is not None else "", source)
        elif isinstance(source, os.PathLike):
            path = os.fspath(source)
            self.add_local(path)
        elif isinstance(source, io.TextIOBase):
            raise TypeError("read_durations: a file object must be opened in binary mode ('rb')")
        elif hasattr(source, "read"):
            reader: Any = source
            name = getattr(reader, "name", None)
            label = name if isinstance(name, str) else None
            try:
                data = reader.read()
            except OSError as error:
                self.add_failure(label, error)
                return
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError(f"read_durations: {type(source).__name__} is not opened in binary mode")
            self.add_blob(label, bytes(data))
        else:
            raise TypeError(f"read_durations: cannot measure a {type(source).__name__}")


def _fetch(rows: _Rows) -> None:
    """Fetches the URLs, each file system's together, _FETCH_BATCH at a time (fsspec's async ones concurrently)."""
    if not rows.urls:
        return
    _c.need("fsspec", "read_durations (for a URL)")
    import fsspec
    import fsspec.core
    by_protocol: dict[str, list[tuple[int, str]]] = {}
    for row, url in rows.urls:
        by_protocol.setdefault(url.split("://", 1)[0].lower(), []).append((row, url))
    for protocol, wanted in by_protocol.items():
        # A protocol fsspec does not know, or one whose packages are missing,
        # is the environment's fault, not a file's: ValueError or ImportError.
        fs = fsspec.filesystem(protocol)
        for first in range(0, len(wanted), _FETCH_BATCH):
            part = wanted[first:first + _FETCH_BATCH]
            keys = [fs._strip_protocol(url) for _, url in part]
            for (row, _), content in zip(part, _cat_files(fs, keys)):
                if isinstance(content, BaseException):
                    rows.failed.append((row, _error_number(content)))
                else:
                    rows.add_bytes(row, bytes(content))


def _cat_files(fs: Any, keys: list[str]) -> list[Any]:
    """Each file's bytes, or the exception that fetching it raised; all at once on an async file system.

    File by file, not fs.cat(list): that would take a "?" or "*" in a URL
    (a query string, a signed URL) for a glob pattern.
    """
    if getattr(fs, "async_impl", False):
        import asyncio

        from fsspec.asyn import sync

        async def fetch_all() -> list[Any]:
            return list(await asyncio.gather(*(fs._cat_file(key) for key in keys), return_exceptions=True))

        fetched: list[Any] = sync(fs.loop, fetch_all)
        return fetched
    contents: list[Any] = []
    for key in keys:
        try:
            contents.append(fs.cat_file(key))
        except Exception as error:  # a row with its errno, as for any file that cannot be read
            contents.append(error)
    return contents


def _measure_blobs(blobs: list[tuple[int, Blob]], infos: npt.NDArray[np.void], results: npt.NDArray[np.int32],
                   threads: Optional[int]) -> None:
    """Measures each blob into its row of `infos` and `results`."""
    info_at, size = infos.ctypes.data, _c.SONG_INFO_SIZE
    call = _c.get_song_info_from_memory_at

    def work(start: int, stop: int) -> None:
        for row, data in blobs[start:stop]:
            infos["size"][row] = size
            if isinstance(data, bytes):
                results[row] = call(data, len(data), info_at + row * size)
            else:
                address, length, _ = data
                results[row] = call(address, length, info_at + row * size)

    _batch.run_in_chunks(len(blobs), _batch.thread_count(threads, len(blobs)), work)


def read_durations(sources: Union[Source, Iterable[Source]], threads: Optional[int] = None) -> pd.DataFrame:
    """Measure every source into a pandas DataFrame, one row per file, in order.

    A source is a local path (str or os.PathLike; a directory stands for the
    MPEG audio files under it, a .tar/.tar.gz/.zip file for the MPEG audio
    members in it, read without extracting), a URL that fsspec opens
    ("https://...", "s3://...", "file://..."; fetched concurrently), bytes or a
    buffer holding a whole file, a binary file object (read to its end), or an
    open tarfile.TarFile or zipfile.ZipFile. A single str or path is one
    source. A file that cannot be opened, fetched or read is a row with its
    status and errno, never an exception. Needs numpy and pandas (and fsspec
    for URLs).

    Columns: path (string; <NA> for bytes and unnamed file objects; an
    archive member as "tar://member::archive"), samples, seconds (samples /
    sample_rate; ms / 1000 where the rate changes mid-stream), duration (the
    same, its name of 1.2, kept for 1.3), ms, sample_rate, channels, mpeg_version, layer, bitrate,
    bitrate_mode ("cbr", "vbr"), vbr (whether bitrate_mode is "vbr", kept for 1.3), audio_frames,
    audio_bytes, first_frame_offset, encoder_delay, encoder_padding, flags, status ("ok", "no-frames",
    "read-error", "open-failed") and errno. The measured columns are <NA> for
    a file that was not opened; the stream's format columns also for one
    without audio.
    """
    _c.need("numpy", "read_durations")
    _c.need("pandas", "read_durations")
    import numpy as np
    listed: list[Any]
    archives = tuple(module.TarFile if name == "tarfile" else module.ZipFile
                     for name in ("tarfile", "zipfile") if (module := sys.modules.get(name)) is not None)
    if isinstance(sources, (str, bytes, bytearray, memoryview, os.PathLike, io.IOBase) + archives):
        listed = [sources]
    else:
        listed = list(cast(Iterable[Any], sources))
    try:
        # The usual list: local names only, measured as they are. (The finds
        # spare most lists the slower search for archive names.)
        joined = "\0".join(listed)
        plain = "://" not in joined and not (any(mark in joined for mark in _ARCHIVE_MARKS)
                                             and _ARCHIVE_IN_LIST.search(joined))
    except TypeError:
        plain = False
    if plain:
        labels: list[Optional[str]] = listed
        batch = _batch.song_info_batch(listed, threads)
        infos, results, errors = batch.infos, batch.results, batch.errors
    else:
        rows = _Rows(threads)
        for source in listed:
            rows.add(source)
        _fetch(rows)
        rows.flush()
        rows.mapped.clear()  # the archives' mappings are no longer read
        labels = rows.labels
        count = len(labels)
        infos = _empty_rows(count)
        results = np.full(count, _c.OPEN_FAILED, dtype=np.int32)
        errors = np.zeros(count, dtype=np.int32)
        if rows.local:
            where = np.fromiter((row for row, _ in rows.local), dtype=np.intp, count=len(rows.local))
            local = _batch.song_info_batch([name for _, name in rows.local], threads)
            infos[where], results[where], errors[where] = local.infos, local.results, local.errors
        for measured_rows, measured, measured_results in rows.measured:
            where = np.array(measured_rows, dtype=np.intp)
            infos[where], results[where], errors[where] = measured, measured_results, 0
        for row, number in rows.failed:
            errors[row] = number
    labels, infos, results, errors = _expand_directories(labels, infos, results, errors, threads)
    return _frame(labels, infos, results, errors)


def _expand_directories(labels: list[Optional[str]], infos: npt.NDArray[np.void], results: npt.NDArray[np.int32],
                        errors: npt.NDArray[np.int32], threads: Optional[int]
                        ) -> tuple[list[Optional[str]], npt.NDArray[np.void], npt.NDArray[np.int32], npt.NDArray[np.int32]]:
    """Puts the files under each directory (found by the library's EISDIR) in the directory's place."""
    import numpy as np
    directories = np.flatnonzero((results == _c.OPEN_FAILED) & (errors == errno_names.EISDIR))
    if len(directories) == 0:
        return labels, infos, results, errors
    parts: list[tuple[list[Optional[str]], Any, Any, Any]] = []
    done = 0
    for row in directories.tolist():
        name = labels[row]
        if name is not None and name.startswith("file://"):
            name = name[len("file://"):]
        try:
            files = _batch.walk_audio_files(name) if name is not None else []
        except OSError as error:  # the directory cannot be listed: it stays a row, with the reason
            errors[row] = _error_number(error)
            continue
        parts.append((labels[done:row], infos[done:row], results[done:row], errors[done:row]))
        inner = _batch.song_info_batch(files, threads)
        parts.append((list(files), inner.infos, inner.results, inner.errors))
        done = row + 1
    parts.append((labels[done:], infos[done:], results[done:], errors[done:]))
    joined_labels = [label for part in parts for label in part[0]]
    return (joined_labels, np.concatenate([p[1] for p in parts]), np.concatenate([p[2] for p in parts]),
            np.concatenate([p[3] for p in parts]))


def _frame(labels: list[Optional[str]], infos: npt.NDArray[np.void], results: npt.NDArray[np.int32],
           errors: npt.NDArray[np.int32]) -> pd.DataFrame:
    import numpy as np
    import pandas as pd
    opened = results >= 0
    not_opened = ~opened
    no_audio = not_opened | (results == _c.NO_AUDIO)

    def column(field: str, dtype: Any, mask: npt.NDArray[np.bool_]) -> Any:
        return pd.arrays.IntegerArray(np.ascontiguousarray(infos[field], dtype=dtype), mask.copy())

    samples = infos["samples"]
    rate = infos["sample_rate"]
    # Seconds from the samples and the rate; the milliseconds where the rate changes mid-stream.
    changes = (infos["flags"] & _FLAG_FORMAT_CHANGE) != 0
    with np.errstate(divide="ignore", invalid="ignore"):
        seconds = np.where(changes | (rate == 0), infos["ms"] / 1000.0, samples / np.maximum(rate, 1))
    seconds = np.where(opened, seconds, 0.0)
    status_codes = np.select([results == _c.MEASURED, results == _c.NO_AUDIO, results == _c.READ_ERROR],
                             [0, 1, 2], 3).astype(np.int8)
    data = {
        "path": pd.array(labels, dtype="string"),
        "samples": column("samples", np.uint64, not_opened),
        "seconds": pd.arrays.FloatingArray(np.ascontiguousarray(seconds, dtype=np.float64), not_opened.copy()),
        # The name of 1.2, kept beside `seconds` for 1.3.
        "duration": pd.arrays.FloatingArray(np.ascontiguousarray(seconds, dtype=np.float64), not_opened.copy()),
        "ms": column("ms", np.uint32, not_opened),
        "sample_rate": column("sample_rate", np.uint32, no_audio),
        "channels": column("channels", np.uint8, no_audio),
        "mpeg_version": column("mpeg_version", np.uint8, no_audio),
        "layer": column("layer", np.uint8, no_audio),
        "bitrate": column("bitrate", np.uint32, no_audio),
        "bitrate_mode": pd.Categorical.from_codes(np.where(no_audio, -1, infos["bitrate_mode"] == _VBR).astype(np.int8),
                                                  categories=["cbr", "vbr"]),
        # The column of 1.2, kept beside `bitrate_mode` for 1.3.
        "vbr": pd.arrays.BooleanArray(np.ascontiguousarray(infos["bitrate_mode"] == _VBR), no_audio.copy()),
        "audio_frames": column("audio_frames", np.uint32, not_opened),
        "audio_bytes": column("audio_bytes", np.uint64, not_opened),
        "first_frame_offset": column("first_frame_offset", np.uint64, no_audio),
        "encoder_delay": column("encoder_delay", np.uint32, not_opened),
        "encoder_padding": column("encoder_padding", np.uint32, not_opened),
        "flags": column("flags", np.uint32, not_opened),
        "status": pd.Categorical.from_codes(status_codes, categories=_STATUS_ORDER),
        "errno": pd.arrays.IntegerArray(np.ascontiguousarray(errors, dtype=np.int32),
                                        np.zeros(len(errors), dtype=np.bool_)),
    }
    return pd.DataFrame(data, copy=False)
