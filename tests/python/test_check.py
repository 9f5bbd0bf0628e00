"""Tests of songtime.check and songtime.check_bytes against the shared library."""

from __future__ import annotations

import dataclasses
import errno
import os
import sys
import pathlib
import threading

import pytest

import songtime
from songtime import _check

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"
MP2 = SAMPLES / "tones-48k.mp2"

# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
L3_FRAME = b"\xff\xfb\x90\x00" + bytes(413)
L3_MONO = b"\xff\xfb\x90\xc0" + bytes(413)
JUNK = bytes(range(0x21, 0x21 + 90)) * 2
ID3V1 = b"TAG" + bytes(125)
Kind = songtime.FindingKind


@pytest.mark.parametrize("data, damage, notes", [
    pytest.param(L3_FRAME * 20, [], [], id="clean"),
    pytest.param(JUNK + L3_FRAME * 20, [(Kind.JUNK_BEFORE_AUDIO, 0)], [], id="junk-before"),
    pytest.param(L3_FRAME * 10 + bytes(100) + L3_FRAME * 10, [(Kind.ZEROS_BETWEEN_FRAMES, 4170)], [],
                 id="zeros-between"),
    pytest.param(L3_FRAME * 20 + L3_FRAME[:200], [(Kind.CUT_FRAME, 8340)], [], id="cut-frame"),
    pytest.param(L3_FRAME * 10 + ID3V1 + L3_FRAME * 10, [(Kind.ID3V1_IN_STREAM, 4170)], [], id="id3v1-in-stream"),
    # A change of channel mode loses nothing: a note since 1.3 (1.2: damage, kind 20).
    pytest.param(L3_FRAME * 10 + L3_MONO * 10, [], [(Kind.CHANNEL_MODE_CHANGE, 4170)], id="channel-mode-change"),
    pytest.param(L3_FRAME * 20 + ID3V1, [], [(Kind.ID3V1_TAG, 8340)], id="id3v1-at-the-end"),
])
def test_damage_where_it_starts(tmp_path: pathlib.Path, data: bytes, damage: list[tuple[songtime.FindingKind, int]],
                                notes: list[tuple[songtime.FindingKind, int]]) -> None:
    path = tmp_path / "built.mp3"
    path.write_bytes(data)
    result = songtime.check(path)
    assert result == songtime.check_bytes(data)
    assert [(f.kind, f.offset) for f in result.damage] == damage
    assert [(f.kind, f.offset) for f in result.findings if not f.damage] == notes
    assert (result.damage_count, result.note_count) == (len(damage), len(notes))
    assert result.damaged == bool(damage) and result.verdict == ("damaged" if damage else "ok")
    assert result.info == songtime.song_info(path)
    for finding in result.findings:
        assert isinstance(finding.kind, songtime.FindingKind)
        assert finding.damage == finding.kind.is_damage
        assert finding.offset + finding.bytes <= len(data)


def test_information_is_no_damage() -> None:
    data = MP2.read_bytes()
    result = songtime.check_bytes(data + ID3V1)
    assert not result.damaged
    assert [f.kind for f in result.findings] == [Kind.ID3V1_TAG]
    assert result.findings[0].offset == len(data)
    assert Kind.ID3V1_TAG.label == "id3v1-tag"


def test_music_crc_option() -> None:
    data = MP2.read_bytes()
    assert songtime.check_bytes(data, music_crc=False) == songtime.check_bytes(data)


def test_open_failure_raises(tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError) as caught:
        songtime.check(tmp_path / "missing.mp3")
    assert caught.value.errno == errno.ENOENT
    with pytest.raises(IsADirectoryError):
        songtime.check(tmp_path)
    with pytest.raises(ValueError):
        songtime.check(str(MP2) + "\0.txt")
    with pytest.raises(TypeError):
        songtime.check_bytes("not bytes")  # type: ignore[arg-type]


