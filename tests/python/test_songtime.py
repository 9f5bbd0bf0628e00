"""Tests of the ctypes module songtime.py against the shared library."""

from __future__ import annotations

import csv
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import songtime

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"
MP2 = SAMPLES / "tones-48k.mp2"


def expected_samples() -> list[tuple[str, int, int]]:
    with open(SAMPLES / "expected.tsv", newline="") as table:
        return [(row["file"], int(row["ms"]), int(row["ticks"]))
                for row in csv.DictReader(table, delimiter="\t")]


@pytest.mark.parametrize("name, ms, ticks", expected_samples(), ids=lambda value: str(value))
def test_bundled_samples(name: str, ms: int, ticks: int) -> None:
    result = songtime.song_time(SAMPLES / name)
    assert result == songtime.SongTime(ms=ms, ticks=ticks)
    assert (result.ms, result.ticks) == (ms, ticks)


class NamedPath:
    """Any os.PathLike, not only pathlib's."""

    def __init__(self, path: str) -> None:
        self.path = path

    def __fspath__(self) -> str:
        return self.path


@pytest.mark.parametrize("path", [
    pytest.param(str(MP2), id="str"),
    pytest.param(os.fsencode(MP2), id="bytes"),
    pytest.param(MP2, id="pathlib"),
    pytest.param(NamedPath(str(MP2)), id="pathlike"),
])
def test_path_kinds(path: songtime.StrOrBytesPath) -> None:
    assert songtime.song_time(path) == (2520, 226800)


def test_name_outside_ascii(tmp_path: pathlib.Path) -> None:
    copy = tmp_path / "Čajkovskij – ♪ 48k.mp2"
    shutil.copyfile(MP2, copy)
    assert songtime.song_time(copy) == (2520, 226800)
    assert songtime.song_time(str(copy)) == (2520, 226800)


@pytest.mark.parametrize("make", [
    pytest.param(lambda tmp: tmp / "missing.mp3", id="missing"),
    pytest.param(lambda tmp: tmp, id="directory"),
    pytest.param(lambda tmp: tmp / "missing-dir" / "song.mp3", id="missing-folder"),
    pytest.param(lambda tmp: "", id="empty-name"),
])
def test_open_failure_raises(tmp_path: pathlib.Path, make) -> None:
    path = make(tmp_path)
    with pytest.raises(FileNotFoundError) as caught:
        songtime.song_time(path)
    assert caught.value.filename == os.fspath(path)


@pytest.mark.parametrize("content", [
    pytest.param(b"", id="empty"),
    pytest.param(b"just some text, no audio\n" * 40, id="text"),
])
def test_file_without_frames_is_zero_not_an_error(tmp_path: pathlib.Path, content: bytes) -> None:
    path = tmp_path / "no-audio.mp3"
    path.write_bytes(content)
    assert songtime.song_time(path) == (0, 0)


@pytest.mark.parametrize("path, error", [
    pytest.param(str(MP2) + "\0.txt", ValueError, id="nul-in-str"),
    pytest.param(os.fsencode(MP2) + b"\0.txt", ValueError, id="nul-in-bytes"),
    pytest.param(None, TypeError, id="none"),
    pytest.param(42, TypeError, id="int"),
])
def test_bad_arguments(path: object, error: type[Exception]) -> None:
    with pytest.raises(error):
        songtime.song_time(path)  # type: ignore[arg-type]


@pytest.mark.skipif(not os.environ.get("SONGTIME_LIBRARY") or not sys.platform.startswith("linux"),
                    reason="needs the built library named by SONGTIME_LIBRARY")
def test_finds_library_beside_module(tmp_path: pathlib.Path) -> None:
    shutil.copyfile(songtime.__file__, tmp_path / "songtime.py")
    shutil.copyfile(os.environ["SONGTIME_LIBRARY"], tmp_path / "libsongtime.so.1")
    env = {key: value for key, value in os.environ.items()
           if key not in ("SONGTIME_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    script = "import songtime; print(songtime.LIBRARY_PATH); print(tuple(songtime.song_time(%r)))" % str(MP2)
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    assert out == [str(tmp_path / "libsongtime.so.1"), "(2520, 226800)"]
