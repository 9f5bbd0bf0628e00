"""Tests of the batch calls: song_info_batch and song_infos against song_info, error rows, threads."""

from __future__ import annotations

import errno
import os
import pathlib
import re

import pytest

import songtime

np = pytest.importorskip("numpy")

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"
CORPUS = pathlib.Path(os.environ.get("SONGTIME_CORPUS_DIR", ROOT.parent / "shared" / "corpus"))

# SongInfo's fields as the dataclass names them; the dtype adds `size`.
FIELDS = ["samples", "ms", "sample_rate", "channels", "mpeg_version", "layer", "audio_frames", "audio_bytes",
          "first_frame_offset", "encoder_delay", "encoder_padding", "bitrate", "bitrate_mode", "flags"]


def audio_files(folder: pathlib.Path) -> list[str]:
    return sorted(str(path) for path in folder.iterdir() if path.is_file() and path.suffix != ".tsv")


def expect_rows_match_single_calls(paths: list[str], threads: int) -> None:
    batch = songtime.song_info_batch(paths, threads=threads)
    assert batch.infos.dtype == songtime.song_info_dtype() and batch.infos.dtype.itemsize == 72
    for path, record, result, error in zip(paths, batch.infos, batch.results, batch.errors):
        try:
            single = songtime.song_info(path)
        except songtime.ReadError as failure:
            single = failure.partial
            assert result == 2
        else:
            assert result == (0 if single.audio_frames else 1), path
            assert error == 0
        assert record["size"] == 72
        assert {name: int(record[name]) for name in FIELDS} == {name: int(getattr(single, name)) for name in FIELDS}, path


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_rows_match_single_calls_on_samples(threads: int) -> None:
    expect_rows_match_single_calls(audio_files(SAMPLES) * 50, threads)


@pytest.mark.skipif(not (CORPUS / "MANIFEST.tsv").exists(), reason="no shared corpus")
@pytest.mark.parametrize("threads", [1, 4])
def test_rows_match_single_calls_on_shared_corpus(threads: int) -> None:
    expect_rows_match_single_calls(audio_files(CORPUS), threads)


def test_error_rows_stand_in_order(tmp_path: pathlib.Path) -> None:
    good = str(SAMPLES / "tones-48k.mp2")
    (tmp_path / "empty.mp3").write_bytes(b"")
    fifo = tmp_path / "fifo.mp3"
    os.mkfifo(fifo)
    cases = [
        (good, 0, 0),
        (str(tmp_path / "missing.mp3"), -1, errno.ENOENT),
        (str(tmp_path), -1, errno.EISDIR),
        (str(fifo), -1, errno.EINVAL),           # refused at once, no writer waited for
        (good + "\0.txt", -2, 0),                # C would open another name: not opened at all
        (str(tmp_path / "empty.mp3"), 1, 0),
        ("", -1, errno.ENOENT),
        ("/proc/self/mem", 2, errno.EIO),        # a read that fails at once
        (os.fsencode(good), 0, 0),
        (pathlib.Path(good), 0, 0),
    ]
    batch = songtime.song_info_batch([path for path, _, _ in cases], threads=2)
    assert batch.results.tolist() == [result for _, result, _ in cases]
    assert batch.errors.tolist() == [number for _, _, number in cases]
    not_opened = batch.results < 0
    assert (batch.infos["samples"][not_opened] == 0).all() and (batch.infos["size"] == 72).all()
    assert batch.infos["samples"][0] == batch.infos["samples"][-1] == songtime.song_info(good).samples


def test_thread_counts_and_empty_lists() -> None:
    paths = audio_files(SAMPLES) * 300
    one = songtime.song_infos(paths, threads=1)
    for threads in (2, 7, None):
        assert (songtime.song_infos(paths, threads=threads) == one).all()
    assert len(songtime.song_infos([])) == 0
    assert len(songtime.song_infos(iter(paths[:3]))) == 3
    with pytest.raises(ValueError):
        songtime.song_infos(paths, threads=0)
    with pytest.raises(TypeError):
        songtime.song_infos([None])  # type: ignore[list-item]


def test_version_is_the_librarys() -> None:
    header = (ROOT / "include" / "songtime.h").read_text()
    found = re.search(r'^#define SONGTIME_VERSION_STRING "([^"]+)"$', header, re.MULTILINE)
    assert found is not None and songtime.__version__ == found.group(1)


def test_a_failing_chunk_stops_the_pool_before_the_call_returns() -> None:
    """Regression guard: no helper thread may still be writing into the caller's arrays once the call is over."""
    from songtime import _batch
    import threading
    import time

    done: list[int] = []

    def work(start: int, stop: int) -> None:
        if start == 0:
            time.sleep(0.05)
            raise KeyboardInterrupt  # what Ctrl-C raises on the calling thread
        time.sleep(0.001)
        done.append(start)

    before = threading.active_count()
    with pytest.raises(KeyboardInterrupt):
        _batch.run_in_chunks(100_000, 4, work)
    seen = len(done)
    assert threading.active_count() == before
    time.sleep(0.05)
    assert len(done) == seen and seen < 100_000 // 64
