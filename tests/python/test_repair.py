"""Tests of songtime.repair, repair_bytes and repairs against the shared library, on files built in code."""

from __future__ import annotations

import ctypes
import dataclasses
import errno
import os
import pathlib
import shutil
import subprocess
import wave
from typing import Optional

import pytest

import songtime
from songtime import _check, _repair
from test_vocabulary import macros, needs_header

Kind = songtime.FindingKind

# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames of 1,152 samples.
L3_FRAME = b"\xff\xfb\x90\x00" + bytes(413)
JUNK = bytes(range(0x21, 0x21 + 90)) * 2  # text that holds no frame header
ID3V1 = b"TAG" + b"title".ljust(30, b"\0") + bytes(95)


def id3v2(size: int) -> bytes:
    """An ID3v2.3 tag of `size` body bytes (a TIT2 frame, then zeros), size written seven bits a byte."""
    body = (b"TIT2" + (11).to_bytes(4, "big") + b"\0\0" + b"\0repaired!").ljust(size, b"\0")
    return b"ID3\x03\x00\x00" + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + body


TAG = id3v2(200)

needs_file_repair = pytest.mark.skipif(not songtime.HAS_REPAIR, reason="the library has no RepairSongToFile")

# Each damage the repair undoes: the file, the removals (kind, offset, length), the repaired bytes.
CASES = [
    pytest.param(L3_FRAME * 10 + JUNK + L3_FRAME * 10, [(Kind.JUNK_BETWEEN_FRAMES, 4170, len(JUNK))],
                 L3_FRAME * 20, id="junk-between-frames"),
    pytest.param(JUNK + L3_FRAME * 20 + bytes(300), [(Kind.JUNK_BEFORE_AUDIO, 0, len(JUNK)),
                                                     (Kind.ZEROS_AFTER_AUDIO, len(JUNK) + 8340, 300)],
                 L3_FRAME * 20, id="junk-before-zeros-after"),
    pytest.param(L3_FRAME * 20 + L3_FRAME[:200], [(Kind.CUT_FRAME, 8340, 200)], L3_FRAME * 20, id="cut-last-frame"),
    pytest.param(TAG + L3_FRAME * 20 + L3_FRAME[:200] + ID3V1, [(Kind.CUT_FRAME, len(TAG) + 8340, 200)],
                 TAG + L3_FRAME * 20 + ID3V1, id="cut-by-a-tag-tags-kept"),
    pytest.param(L3_FRAME * 10 + ID3V1 + L3_FRAME * 10, [(Kind.ID3V1_IN_STREAM, 4170, 128)], L3_FRAME * 20,
                 id="id3v1-in-stream"),
    pytest.param(TAG + L3_FRAME * 10 + TAG + L3_FRAME * 10 + ID3V1,
                 [(Kind.ID3V2_IN_STREAM, len(TAG) + 4170, len(TAG))], TAG + L3_FRAME * 20 + ID3V1,
                 id="id3v2-in-stream"),
]


# A protected frame (no protection bit) whose CRC-16 of zeros fails over its side information.
L3_CRC_FAILED = b"\xff\xfa\x90\x00" + b"\x00\x00" + bytes(411)


def removals(report: songtime.RepairReport) -> list[tuple[songtime.FindingKind, int, int]]:
    return [(finding.kind, finding.offset, finding.bytes) for finding in report.removals]


def without_paths(report: songtime.RepairReport) -> songtime.RepairReport:
    """The report as repair_bytes gives it: no paths, no backup, no file flags."""
    return dataclasses.replace(report, path=None, output=None, backup=None, write_flags=())


