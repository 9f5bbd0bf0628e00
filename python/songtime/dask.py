"""songtime.dask.read_durations: read_durations as a dask DataFrame, a partition per batch of files.

The graph stays small: each task's names travel as one bytes object, NUL-
separated (pickled as a single buffer, which the scheduler never walks), and a task
measures a whole batch (by default 2,000 files, against the few milliseconds
a task costs the scheduler and the worker), so 1 M files are 500 tasks.
"""

from __future__ import annotations

import glob as globbing
import hashlib
import os
import re
from typing import TYPE_CHECKING, Iterable, Optional, Union

from . import _frame
from . import _library as _c

if TYPE_CHECKING:
    from dask.dataframe.core import DataFrame as DaskDataFrame

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["read_durations", "DEFAULT_BATCH_SIZE"]

# Files per task, at most: a task then spends well over 90 % of its time measuring.
DEFAULT_BATCH_SIZE = 2000
# With fewer files than that fills every worker a few times over, batches
# shrink (to this many at least) so that the workers get even shares.
_MIN_BATCH_SIZE = 500
_TASKS_PER_WORKER_THREAD = 4


def _auto_batch_size(count: int) -> int:
    """DEFAULT_BATCH_SIZE, or less when the current client's workers would otherwise get uneven shares."""
    try:
        from distributed import default_client
        threads = sum(default_client().nthreads().values())  # type: ignore[no-untyped-call]
    except (ImportError, ValueError):  # no distributed, or no client: the local scheduler
        threads = 1
    even = -(-count // max(1, threads * _TASKS_PER_WORKER_THREAD))
    return max(_MIN_BATCH_SIZE, min(DEFAULT_BATCH_SIZE, even))

_GLOB = re.compile(r"[*?[]")
_URL = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://")


def _expand(sources: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]) -> list[str]:
    """A glob pattern (local or fsspec URL) becomes the names it matches, sorted; a list stays as it is."""
    if isinstance(sources, (str, os.PathLike)):
        pattern = os.fspath(sources)
        if not _GLOB.search(pattern):
            return [pattern]
        if _URL.match(pattern) and not pattern.startswith("file://"):
            import fsspec.core
            fs, _, matched = fsspec.core.get_fs_token_paths(pattern)
            return sorted(fs.unstrip_protocol(path) for path in matched)
        if pattern.startswith("file://"):
            pattern = pattern[len("file://"):]
        return sorted(globbing.glob(pattern, recursive=True))
    names = list(sources)
    try:
        "\0".join(names)  # type: ignore[arg-type]
        return names  # type: ignore[return-value]  # all str already: the usual list, taken as it is
    except TypeError:
        return [os.fspath(source) for source in names]


def _measure_partition(names: bytes, start: int, threads: Optional[int]) -> pd.DataFrame:
    import pandas as pd
    listed = os.fsdecode(names).split("\0")[:-1]  # each name ends in a NUL
    frame = _frame.read_durations(listed, threads=threads)
    frame.index = pd.RangeIndex(start, start + len(frame))
    return frame


def read_durations(paths_or_glob_or_urls: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]],
                   batch_size: Optional[int] = None, threads: Optional[int] = 1) -> DaskDataFrame:
    """A dask DataFrame with read_durations' columns, one partition per `batch_size` files.

    batch_size defaults to DEFAULT_BATCH_SIZE (2,000) files, or fewer (500 at
    least) when the files would not give the current client's workers four
    tasks each.

    The argument is a list of local paths or fsspec URLs, or a single glob
    pattern ("clips/**/*.mp3", "s3://bucket/clips/*.mp3"). Each task measures
    its batch on `threads` threads (default 1: a cluster's parallelism comes
    from its workers; None uses every processor a worker has). The index runs
    from 0 over all files, so the divisions are known. Directories and
    archives in the list are measured as read_durations measures them, their
    files in their place, so such partitions hold more rows than their share
    of the index: list the files themselves when the index matters.
    """
    for module in ("numpy", "pandas", "dask.dataframe"):
        _c.need(module, "dask.read_durations")
    import numpy as np
    from dask.dataframe.io.io import from_map
    if batch_size is not None and (isinstance(batch_size, bool) or not isinstance(batch_size, int) or batch_size < 1):
        raise ValueError(f"batch_size must be a positive int or None, not {batch_size!r}")
    names = _expand(paths_or_glob_or_urls)
    if batch_size is None:
        batch_size = _auto_batch_size(len(names))
    # All names encoded in one pass; each batch is a slice of the one buffer.
    joined = os.fsencode("\0".join(names) + "\0") if names else b""
    ends = np.flatnonzero(np.frombuffer(joined, dtype=np.uint8) == 0)
    if len(ends) != len(names):
        raise ValueError("songtime.dask.read_durations: a name holds a NUL byte")
    starts = list(range(0, len(names), batch_size)) or [0]
    offsets = [0] + [int(ends[start - 1]) + 1 for start in starts[1:]] + [len(joined)]
    batches = [joined[offsets[i]:offsets[i + 1]] for i in range(len(starts))]
    divisions = tuple(starts) + (max(len(names) - 1, 0),)
    # The names are the graph's only bulk: hashing them once is cheaper than
    # letting dask tokenize every batch.
    token = hashlib.blake2b(joined, digest_size=16)
    token.update(f"{batch_size} {threads}".encode())
    frame: DaskDataFrame = from_map(  # type: ignore[no-untyped-call]
        _measure_partition, batches, starts, threads=threads, meta=_frame.durations_meta(), divisions=divisions,
        label="songtime-read-durations", token=token.hexdigest(), enforce_metadata=False)
    return frame
