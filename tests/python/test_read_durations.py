"""Tests of read_durations: every kind of source into the typed DataFrame, failed files as rows."""

from __future__ import annotations

import errno
import io
import os
import pathlib
import shutil
import tarfile
import zipfile

import pytest

import songtime
from conftest import Served

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"
MP2 = SAMPLES / "tones-48k.mp2"
VBR = SAMPLES / "sweep-vbr.mp3"

DTYPES = {
    "path": "string", "samples": "UInt64", "seconds": "Float64", "duration": "Float64", "ms": "UInt32",
    "sample_rate": "UInt32", "channels": "UInt8", "mpeg_version": "UInt8", "layer": "UInt8", "bitrate": "UInt32",
    "bitrate_mode": "category", "vbr": "boolean", "audio_frames": "UInt32", "audio_bytes": "UInt64",
    "first_frame_offset": "UInt64", "encoder_delay": "UInt32", "encoder_padding": "UInt32", "flags": "UInt32",
    "status": "category", "errno": "Int32",
}


def expect_row(row: "pd.Series", path: pathlib.Path) -> None:
    info = songtime.song_info(path)
    assert row["status"] == "ok" and row["errno"] == 0
    assert (row["samples"], row["ms"], row["sample_rate"], row["channels"], row["layer"], row["bitrate"]) == (
        info.samples, info.ms, info.sample_rate, info.channels, info.layer, info.bitrate)
    assert row["seconds"] == row["duration"] == info.seconds == info.samples / info.sample_rate
    assert row["vbr"] == (info.bitrate_mode == songtime.BitrateMode.VBR)
    assert row["bitrate_mode"] == info.bitrate_mode.name.lower()
    assert (row["audio_frames"], row["audio_bytes"], row["first_frame_offset"]) == (
        info.audio_frames, info.audio_bytes, info.first_frame_offset)
    assert (row["encoder_delay"], row["encoder_padding"], row["flags"]) == (
        info.encoder_delay, info.encoder_padding, int(info.flags))


def test_columns_are_typed_and_failures_are_rows(tmp_path: pathlib.Path) -> None:
    (tmp_path / "text.mp3").write_bytes(b"no audio here\n")
    frame = songtime.read_durations([str(MP2), str(tmp_path / "missing.mp3"), tmp_path / "text.mp3", str(VBR)])
    assert {name: str(dtype) for name, dtype in frame.dtypes.items()} == DTYPES
    assert frame["status"].tolist() == ["ok", "open-failed", "no-frames", "ok"]
    assert frame["errno"].tolist() == [0, errno.ENOENT, 0, 0]
    expect_row(frame.iloc[0], MP2)
    expect_row(frame.iloc[3], VBR)
    assert frame.iloc[1][["samples", "seconds", "duration", "ms", "sample_rate", "flags"]].isna().all()
    # No audio: zero samples, but no format to speak of.
    assert frame.iloc[2]["samples"] == 0 and frame.iloc[2]["duration"] == 0
    assert frame.iloc[2][["sample_rate", "channels", "layer", "bitrate", "bitrate_mode", "vbr",
                          "first_frame_offset"]].isna().all()
    assert frame.iloc[1][["bitrate_mode", "audio_frames"]].isna().all() and frame.iloc[2]["audio_frames"] == 0
    assert frame["path"].tolist() == [str(MP2), str(tmp_path / "missing.mp3"), str(tmp_path / "text.mp3"), str(VBR)]
    assert {name: str(dtype) for name, dtype in songtime.durations_meta().dtypes.items()} == DTYPES


def test_a_directory_stands_for_its_audio_files(tmp_path: pathlib.Path) -> None:
    (tmp_path / "sub").mkdir()
    shutil.copyfile(MP2, tmp_path / "sub" / "b.MP2")
    shutil.copyfile(VBR, tmp_path / "a.mp3")
    (tmp_path / "notes.txt").write_text("liner notes")
    frame = songtime.read_durations([str(VBR), str(tmp_path), str(MP2)], threads=2)
    assert frame["path"].tolist() == [str(VBR), str(tmp_path / "a.mp3"), str(tmp_path / "sub" / "b.MP2"), str(MP2)]
    assert (frame["status"] == "ok").all()
    assert songtime.read_durations(str(tmp_path))["samples"].tolist() == [
        songtime.song_info(VBR).samples, songtime.song_info(MP2).samples]
    assert songtime.read_durations("file://" + str(tmp_path))["path"].tolist() == [
        str(tmp_path / "a.mp3"), str(tmp_path / "sub" / "b.MP2")]
    if os.geteuid() != 0:
        locked = tmp_path / "locked"
        locked.mkdir(mode=0o300)  # can be entered, not listed
        unlisted = songtime.read_durations([locked])
        assert unlisted["status"].tolist() == ["open-failed"] and unlisted["errno"][0] == errno.EACCES


class Unnamed(io.RawIOBase):
    """A binary stream with no name, read in small pieces."""

    def __init__(self, data: bytes) -> None:
        self.data = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: "bytearray | memoryview") -> int:  # type: ignore[override]
        chunk = self.data.read(min(len(buffer), 1000))
        buffer[:len(chunk)] = chunk
        return len(chunk)


