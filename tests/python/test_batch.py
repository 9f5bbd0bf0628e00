"""Tests of the batch calls: song_info_batch and song_infos against song_info, error rows, threads."""

from __future__ import annotations

import errno
import os
import pathlib
import re
import sys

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
        assert {name: int(record[name]) for name in FIELDS} == {name: int(getattr(single, name) or 0) for name in FIELDS}, path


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


# MPEG-1 Layer III, 128 kbit/s: 417-byte frames at 44.1 kHz, 384 at 48 kHz.
L3_44K = b"\xff\xfb\x90\x00" + bytes(413)
L3_48K = b"\xff\xfb\x94\x00" + bytes(380)


def test_song_infos_rows_carry_status_errno_and_seconds(tmp_path: pathlib.Path) -> None:
    good = str(SAMPLES / "tones-48k.mp2")
    (tmp_path / "empty.mp3").write_bytes(b"")
    (tmp_path / "change.mp3").write_bytes(L3_44K * 10 + L3_48K * 10)
    cases = [  # path, status, errno
        (good, "ok", 0),
        (str(tmp_path / "missing.mp3"), "open-failed", errno.ENOENT),
        (str(tmp_path / "empty.mp3"), "no-frames", 0),        # opened, no audio: not the row above
        (str(tmp_path), "open-failed", errno.EISDIR),
        (good + "\0.txt", "open-failed", 0),
        ("/proc/self/mem", "read-error", errno.EIO),
        (str(tmp_path / "change.mp3"), "ok", 0),
    ]
    records = songtime.song_infos([path for path, _, _ in cases] * 40, threads=3)
    assert records.dtype == songtime.song_record_dtype()
    assert records["status"].tolist() == [status for _, status, _ in cases] * 40
    assert records["errno"].tolist() == [number for _, _, number in cases] * 40
    for (path, status, _), record in zip(cases, records):
        single = songtime.song_info(path) if status == "ok" else None
        expected = single.seconds if single is not None else 0.0
        assert record["seconds"] == expected, path
        if single is not None:
            assert {name: int(record[name]) for name in FIELDS} == {name: int(getattr(single, name) or 0) for name in FIELDS}
    assert records["seconds"][-1] == 0.501  # the rate changes: the milliseconds


def test_song_infos_tolist_gives_plain_values_a_database_stores() -> None:
    import sqlite3
    records = songtime.song_infos(audio_files(SAMPLES) + ["/nonexistent.mp3"])
    rows = records.tolist()
    assert all(type(value) in (int, float, str) for row in rows for value in row)
    with sqlite3.connect(":memory:") as database:
        names = records.dtype.names
        assert names is not None
        database.execute(f"CREATE TABLE t ({', '.join(names)})")
        database.executemany(f"INSERT INTO t VALUES ({', '.join('?' * len(names))})", rows)
        assert database.execute("SELECT * FROM t").fetchall() == rows
        assert database.execute("SELECT DISTINCT typeof(samples), typeof(seconds), typeof(status) FROM t").fetchall() \
            == [("integer", "real", "text")]


def test_wide_names_lie_where_their_pointers_say() -> None:
    import ctypes
    from songtime import _batch
    names = ["a.mp3", "", "ünïcödé/日本.mp3", "bad\0name", "\U0001f3b5.mp3", "last"]
    keep, pointers = _batch._wide_pointers(names)
    assert pointers[3] == 0
    for name, pointer in zip(names, pointers.tolist()):
        if "\0" in name:
            continue
        encoded = name.encode("utf-16-le")
        assert ctypes.string_at(pointer, len(encoded) + 2) == encoded + b"\0\0"
    assert keep.dtype.itemsize == 2


@pytest.mark.parametrize("call, module, named", [
    pytest.param(lambda: songtime.song_infos([]), "numpy", "songtime.song_infos", id="song_infos"),
    pytest.param(lambda: songtime.song_info_batch([]), "numpy", "songtime.song_info_batch", id="song_info_batch"),
    pytest.param(lambda: songtime.read_durations([]), "numpy", "songtime.read_durations", id="read_durations"),
    pytest.param(lambda: songtime.read_durations([]), "pandas", "songtime.read_durations",
                 id="read_durations-pandas"),
    pytest.param(lambda: songtime.durations_meta(), "pandas", "songtime.durations_meta", id="durations_meta"),
    pytest.param(lambda: __import__("songtime.dask").dask.read_durations([]), "pandas",
                 "songtime.dask.read_durations", id="dask.read_durations"),
])
def test_a_missing_module_is_named_with_the_call_and_how_to_install_it(monkeypatch: pytest.MonkeyPatch,
                                                                       call: object, module: str, named: str) -> None:
    monkeypatch.setitem(sys.modules, module, None)  # import now fails as where it is not installed
    with pytest.raises(ModuleNotFoundError) as caught:
        call()  # type: ignore[operator]
    message = str(caught.value)
    assert message.startswith(f"{named} needs {module}"), message
    assert f"apt-get install python3-{module}" in message and "/usr/bin/python3" in message
    assert caught.value.name == module


def test_checks_needs_no_numpy(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "numpy", None)
    assert [result.verdict for result in songtime.checks([SAMPLES / "tones-48k.mp2"] * 3)] == ["ok"] * 3
    assert [result.verdict for result in songtime.checks([SAMPLES / "tones-48k.mp2"] * 3, findings=False)] == ["ok"] * 3
