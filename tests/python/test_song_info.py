"""Tests of songtime.song_info and songtime.song_info_from_bytes against the shared library."""

from __future__ import annotations

import dataclasses
import errno
import enum
import os
import pathlib
import sys
import threading

import pytest

import songtime

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"
MP2 = SAMPLES / "tones-48k.mp2"

# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames of 1152 samples.
L3_FRAME = b"\xff\xfb\x90\x00" + bytes(413)


def id3v2(size: int) -> bytes:
    """An ID3v2.3 tag of `size` body bytes (zeros), size written seven bits a byte."""
    return b"ID3\x03\x00\x00" + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + bytes(size)


ID3V1 = b"TAG" + bytes(125)


def sample_files() -> list[pathlib.Path]:
    return sorted(path for path in SAMPLES.iterdir() if path.suffix != ".tsv")


@pytest.mark.parametrize("path", sample_files(), ids=lambda path: path.name)
def test_path_and_bytes_agree_on_samples(path: pathlib.Path) -> None:
    info = songtime.song_info(path)
    assert info == songtime.song_info_from_bytes(path.read_bytes())
    assert info.samples > 0 and info.audio_frames > 0
    assert info.ms == info.samples * 1000 // info.sample_rate
    assert info.bitrate_mode in (songtime.BitrateMode.CBR, songtime.BitrateMode.VBR)


def test_fields_of_a_built_stream(tmp_path: pathlib.Path) -> None:
    data = id3v2(1000) + L3_FRAME * 100 + ID3V1
    path = tmp_path / "built.mp3"
    path.write_bytes(data)
    info = songtime.song_info(path)
    # The average bitrate is the audio bytes over the playing time: 417-byte frames are 127.7 kbit/s.
    assert info == songtime.SongInfo(
        samples=115200, ms=2612, sample_rate=44100, channels=2, mpeg_version=10, layer=3, audio_frames=100,
        audio_bytes=41700, first_frame_offset=1010, encoder_delay=0, encoder_padding=0, bitrate=41700 * 8 * 44100 // 115200,
        bitrate_mode=songtime.BitrateMode.CBR, flags=songtime.SongFlag.ID3V2 | songtime.SongFlag.ID3V1)
    assert songtime.SongFlag.ID3V1 in info.flags and songtime.SongFlag.XING not in info.flags
    assert isinstance(info.flags, songtime.SongFlag)
    with pytest.raises(dataclasses.FrozenInstanceError):
        info.samples = 0  # type: ignore[misc]


@pytest.mark.parametrize("data", [
    pytest.param(b"", id="empty"),
    pytest.param(b"no audio here\n" * 50, id="text"),
])
def test_no_audio_is_zeros_not_an_error(tmp_path: pathlib.Path, data: bytes) -> None:
    path = tmp_path / "no-audio.mp3"
    path.write_bytes(data)
    info = songtime.song_info(path)
    assert info == songtime.song_info_from_bytes(data)
    assert (info.samples, info.ms, info.audio_frames, info.bitrate_mode) == (0, 0, 0, songtime.BitrateMode.NONE)


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview], ids=lambda kind: kind.__name__)
def test_bytes_like_inputs(wrap: type) -> None:
    data = MP2.read_bytes()
    assert songtime.song_info_from_bytes(wrap(data)) == songtime.song_info(MP2)


@pytest.mark.parametrize("path", [
    pytest.param(str(MP2), id="str"),
    pytest.param(os.fsencode(MP2), id="bytes"),
    pytest.param(MP2, id="pathlib"),
])
def test_path_kinds(path: songtime.StrOrBytesPath) -> None:
    assert songtime.song_info(path).samples == songtime.song_info(MP2).samples