def test_threads_get_the_same_findings() -> None:
    data = L3_FRAME * 10 + JUNK + L3_FRAME * 10
    expected = songtime.check_bytes(data)
    wrong: list[songtime.SongCheck] = []

    def work() -> None:
        for _ in range(50):
            got = songtime.check_bytes(data)
            if got != expected:
                wrong.append(got)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


# An ID3v2.3 tag whose size (syncsafe 0x800 = 2,048 bytes) runs past the end of its 60-byte file.
ID3V2_PAST_END = b"ID3\x03\x00\x00\x00\x00\x10\x00" + bytes(50)


# The verdict table every front-end is held to, and the empty file.
@pytest.mark.parametrize("data, verdict, status, damage_count", [
    pytest.param(bytes(4000), "no-frames", "no-frames", 1, id="zeros-only"),
    pytest.param(JUNK + L3_FRAME + L3_FRAME[:200], "damaged", "ok", 2, id="junk-frame-and-cut-frame"),
    # A frame with no header after it is no stream: one junk run, no audio.
    pytest.param(JUNK + L3_FRAME[:200], "no-frames", "no-frames", 1, id="junk-and-one-cut-frame"),
    pytest.param(L3_FRAME * 20, "ok", "ok", 0, id="clean-stream"),
    pytest.param(ID3V2_PAST_END, "damaged", "no-frames", 1, id="id3v2-past-end-no-frame"),
    pytest.param(b"", "no-frames", "no-frames", 0, id="empty"),
    pytest.param(b"not audio at all\n" * 20, "no-frames", "no-frames", 1, id="text"),
])
def test_verdict(tmp_path: pathlib.Path, data: bytes, verdict: str, status: str, damage_count: int) -> None:
    path = tmp_path / "built.mp3"
    path.write_bytes(data)
    for result in (songtime.check(path), songtime.check_bytes(data), songtime.checks([path])[0]):
        assert (result.verdict, result.status, result.damage_count, result.errno) == (verdict, status, damage_count, 0)
        assert result.damaged == (verdict == "damaged")
        assert result.note_count == len(result.findings) - len(result.damage)
        assert isinstance(result.seconds, float) and result.samples == result.info.samples  # type: ignore[union-attr]


def test_checks_keeps_order_and_gives_rows_for_files_not_opened(tmp_path: pathlib.Path) -> None:
    built = {"clean.mp3": L3_FRAME * 20, "junk.mp3": JUNK + L3_FRAME * 20, "empty.mp3": b"",
             "cut.mp3": L3_FRAME * 20 + L3_FRAME[:200]}
    for name, data in built.items():
        (tmp_path / name).write_bytes(data)
    os.mkfifo(tmp_path / "fifo.mp3")
    failing = {str(tmp_path / "missing.mp3"): errno.ENOENT, str(tmp_path): errno.EISDIR,
               str(tmp_path / "fifo.mp3"): errno.EINVAL, "a\0b.mp3": errno.EINVAL}
    paths = ([str(tmp_path / name) for name in built] + list(failing)) * 30
    for threads in (1, 4, None):
        results = songtime.checks(iter(paths), threads=threads)
        assert len(results) == len(paths)
        for path, result in zip(paths, results):
            if path in failing:
                assert (result.verdict, result.status, result.errno) == ("open-failed", "open-failed", failing[path])
                assert result.findings == () and result.info is None and result.seconds is None
            else:
                assert result == songtime.check(path), path
    assert songtime.checks([]) == []
    assert songtime.checks([MP2], music_crc=False) == [songtime.check(MP2, music_crc=False)]
    with pytest.raises(TypeError):
        songtime.checks([MP2, 3])  # type: ignore[list-item]
    with pytest.raises(ValueError):
        songtime.checks([MP2], threads=0)


def without_findings(result: songtime.SongCheck) -> songtime.SongCheck:
    return dataclasses.replace(result, findings=())


@pytest.mark.parametrize("batch", [pytest.param(True, id="CheckSongBatch"),
                                   pytest.param(False, id="a-library-without-CheckSongBatch")])