def test_bytes_buffers_and_file_objects() -> None:
    data = MP2.read_bytes()
    with open(MP2, "rb") as opened:
        frame = songtime.read_durations([data, bytearray(data), memoryview(data), opened, Unnamed(data)])
    assert frame["path"].isna().tolist() == [True, True, True, False, True]
    assert frame["path"][3] == str(MP2)
    for index in range(len(frame)):
        expect_row(frame.iloc[index], MP2)
    with open(MP2, "r") as text:
        with pytest.raises(TypeError):
            songtime.read_durations([text])
    with pytest.raises(TypeError):
        songtime.read_durations([3.5])


def make_shard(folder: pathlib.Path, name: str, mode: str) -> pathlib.Path:
    """A tar shard as datasets ship them: a clip and its metadata, per sample."""
    shard = folder / name
    with tarfile.open(shard, mode) as archive:
        for stem, source in (("000", MP2), ("001", VBR)):
            archive.add(source, arcname=f"clips/{stem}{source.suffix}")
            text = b'{"speaker": 7}'
            member = tarfile.TarInfo(f"clips/{stem}.json")
            member.size = len(text)
            archive.addfile(member, io.BytesIO(text))
    return shard


@pytest.mark.parametrize("name, mode", [("shard.tar", "w"), ("shard.tar.gz", "w:gz")])
def test_tar_members_without_extracting(tmp_path: pathlib.Path, name: str, mode: str) -> None:
    shard = make_shard(tmp_path, name, mode)
    frame = songtime.read_durations(str(shard))
    assert frame["path"].tolist() == [f"tar://clips/000.mp2::{shard}", f"tar://clips/001.mp3::{shard}"]
    expect_row(frame.iloc[0], MP2)
    expect_row(frame.iloc[1], VBR)
    assert list(tmp_path.iterdir()) == [shard]  # nothing extracted
    with tarfile.open(shard) as archive:
        assert songtime.read_durations([archive])["samples"].tolist() == frame["samples"].tolist()
    assert songtime.read_durations("file://" + str(shard))["path"].tolist() == frame["path"].tolist()


def test_zip_members_and_broken_archives(tmp_path: pathlib.Path) -> None:
    shard = tmp_path / "shard.zip"
    with zipfile.ZipFile(shard, "w") as archive:
        archive.write(MP2, "a/clip.mp2")
        archive.writestr("a/clip.txt", "transcript")
    frame = songtime.read_durations([shard])
    assert frame["path"].tolist() == [f"zip://a/clip.mp2::{shard}"]
    expect_row(frame.iloc[0], MP2)
    (tmp_path / "broken.tar").write_bytes(b"not a tar at all" * 100)
    broken = songtime.read_durations([str(tmp_path / "broken.tar"), str(MP2)])
    assert broken["status"].tolist() == ["open-failed", "ok"]


def test_file_and_http_urls(served: Served) -> None:
    pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    names = sorted(path.name for path in (served.folder / "clips").iterdir())
    urls = [f"{served.url}/clips/{name}" for name in names]
    local = [str(served.folder / "clips" / name) for name in names]
    sources = urls + [f"{served.url}/clips/missing.mp3", "file://" + local[0], urls[0] + "?sig=a*b[c]"]
    frame = songtime.read_durations(sources, threads=4)
    expected = songtime.read_durations(local)
    assert frame["path"].tolist() == sources
    columns = ["samples", "ms", "sample_rate", "bitrate", "flags", "status"]
    assert frame.iloc[:len(urls)][columns].reset_index(drop=True).equals(expected[columns])
    assert frame.iloc[-3]["status"] == "open-failed" and frame.iloc[-3]["errno"] == errno.ENOENT
    assert frame.iloc[-2]["samples"] == expected.iloc[0]["samples"]
    assert frame.iloc[-1]["samples"] == expected.iloc[0]["samples"]  # a query string is no glob pattern


def test_cut_tar_shard_fails_its_last_member_only(tmp_path: pathlib.Path) -> None:
    """Regression guard: a member that runs past the end of a mapped shard is never read past it."""
    shard = make_shard(tmp_path, "shard.tar", "w")
    data = shard.read_bytes()
    with tarfile.open(shard) as archive:
        last = archive.getmember("clips/001.mp3")
    cut = tmp_path / "cut.tar"
    cut.write_bytes(data[:last.offset_data + last.size // 2])
    frame = songtime.read_durations([cut, str(MP2)])
    assert frame["status"].tolist()[0] == "ok" and frame["status"].tolist()[-1] == "ok"
    expect_row(frame.iloc[0], MP2)
    assert "open-failed" in frame["status"].tolist()[1:-1]


def test_bytes_are_measured_in_bounded_batches(monkeypatch: pytest.MonkeyPatch, served: Served) -> None:
    """However many files come in memory or over the network, only a batch of them is held at a time."""
    pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    from songtime import _frame
    names = sorted(path.name for path in (served.folder / "clips").iterdir())
    sources: list[object] = []
    for name in names:
        sources += [f"{served.url}/clips/{name}", (served.folder / "clips" / name).read_bytes()]
    whole = songtime.read_durations(sources)
    monkeypatch.setattr(_frame, "_FLUSH_BYTES", 50_000)
    monkeypatch.setattr(_frame, "_FETCH_BATCH", 3)
    flushes: list[int] = []
    flush = _frame._Rows.flush

    def counted(rows: "_frame._Rows") -> None:
        flushes.append(len(rows.blobs))
        flush(rows)

    monkeypatch.setattr(_frame._Rows, "flush", counted)
    batched = songtime.read_durations(sources, threads=3)
    assert batched.equals(whole)
    assert len([count for count in flushes if count]) > 10 and (whole["status"] == "ok").all()
