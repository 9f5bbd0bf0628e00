"""Tests of songtime.check and songtime.check_bytes against the shared library."""

from __future__ import annotations

import errno
import pathlib
import threading

import pytest

import songtime

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"
MP2 = SAMPLES / "tones-48k.mp2"

# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
L3_FRAME = b"\xff\xfb\x90\x00" + bytes(413)
L3_MONO = b"\xff\xfb\x90\xc0" + bytes(413)
JUNK = bytes(range(0x21, 0x21 + 90)) * 2
ID3V1 = b"TAG" + bytes(125)
Kind = songtime.FindingKind


@pytest.mark.parametrize("data, damage", [
    pytest.param(L3_FRAME * 20, [], id="clean"),
    pytest.param(JUNK + L3_FRAME * 20, [(Kind.JUNK_BEFORE_AUDIO, 0)], id="junk-before"),
    pytest.param(L3_FRAME * 10 + bytes(100) + L3_FRAME * 10, [(Kind.ZEROS_BETWEEN_FRAMES, 4170)], id="zeros-between"),
    pytest.param(L3_FRAME * 20 + L3_FRAME[:200], [(Kind.CUT_FRAME, 8340)], id="cut-frame"),
    pytest.param(L3_FRAME * 10 + ID3V1 + L3_FRAME * 10, [(Kind.ID3V1_IN_STREAM, 4170)], id="id3v1-in-stream"),
    pytest.param(L3_FRAME * 10 + L3_MONO * 10, [(Kind.CHANNEL_MODE_CHANGE, 4170)], id="channel-mode-change"),
    pytest.param(L3_FRAME * 20 + ID3V1, [], id="id3v1-at-the-end"),
])
def test_damage_where_it_starts(tmp_path: pathlib.Path, data: bytes, damage: list[tuple[songtime.FindingKind, int]]) -> None:
    path = tmp_path / "built.mp3"
    path.write_bytes(data)
    result = songtime.check(path)
    assert result == songtime.check_bytes(data)
    assert [(f.kind, f.offset) for f in result.damage] == damage
    assert result.damaged == bool(damage)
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