def test_checks_without_findings_is_check_less_its_findings(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch,
                                                            batch: bool) -> None:
    """Every row of checks(findings=False) is check()'s result for its path with no findings, its kinds those found."""
    if not batch:
        monkeypatch.setattr(_check, "_check_song_batch", None)
    built = {"clean.mp3": L3_FRAME * 20, "empty.mp3": b"", "tags.mp3": ID3V1, "cut.mp3": L3_FRAME * 20 + L3_FRAME[:200],
             # damage of three kinds, and a note
             "spliced.mp3": JUNK + L3_FRAME * 10 + ID3V1 + L3_FRAME * 10 + L3_MONO * 10 + L3_FRAME[:100]}
    for name, data in built.items():
        (tmp_path / name).write_bytes(data)
    os.mkfifo(tmp_path / "fifo.mp3")
    failing = {str(tmp_path / "missing.mp3"): errno.ENOENT, str(tmp_path): errno.EISDIR,
               str(tmp_path / "fifo.mp3"): errno.EINVAL, "a\0b.mp3": errno.EINVAL, b"a\0b.mp3": errno.EINVAL}
    paths: list[songtime.StrOrBytesPath] = [tmp_path / name for name in built] + [MP2, os.fsencode(MP2)]
    if sys.platform.startswith("linux"):
        paths.append("/proc/self/mem")  # a regular file whose first read fails
    paths = (paths + list(failing)) * 40
    for threads in (1, 3, None):
        results = songtime.checks(iter(paths), threads=threads, findings=False)
        assert len(results) == len(paths)
        for path, result in zip(paths, results):
            if path in failing:
                assert (result.verdict, result.status, result.errno) == ("open-failed", "open-failed", failing[path])
                assert result.info is None and result.kinds == frozenset()
                continue
            single = songtime.check(path)
            assert result == without_findings(single), path
            assert result.kinds == {finding.kind for finding in single.findings}, path
            assert result.damage_kinds == {finding.kind for finding in single.damage}, path
            if result.status != "read-error":
                assert result.info == songtime.song_info(path)
    spliced = songtime.checks([tmp_path / "spliced.mp3"], findings=False)[0]
    assert spliced.damage_kinds == {Kind.JUNK_BEFORE_AUDIO, Kind.ID3V1_IN_STREAM, Kind.CUT_FRAME}
    assert spliced.kinds == spliced.damage_kinds | {Kind.CHANNEL_MODE_CHANGE}
    assert songtime.checks([], findings=False) == []
    assert songtime.checks([MP2], music_crc=False, findings=False) == [
        without_findings(songtime.check(MP2, music_crc=False))]
    with pytest.raises(TypeError):
        songtime.checks([MP2, 3], findings=False)  # type: ignore[list-item]


def test_kinds_words_keep_kinds_this_module_does_not_know() -> None:
    kinds = _check._kinds_of(1 << 20 | 1 << 8, 1 << 0 | 1 << 31)
    assert kinds == {Kind.CUT_FRAME, Kind(20), Kind.CHANNEL_MODE_CHANGE, Kind(63)}
    assert sorted(kind.label for kind in kinds) == ["channel-mode-change", "cut-frame", "kind-20", "kind-63"]
    assert _check._kinds_of(0, 0) == frozenset()


def test_checks_with_findings_is_the_same_on_files_long_and_short(tmp_path: pathlib.Path,
                                                                  monkeypatch: pytest.MonkeyPatch) -> None:
    """Whether the first files send the rest to threads or keep them on one, every result is check()'s."""
    paths = [tmp_path / f"{index}.mp3" for index in range(100)]
    for index, path in enumerate(paths):
        path.write_bytes(L3_FRAME * (index + 1) + (JUNK if index % 3 else b""))
    for seconds in (0.0, 1.0):  # every file long enough for threads; none
        monkeypatch.setattr(_check, "_THREADS_FROM_SECONDS_PER_FILE", seconds)
        for threads in (1, 4):
            assert songtime.checks(paths, threads=threads) == [songtime.check(path) for path in paths]