@pytest.mark.parametrize("make, error, number", [
    pytest.param(lambda tmp: tmp / "missing.mp3", FileNotFoundError, errno.ENOENT, id="missing"),
    pytest.param(lambda tmp: tmp / "missing-dir" / "song.mp3", FileNotFoundError, errno.ENOENT, id="missing-dir"),
    pytest.param(lambda tmp: tmp, IsADirectoryError, errno.EISDIR, id="directory"),
    pytest.param(lambda tmp: "", FileNotFoundError, errno.ENOENT, id="empty-name"),
])
def test_open_failure_raises_like_song_time(tmp_path: pathlib.Path, make, error: type, number: int) -> None:
    path = make(tmp_path)
    with pytest.raises(error) as caught:
        songtime.song_info(path)
    assert caught.value.errno == number
    assert caught.value.filename == os.fspath(path)
    with pytest.raises(error):
        songtime.song_time(path)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_fifo_is_refused_at_once(tmp_path: pathlib.Path) -> None:
    fifo = tmp_path / "fifo.mp3"
    os.mkfifo(fifo)
    with pytest.raises(OSError) as caught:
        songtime.song_info(fifo)
    assert caught.value.errno == errno.EINVAL


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="/proc/self/mem is Linux's")
def test_read_error_raises_with_what_came_before() -> None:
    # A regular file whose first bytes (address 0, never mapped) fail to read.
    with pytest.raises(songtime.ReadError) as caught:
        songtime.song_info("/proc/self/mem")
    assert isinstance(caught.value, OSError)
    assert caught.value.errno == errno.EIO
    assert caught.value.filename == "/proc/self/mem"
    assert songtime.SongFlag.READ_ERROR in caught.value.partial.flags


@pytest.mark.parametrize("call, argument, error", [
    pytest.param(songtime.song_info, str(MP2) + "\0.txt", ValueError, id="nul-in-path"),
    pytest.param(songtime.song_info, None, TypeError, id="none-path"),
    pytest.param(songtime.song_info_from_bytes, "not bytes", TypeError, id="str-data"),
    pytest.param(songtime.song_info_from_bytes, None, TypeError, id="none-data"),
])
def test_bad_arguments(call, argument: object, error: type[Exception]) -> None:
    with pytest.raises(error):
        call(argument)


def test_threads_get_the_same_answers() -> None:
    data = MP2.read_bytes()
    expected = songtime.song_info(MP2)
    wrong: list[songtime.SongInfo] = []

    def work() -> None:
        for round in range(50):
            got = songtime.song_info(MP2) if round % 2 else songtime.song_info_from_bytes(data)
            if got != expected:
                wrong.append(got)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


# MPEG-1 Layer III, 128 kbit/s: 417-byte frames at 44.1 kHz, 384 at 48 kHz.
L3_44K = b"\xff\xfb\x90\x00" + bytes(413)
L3_48K = b"\xff\xfb\x94\x00" + bytes(380)


@pytest.mark.parametrize("data, seconds", [
    pytest.param(L3_44K * 20, 20 * 1152 / 44100, id="one-rate"),
    # Where the rate changes, each sample at its own frame's rate: the milliseconds.
    pytest.param(L3_44K * 10 + L3_48K * 10, 0.501, id="rate-change"),
    pytest.param(bytes(1000), 0.0, id="no-audio"),
])
def test_seconds(data: bytes, seconds: float) -> None:
    info = songtime.song_info_from_bytes(data)
    assert info.seconds == seconds
    assert (songtime.SongFlag.FORMAT_CHANGE in info.flags) == (seconds == 0.501)


@pytest.mark.parametrize("path", sample_files(), ids=lambda path: path.name)
def test_seconds_of_the_samples_are_exact(path: pathlib.Path) -> None:
    info = songtime.song_info(path)
    assert info.seconds == info.samples / info.sample_rate


def test_results_are_plain_python_values() -> None:
    import dataclasses
    import sqlite3
    data = id3v2(100) + L3_44K * 20
    info = songtime.song_info_from_bytes(data)
    values = dataclasses.astuple(info)
    assert all(type(value) in (int, float) or isinstance(value, enum.Enum) for value in values)
    columns = [f"c{i}" for i in range(len(values))]
    with sqlite3.connect(":memory:") as database:
        database.execute(f"CREATE TABLE t ({', '.join(columns)})")
        database.execute(f"INSERT INTO t VALUES ({', '.join('?' * len(values))})", values)
        stored = database.execute("SELECT * FROM t").fetchone()
        types = database.execute(f"SELECT {', '.join(f'typeof({c})' for c in columns)} FROM t").fetchone()
    assert stored == values
    assert set(types) <= {"integer", "real"} and types[-1] == "real"