@pytest.mark.parametrize("data, removed, repaired", CASES)
def test_repair_bytes_removes_the_damage_and_keeps_every_frame(data: bytes, removed: list[tuple[Kind, int, int]],
                                                               repaired: bytes) -> None:
    output, report = songtime.repair_bytes(data)
    assert output == repaired
    assert (report.outcome, report.status, report.changed, report.written) == ("repaired", "ok", True, "written")
    assert removals(report) == removed and all(finding.damage for finding in report.removals)
    assert (report.input_bytes, report.output_bytes, report.removed_bytes) == (len(data), len(repaired),
                                                                               len(data) - len(repaired))
    assert (report.frames_kept, report.frames_removed) == (20, 0)
    assert "written" in report.flags and "removed" in report.flags and report.damage_kinds == ()
    assert (report.refusal, report.stage, report.errno, report.path, report.backup) == (None, None, 0, None, None)
    assert report.ok
    assert songtime.check_bytes(output).verdict == "ok"
    again, report_again = songtime.repair_bytes(output)
    assert again is None and report_again.outcome == "nothing-to-repair" and report_again.written == "unchanged"


@needs_file_repair
@pytest.mark.parametrize("data, removed, repaired", CASES)
def test_repair_to_a_new_file(tmp_path: pathlib.Path, data: bytes, removed: list[tuple[Kind, int, int]],
                              repaired: bytes) -> None:
    path, out = tmp_path / "damaged.mp3", tmp_path / "repaired.mp3"
    path.write_bytes(data)
    report = songtime.repair(path, out)
    assert out.read_bytes() == repaired and path.read_bytes() == data  # the input is only read
    assert (report.outcome, report.written, report.path, report.output) == ("repaired", "written", path, out)
    assert removals(report) == removed
    assert without_paths(report) == songtime.repair_bytes(data)[1]
    assert songtime.check(out).verdict == "ok"
    assert songtime.repair(out, dry_run=True).outcome == "nothing-to-repair"


def test_damage_that_stays_is_partial() -> None:
    data = L3_FRAME * 10 + L3_CRC_FAILED + L3_FRAME * 10
    output, report = songtime.repair_bytes(data)  # nothing else to do: nothing written
    assert output is None and (report.outcome, report.changed, report.removals) == ("partial", False, ())
    assert report.damage_kinds == (Kind.FRAME_CRC,) and not report.ok
    output, report = songtime.repair_bytes(data + L3_FRAME[:100])  # the cut goes, the frame stays
    assert output == data and (report.outcome, report.changed) == ("partial", True)
    assert [finding.kind for finding in report.removals] == [Kind.CUT_FRAME]
    assert songtime.check_bytes(output).damage == (songtime.check_bytes(data).damage)
    output, report = songtime.repair_bytes(data, drop_crc_failed=True)
    assert output == L3_FRAME * 20 and report.outcome == "repaired" and report.frames_removed == 1
    assert [finding.kind for finding in report.removals] == [Kind.FRAME_CRC]


