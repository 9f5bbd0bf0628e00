"""The module's words against the numbers of include/songtime.h, and what it does with a number it does not know."""

from __future__ import annotations

import ctypes
import pathlib
import re

import pytest

import songtime
from songtime import _check

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "songtime.h"
L3_FRAME = b"\xff\xfb\x90\x00" + bytes(413)


def macros(prefix: str) -> dict[str, int]:
    """Every `#define SONGTIME_<prefix>NAME value` of the header, by NAME."""
    number = r"\(?(-?(?:0x[0-9A-Fa-f]+|\d+))u?\)?"
    found = re.findall(r"^#define SONGTIME_" + prefix + r"(\w+)\s+" + number, HEADER.read_text(), re.MULTILINE)
    return {name: int(value, 0) for name, value in found}


needs_header = pytest.mark.skipif(not HEADER.exists(), reason="no include/ beside the tests")


@needs_header
def test_every_finding_kind_of_the_header_has_its_member_and_word() -> None:
    kinds = macros("FINDING_")
    last_damage = kinds.pop("LAST_DAMAGE")
    assert len(kinds) >= 33  # the parse found them
    for name, value in kinds.items():
        kind = songtime.FindingKind(value)
        assert kind.name == name and songtime.FindingKind[name] == value
        assert kind.label == name.lower().replace("_", "-")
        assert kind.is_damage == (value <= last_damage)
    # and no member the header does not have (kind 20, given by 1.2, among them)
    assert {kind.name: kind.value for kind in songtime.FindingKind} == kinds


@needs_header
def test_every_flag_of_the_header_has_its_member_and_word() -> None:
    flags = macros("FLAG_")
    assert {flag.name: flag.value for flag in songtime.SongFlag if flag.value} == flags
    for name, value in flags.items():
        assert songtime.SongFlag(value).words == [name.lower()]


@needs_header
def test_every_verdict_and_result_of_the_header_has_its_word() -> None:
    verdicts = macros("VERDICT_")
    assert songtime.VERDICT_NAMES == {value: name.lower().replace("_", "-") for name, value in verdicts.items()}
    results = macros("")
    words = {"MEASURED": "ok", "NO_AUDIO": "no-frames", "READ_ERROR": "read-error", "OPEN_FAILED": "open-failed",
             "BAD_ARGUMENT": "open-failed"}
    assert songtime.STATUS_NAMES == {results[name]: word for name, word in words.items()}


@pytest.mark.parametrize("value, damage", [pytest.param(36, 0, id="note-of-a-newer-library"),
                                           pytest.param(23, 1, id="damage-of-a-newer-library"),
                                           pytest.param(20, 1, id="channel-mode-change-of-1.2")])
def test_an_unknown_kind_is_kept_with_its_number(value: int, damage: int) -> None:
    raw = _check._SongFindingStruct(size=40, kind=value, offset=417, bytes=3, frame=1, damage=damage, expected=7,
                                    found=9)
    finding = _check._finding(raw)
    assert isinstance(finding.kind, songtime.FindingKind) and finding.kind == value
    assert (finding.kind.label, finding.kind.name) == (f"kind-{value}", f"KIND_{value}")
    assert finding.kind is songtime.FindingKind(value)
    assert (finding.damage, finding.offset, finding.recorded, finding.found) == (bool(damage), 417, 7, 9)
    with pytest.raises(ValueError):
        songtime.FindingKind(-1)


def test_an_unknown_flag_is_kept_with_its_bit() -> None:
    assert songtime.SongFlag(0x8000 | 0x0010 | 0x0008).words == ["lame", "id3v2", "flag-0x8000"]
    assert songtime.SongFlag(0).words == []


class Boom(Exception):
    pass


@pytest.mark.parametrize("call", [pytest.param(lambda path: songtime.check_bytes(path.read_bytes()), id="check_bytes"),
                                  pytest.param(songtime.check, id="check"),
                                  pytest.param(lambda path: songtime.checks([path, path], threads=2), id="checks")])
def test_an_error_inside_the_callback_reaches_the_caller(monkeypatch: pytest.MonkeyPatch, tmp_path: pathlib.Path,
                                                         call: object) -> None:
    path = tmp_path / "junk.mp3"
    path.write_bytes(b"junk" * 50 + L3_FRAME * 10 + b"junk" * 50)  # two findings, so two callbacks
    calls = []

    def failing(raw: _check._SongFindingStruct) -> songtime.Finding:
        calls.append(raw.kind)
        raise Boom(raw.kind)

    monkeypatch.setattr(_check, "_finding", failing)
    with pytest.raises(Boom):
        call(path)  # type: ignore[operator]
    assert calls and len(calls) <= 2  # after the first failure the callback takes no more findings
    monkeypatch.undo()
    assert len(songtime.check(path).findings) == 2


def test_the_check_structure_is_the_headers() -> None:
    assert ctypes.sizeof(_check._SongCheckStruct) == 28 and ctypes.sizeof(_check._SongFindingStruct) == 40
