"""songtime.dask.read_durations: read_durations as a dask DataFrame, a partition per batch of files.

The graph stays small: each task's names travel as one numpy array of bytes
(pickled as a single buffer, which the scheduler never walks), and a task
measures a whole batch (by default 2,000 files, against the few milliseconds
a task costs the scheduler and the worker), so 1 M files are 500 tasks.
"""

from __future__ import annotations

import glob as globbing
import os
import re
from typing import TYPE_CHECKING, Any, Iterable, Optional, Union

from . import _frame

if TYPE_CHECKING:
    from dask.dataframe.core import DataFrame as DaskDataFrame

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt
    import pandas as pd

__all__ = ["read_durations", "DEFAULT_BATCH_SIZE"]

# Files per task: a task then spends well over 90 % of its time measuring.
DEFAULT_BATCH_SIZE = 2000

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
    return [os.fspath(source) for source in sources]


def _measure_partition(names: npt.NDArray[np.bytes_], start: int, threads: Optional[int]) -> pd.DataFrame:
    import pandas as pd
    frame = _frame.read_durations([os.fsdecode(name) for name in names.tolist()], threads=threads)
    frame.index = pd.RangeIndex(start, start + len(frame))
    return frame


def read_durations(paths_or_glob_or_urls: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]],
                   batch_size: int = DEFAULT_BATCH_SIZE, threads: Optional[int] = 1) -> DaskDataFrame:
    """A dask DataFrame with read_durations' columns, one partition per `batch_size` files.

    The argument is a list of local paths or fsspec URLs, or a single glob
    pattern ("clips/**/*.mp3", "s3://bucket/clips/*.mp3"). Each task measures
    its batch on `threads` threads (default 1: a cluster's parallelism comes
    from its workers; None uses every processor a worker has). The index runs
    from 0 over all files, so the divisions are known. Directories and
    archives in the list are measured as read_durations measures them, their
    files in their place, so such partitions hold more rows than their share
    of the index: list the files themselves when the index matters.
    """
    import numpy as np
    from dask.dataframe.io.io import from_map
    if isinstance(batch_size, bool) or not isinstance(batch_size, int) or batch_size < 1:
        raise ValueError(f"batch_size must be a positive int, not {batch_size!r}")
    names = _expand(paths_or_glob_or_urls)
    encoded = np.array([os.fsencode(name) for name in names], dtype=np.bytes_) if names else np.empty(0, "S1")
    starts = list(range(0, len(names), batch_size)) or [0]
    batches = [encoded[start:start + batch_size] for start in starts]
    divisions = tuple(starts) + (max(len(names) - 1, 0),)
    frame: DaskDataFrame = from_map(  # type: ignore[no-untyped-call]
        _measure_partition, batches, starts, threads=threads, meta=_frame.durations_meta(), divisions=divisions,
        label="songtime-read-durations", enforce_metadata=False)
    return frame
