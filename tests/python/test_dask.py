"""songtime.dask.read_durations on a distributed.LocalCluster of two worker processes: local paths and HTTP URLs."""

from __future__ import annotations

from typing import Iterator

import pytest

import songtime
from conftest import Served

pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
import songtime.dask  # noqa: E402


@pytest.fixture(scope="module")
def client() -> Iterator["distributed.Client"]:
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as connected:
        yield connected


def test_local_paths_glob_and_list(client: "distributed.Client", served: Served) -> None:
    clips = served.folder / "clips"
    frame = songtime.dask.read_durations(str(clips / "*.mp[23]"), batch_size=7)
    names = sorted(str(path) for path in clips.iterdir())
    assert frame.npartitions == -(-len(names) // 7)
    assert frame.divisions == tuple(range(0, len(names), 7)) + (len(names) - 1,)
    assert frame.dtypes.equals(songtime.durations_meta().dtypes)
    got = frame.compute()
    expected = songtime.read_durations(names)
    assert got.index.tolist() == list(range(len(names)))
    assert got.reset_index(drop=True).equals(expected)
    # The same from a list, with a file that is not there: a row, not a failed task.
    listed = songtime.dask.read_durations(names + [str(clips / "missing.mp3")], batch_size=16).compute()
    assert listed["status"].tolist() == ["ok"] * len(names) + ["open-failed"]
    # The default batch: small lists still make at least 500-file tasks.
    assert songtime.dask.read_durations(names).npartitions == 1
    # A task per partition, each carrying its names as one bytes object, not a list the scheduler walks.
    graph = dict(frame.__dask_graph__())
    assert len(graph) == frame.npartitions
    for task in graph.values():
        (batch, start), = [argument for argument in task[1:] if isinstance(argument, tuple)]
        assert isinstance(batch, bytes) and batch.count(b"\0") == min(7, len(names) - start)


def test_http_urls(client: "distributed.Client", served: Served) -> None:
    pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    names = sorted(path.name for path in (served.folder / "clips").iterdir())
    urls = [f"{served.url}/clips/{name}" for name in names]
    got = songtime.dask.read_durations(urls, batch_size=10).compute()
    expected = songtime.read_durations([str(served.folder / "clips" / name) for name in names])
    assert got["path"].tolist() == urls
    columns = [name for name in expected.columns if name != "path"]
    assert got.reset_index(drop=True)[columns].equals(expected[columns])