@needs_file_repair
def test_a_clean_file_is_not_touched(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "clean.mp3"
    path.write_bytes(TAG + L3_FRAME * 20 + ID3V1)
    os.utime(path, ns=(1_000_000_000, 1_000_000_000))
    before = path.stat()
    for arguments in ({"in_place": True, "backup": True}, {"out": tmp_path / "copy.mp3"}, {"dry_run": True}):
        report = songtime.repair(path, **arguments)  # type: ignore[arg-type]
        assert (report.outcome, report.written, report.changed, report.removals) == ("nothing-to-repair",
                                                                                     "unchanged", False, ())
        assert report.ok and report.backup is None
        assert sorted(os.listdir(tmp_path)) == ["clean.mp3"]  # no copy, no backup, no temporary file
        after = path.stat()
        assert (after.st_ino, after.st_mtime_ns, after.st_size) == (before.st_ino, before.st_mtime_ns, before.st_size)


@needs_file_repair
@pytest.mark.parametrize("backup, name", [pytest.param(True, "song.mp3~", id="default-suffix"),
                                          pytest.param(".orig", "song.mp3.orig", id="own-suffix"),
                                          pytest.param(None, None, id="no-backup")])
def test_in_place(tmp_path: pathlib.Path, backup: Optional[object], name: Optional[str]) -> None:
    path = tmp_path / "song.mp3"
    data = L3_FRAME * 10 + JUNK + L3_FRAME * 10
    path.write_bytes(data)
    os.chmod(path, 0o640)
    report = songtime.repair(path, in_place=True, backup=backup)  # type: ignore[arg-type]
    assert (report.outcome, report.written, report.output) == ("repaired", "written", path)
    assert path.read_bytes() == L3_FRAME * 20 and path.stat().st_mode & 0o777 == 0o640
    if name is None:
        assert os.listdir(tmp_path) == ["song.mp3"] and report.backup is None
        assert not {"backup_link", "backup_copy"} & set(report.write_flags)
    else:
        assert sorted(os.listdir(tmp_path)) == sorted(["song.mp3", name])
        assert (tmp_path / name).read_bytes() == data and report.backup == str(tmp_path / name)
        assert {"backup_link", "backup_copy"} & set(report.write_flags)
    assert songtime.check(path).verdict == "ok"


@needs_file_repair
def test_in_place_mtime_and_hard_links(tmp_path: pathlib.Path) -> None:
    path, other = tmp_path / "song.mp3", tmp_path / "other.mp3"
    data = L3_FRAME * 20 + L3_FRAME[:100]
    path.write_bytes(data)
    os.utime(path, ns=(2_000_000_000, 2_000_000_000))
    os.link(path, other)
    refused = songtime.repair(path, in_place=True)
    assert (refused.outcome, refused.written, refused.refusal, refused.errno) == ("failed", "refused",
                                                                                  "hard-links", errno.EMLINK)
    assert refused.stage is not None and not refused.ok
    assert path.read_bytes() == data and sorted(os.listdir(tmp_path)) == ["other.mp3", "song.mp3"]
    report = songtime.repair(path, in_place=True, break_links=True, keep_mtime=True)
    assert report.written == "written" and path.read_bytes() == L3_FRAME * 20
    assert other.read_bytes() == data  # the other name keeps the original
    assert path.stat().st_mtime_ns == 2_000_000_000


@needs_file_repair
def test_dry_run_writes_nothing(tmp_path: pathlib.Path) -> None:
    path, out = tmp_path / "song.mp3", tmp_path / "out.mp3"
    data = L3_FRAME * 10 + JUNK + L3_FRAME * 10
    path.write_bytes(data)
    before = path.stat()
    expected = songtime.repair_bytes(data)[1]
    for arguments in ({"in_place": True, "backup": True}, {"out": out}, {}):
        report = songtime.repair(path, dry_run=True, **arguments)  # type: ignore[arg-type]
        assert (report.outcome, report.written, report.changed) == ("repaired", "unchanged", True)
        assert "written" not in report.flags and report.backup is None
        assert dataclasses.replace(without_paths(report), flags=expected.flags, written="written") == expected
        assert os.listdir(tmp_path) == ["song.mp3"] and path.read_bytes() == data
        assert path.stat().st_mtime_ns == before.st_mtime_ns


@needs_file_repair
def test_an_existing_output_is_refused_unless_overwrite(tmp_path: pathlib.Path) -> None:
    path, out = tmp_path / "song.mp3", tmp_path / "out.mp3"
    path.write_bytes(L3_FRAME * 20 + L3_FRAME[:100])
    out.write_bytes(b"keep me")
    report = songtime.repair(path, out)
    assert (report.written, report.refusal, report.errno) == ("refused", "output-exists", errno.EEXIST)
    assert out.read_bytes() == b"keep me" and sorted(os.listdir(tmp_path)) == ["out.mp3", "song.mp3"]
    assert songtime.repair(path, out, overwrite=True).written == "written" and out.read_bytes() == L3_FRAME * 20


def test_arguments(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "song.mp3"
    path.write_bytes(L3_FRAME * 20)
    if not songtime.HAS_REPAIR:
        pytest.skip("the library has no RepairSongToFile")
    for arguments, message in (({"out": tmp_path / "x", "in_place": True}, "give no `out`"),
                               ({}, "the input is only read"),
                               ({"out": tmp_path / "x", "backup": True}, "backup goes with in_place"),
                               ({"out": tmp_path / "x", "keep_mtime": True}, "keep_mtime goes with in_place"),
                               ({"in_place": True, "overwrite": True}, "overwrite is for `out`"),
                               ({"in_place": True, "backup": "a/b"}, "suffix")):
        with pytest.raises(ValueError, match=message):
            songtime.repair(path, **arguments)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        songtime.repair(path, in_place=True, backup=3)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        songtime.repair(3, dry_run=True)  # type: ignore[arg-type]
    with pytest.raises(FileNotFoundError) as caught:
        songtime.repair(tmp_path / "missing.mp3", in_place=True)
    assert caught.value.errno == errno.ENOENT
    with pytest.raises(IsADirectoryError):
        songtime.repair(tmp_path, tmp_path / "out.mp3")
    fifo = tmp_path / "fifo.mp3"
    os.mkfifo(fifo)
    with pytest.raises(OSError) as caught:
        songtime.repair(fifo, in_place=True)  # refused at once, never blocks
    assert caught.value.errno == errno.EINVAL
    assert sorted(os.listdir(tmp_path)) == ["fifo.mp3", "song.mp3"]


@needs_file_repair
def test_repairs_goes_on_past_every_failure(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    music = tmp_path / "music"
    (music / "a").mkdir(parents=True)
    damaged, clean, fifo = music / "a" / "junk.mp3", music / "clean.mp3", music / "fifo.mp3"
    damaged.write_bytes(L3_FRAME * 10 + JUNK + L3_FRAME * 10)
    clean.write_bytes(L3_FRAME * 20)
    os.mkfifo(fifo)
    paths = [damaged, clean, fifo, music / "missing.mp3", music / "a", str(music) + "/nul\0.mp3"]
    monkeypatch.chdir(tmp_path)
    relative = [os.path.relpath(path, tmp_path) for path in paths]
    reports = songtime.repairs(relative, out_dir=tmp_path / "out", threads=3)
    assert [report.path for report in reports] == relative
    assert [(report.outcome, report.status, report.errno) for report in reports] == [
        ("repaired", "ok", 0), ("nothing-to-repair", "ok", 0), ("failed", "open-failed", errno.EINVAL),
        ("failed", "open-failed", errno.ENOENT), ("failed", "open-failed", errno.EISDIR),
        ("failed", "open-failed", errno.EINVAL)]
    assert reports[0].output == str(tmp_path / "out" / "music" / "a" / "junk.mp3")
    assert (tmp_path / "out" / "music" / "a" / "junk.mp3").read_bytes() == L3_FRAME * 20
    assert not (tmp_path / "out" / "music" / "clean.mp3").exists()
    # The same list in place, on one thread and on several, and as a dry run first.
    dry = songtime.repairs(paths[:4], dry_run=True, threads=1)
    assert [report.written for report in dry] == ["unchanged"] * 4 and damaged.read_bytes() != L3_FRAME * 20
    in_place = songtime.repairs(paths[:4], in_place=True, backup=True, threads=4)
    assert [report.outcome for report in in_place] == [report.outcome for report in dry]
    assert [report.written for report in in_place] == ["written", "unchanged", "unchanged", "unchanged"]
    assert damaged.read_bytes() == L3_FRAME * 20 and pathlib.Path(str(damaged) + "~").is_file()
    with pytest.raises(ValueError):
        songtime.repairs(paths, out_dir=tmp_path, in_place=True)
    with pytest.raises(ValueError):
        songtime.repairs(paths)
    with pytest.raises(TypeError):
        songtime.repairs([damaged, 3], dry_run=True)  # type: ignore[list-item]


def test_output_in_keeps_the_relative_path(tmp_path: pathlib.Path) -> None:
    out = tmp_path / "out"
    assert _repair.output_in(out, "a/b.mp3") == str(out / "a" / "b.mp3")
    assert _repair.output_in(out, "/music/./x/../b.mp3") == str(out / "music" / "b.mp3")
    assert _repair.output_in(os.fsencode(out), b"a/b.mp3") == os.fsencode(out / "a" / "b.mp3")
    for climbing in ("../b.mp3", "a/../../b.mp3", ".."):
        with pytest.raises(ValueError):
            _repair.output_in(out, climbing)


class Boom(Exception):
    pass


@pytest.mark.parametrize("call", [pytest.param("bytes", id="repair_bytes"), pytest.param("file", id="repair"),
                                  pytest.param("batch", id="repairs")])
def test_an_error_inside_the_callback_reaches_the_caller(monkeypatch: pytest.MonkeyPatch, tmp_path: pathlib.Path,
                                                         call: str) -> None:
    if call != "bytes" and not songtime.HAS_REPAIR:
        pytest.skip("the library has no RepairSongToFile")
    data = JUNK + L3_FRAME * 10 + JUNK + L3_FRAME * 10  # two removals, so two callbacks
    path = tmp_path / "junk.mp3"
    path.write_bytes(data)
    calls = []

    def failing(raw: _check._SongFindingStruct) -> songtime.Finding:
        calls.append(raw.kind)
        raise Boom(raw.kind)

    monkeypatch.setattr(_check, "_finding", failing)
    with pytest.raises(Boom):
        if call == "bytes":
            songtime.repair_bytes(data)
        elif call == "file":
            songtime.repair(path, dry_run=True)
        else:
            songtime.repairs([path, path], dry_run=True, threads=2)
    assert calls and len(calls) <= 2  # after the first failure the callback takes no more removals
    monkeypatch.undo()
    assert len(songtime.repair_bytes(data)[1].removals) == 2


def test_an_unknown_kind_flag_or_word_is_kept() -> None:
    call = _repair._Call(False, False)
    raw = _check._SongFindingStruct(size=40, kind=36, offset=417, bytes=3, frame=1, damage=1)
    call._removed(None, ctypes.pointer(raw))
    call.repair.outcome, call.repair.flags, call.repair.damageKinds = 7, 0x8001, 1 << 23 | 1 << 9
    call.write.outcome, call.write.refusal, call.write.stage, call.write.flags = 9, 42, 99, 0x0021
    report = call.report("a.mp3", "b.mp3", 0, 0, True)
    assert report.removals[0].kind is Kind(36) and report.removals[0].kind.label == "kind-36"
    assert (report.outcome, report.written, report.refusal, report.stage) == ("outcome-7", "written-9",
                                                                              "refusal-42", "stage-99")
    assert report.flags == ("written", "flag-0x8000") and report.write_flags == ("backup_link", "flag-0x0020")
    assert report.damage_kinds == (Kind.FRAME_CRC, Kind(23)) and report.damage_kinds[1].label == "kind-23"


def test_a_library_without_the_repair_says_so(monkeypatch: pytest.MonkeyPatch, tmp_path: pathlib.Path) -> None:
    monkeypatch.setattr(_repair, "HAS_REPAIR", False)
    monkeypatch.setattr(_repair, "HAS_REPAIR_BYTES", False)
    assert hasattr(songtime, "repair") and hasattr(songtime, "repairs")
    for call in (lambda: songtime.repair(tmp_path / "a.mp3", in_place=True), lambda: songtime.repair_bytes(b""),
                 lambda: songtime.repairs([], dry_run=True)):
        with pytest.raises(NotImplementedError, match=r"the loaded library libsongtime[^ ]* \(.*\) has no repair"):
            call()
    assert issubclass(songtime.RepairNotAvailableError, NotImplementedError)


@needs_header
def test_every_word_of_the_header() -> None:
    options = {"DROP_CRC_FAILED", "WRITE_INFO"}
    assert _repair.OUTCOME_NAMES == {value: name.lower().replace("_", "-")
                                     for name, value in macros("REPAIR_").items() if name not in options}
    assert _repair.REPAIRED_FLAG_NAMES == {value: name.lower() for name, value in macros("REPAIRED_").items()}
    if not macros("FILE_"):
        pytest.skip("the header has no RepairSongToFile")
    file_options = {"IN_PLACE", "OVERWRITE", "BACKUP", "KEEP_MTIME", "BREAK_LINKS", "DRY_RUN"}
    file = macros("FILE_")
    assert {name: file[name] for name in file_options} == {
        "IN_PLACE": _repair._IN_PLACE, "OVERWRITE": _repair._OVERWRITE, "BACKUP": _repair._BACKUP,
        "KEEP_MTIME": _repair._KEEP_MTIME, "BREAK_LINKS": _repair._BREAK_LINKS, "DRY_RUN": _repair._DRY_RUN}
    assert _repair.WRITTEN_NAMES == {value: name.lower() for name, value in file.items() if name not in file_options}
    assert _repair.REFUSAL_NAMES == {value: name.lower().replace("_", "-")
                                     for name, value in macros("REFUSED_").items()}
    assert _repair.WROTE_FLAG_NAMES == {value: name.lower() for name, value in macros("WROTE_").items()}
    stages = macros("STAGE_")
    if stages:
        assert _repair.STAGE_NAMES == {value: name.lower().replace("_", "-") for name, value in stages.items()}
    assert (macros("")["WRITE_FAILED"], macros("")["NO_MEMORY"]) == (_repair.WRITE_FAILED, _repair.NO_MEMORY)


def test_the_structures_are_the_headers() -> None:
    assert ctypes.sizeof(_repair._SongRepairStruct) == 104 and ctypes.sizeof(_repair._SongFileWriteStruct) == 24
    assert _repair._SongRepairStruct.framesKept.offset == 48 and _repair._SongRepairStruct.newPadding.offset == 100


def lame_encode(folder: pathlib.Path) -> Optional[bytes]:
    """Half a second of a tone encoded by lame (VBR, with its Xing/LAME info frame); None without lame."""
    lame = shutil.which("lame")
    if lame is None:
        return None
    source, target = folder / "tone.wav", folder / "tone.mp3"
    with wave.open(str(source), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"".join(((i * 40) % 4000 - 2000).to_bytes(2, "little", signed=True) for i in range(22050)))
    subprocess.run([lame, "--quiet", "-V", "5", str(source), str(target)], check=True, timeout=60)
    return target.read_bytes()


def test_the_info_frame_is_rewritten(tmp_path: pathlib.Path) -> None:
    encoded = lame_encode(tmp_path)
    if encoded is None:
        pytest.skip("lame is not installed")
    info = songtime.song_info_from_bytes(encoded)
    assert songtime.SongFlag.LAME in info.flags
    cut = encoded[:-100]  # the last frame cut short by the end of the file
    output, report = songtime.repair_bytes(cut)
    assert output is not None and report.outcome == "repaired"
    assert [finding.kind for finding in report.removals] == [Kind.CUT_FRAME]
    fields = report.fields
    assert fields.frame_count == (info.audio_frames, info.audio_frames - 1)
    assert fields.byte_count.changed and fields.music_length.changed and fields.music_crc.changed
    assert fields.tag_crc.changed and fields.padding == (info.encoder_padding, 0)  # the end was lost: padding 0
    assert "info_frame" in report.flags
    assert songtime.check_bytes(output).verdict == "ok"
    repaired = songtime.song_info_from_bytes(output)
    assert (repaired.audio_frames, repaired.encoder_delay, repaired.encoder_padding) == (info.audio_frames - 1,
                                                                                         info.encoder_delay, 0)


def program() -> Optional[str]:
    """The songtime command of this build (ctest names it), else one on PATH; None where there is none."""
    return os.environ.get("SONGTIME_PROGRAM") or shutil.which("songtime")


@needs_file_repair
@pytest.mark.parametrize("data, removed, repaired", CASES[:4])
def test_the_same_bytes_as_the_command(tmp_path: pathlib.Path, data: bytes, removed: object,
                                       repaired: bytes) -> None:
    command = program()
    if command is None:
        pytest.skip("no songtime command to compare with (SONGTIME_PROGRAM, or songtime on PATH)")
    path = tmp_path / "damaged.mp3"
    path.write_bytes(data)
    done = subprocess.run([command, "--repair", "-o", str(tmp_path / "command.mp3"), str(path)],
                          capture_output=True, text=True, timeout=60)
    if "--repair" in done.stderr and "unknown" in done.stderr.lower():
        pytest.skip(f"this songtime command has no --repair: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    songtime.repair(path, tmp_path / "module.mp3")
    assert (tmp_path / "command.mp3").read_bytes() == (tmp_path / "module.mp3").read_bytes() == repaired
