"""The beets plugin (beetsplug/songtime.py) in the real beets: a library in a temporary BEETSDIR, files imported as
they are, the stored fields against the library's and the command's own answers.

beets runs under this interpreter, with this environment: the plugin it loads
is the one beside the songtime package these tests import (the source tree's
python/, an install's dist-packages, a wheel's site-packages), so the test also
proves that the plugin travels with the package. Skipped where beets is not
installed (Debian: apt-get install beets).
"""

from __future__ import annotations

import errno
import json
import os
import pathlib
import shutil
import subprocess
import sys
import wave
from typing import Optional

import pytest

import songtime

BEET = shutil.which("beet")
if BEET is None:
    pytest.skip("beets is not installed (Debian: apt-get install beets): the beets plugin is not tested",
                allow_module_level=True)
# The script's folder is where a packaged beets keeps its modules (Debian: /usr/share/beets).
BEET_SCRIPT = os.path.realpath(BEET)
PLUGIN = pathlib.Path(songtime.__file__).resolve().parent.parent / "beetsplug" / "songtime.py"

# MPEG-1 Layer III at 44.1 kHz: a 128 kbit/s frame of 417 bytes and a 192 kbit/s one of 626, 1152 samples each.
L3_128K = b"\xff\xfb\x90\x00" + bytes(413)
L3_192K = b"\xff\xfb\xb0\x00" + bytes(622)

FIXTURES = {
    "01 clean.mp3": L3_128K * 100,
    # Frames of two bitrates and no info frame: a length from the first frame's bitrate is wrong.
    "02 vbr without info frame.mp3": (L3_128K * 3 + L3_192K) * 50,
    "03 cut.mp3": L3_128K * 100 + L3_128K[:200],
    "04 junk.mp3": L3_128K * 50 + b"junk" * 25 + L3_128K * 50 + b"more junk" * 20 + L3_128K * 10,
}
LISTING = "$path\t$length\t$songtime_damaged\t$songtime_status\t$songtime_findings"


def lame_fixture(folder: pathlib.Path) -> Optional[pathlib.Path]:
    """A second of a tone encoded by lame as VBR, with its info frame (encoder delay and padding); None without lame."""
    lame = shutil.which("lame")
    if lame is None:
        return None
    source = folder.parent / "tone.wav"
    with wave.open(str(source), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"".join(((i * 40) % 4000 - 2000).to_bytes(2, "little", signed=True) for i in range(44100)))
    target = folder / "05 lame.mp3"
    subprocess.run([lame, "--quiet", "-V", "5", str(source), str(target)], check=True, timeout=60)
    return target


class Library:
    """A beets library of its own (BEETSDIR, config.yaml, library.db) with the fixtures imported as they are."""

    def __init__(self, root: pathlib.Path, songtime_config: str = "", config: str = "") -> None:
        self.root = root
        self.music = root / "incoming" / "album"
        self.music.mkdir(parents=True)
        for name, data in FIXTURES.items():
            (self.music / name).write_bytes(data)
        lame_fixture(self.music)
        self.paths = sorted(str(path) for path in self.music.iterdir())
        (root / "beets").mkdir()
        (root / "beets" / "config.yaml").write_text(
            f"directory: {root / 'library'}\n"
            f"library: {root / 'beets' / 'library.db'}\n"
            f"plugins: songtime{' badfiles' if 'badfiles:' in config else ''}\n"
            "format_raw_length: yes\n"
            "threaded: yes\n"
            "ui:\n  color: no\n"
            f"{config}"
            f"songtime:\n  threads: 2\n{songtime_config}")
        self.env = dict(os.environ, BEETSDIR=str(root / "beets"), HOME=str(root))
        self.originals = {path: pathlib.Path(path).read_bytes() for path in self.paths}

    def beet(self, *args: str, status: int = 0) -> subprocess.CompletedProcess[str]:
        done = subprocess.run([sys.executable, BEET_SCRIPT, *args], env=self.env, capture_output=True, text=True,
                              timeout=120, cwd=self.root)
        assert done.returncode == status, f"beet {' '.join(args)}: {done.returncode}\n{done.stdout}\n{done.stderr}"
        return done

    def import_files(self) -> None:
        # -A: no autotagging, -C: no copy (nor move), -W: no tags written; the files stay as they are.
        self.beet("import", "-A", "-C", "-W", "-q", str(self.music))

    def listing(self, *query: str) -> dict[str, tuple[str, ...]]:
        """beet ls of every track: length, songtime_damaged, songtime_status, songtime_findings, by path."""
        rows = self.beet("ls", "-f", LISTING, *query).stdout.splitlines()
        return {row.split("\t")[0]: tuple(row.split("\t")[1:]) for row in rows}

    def files_unchanged(self) -> bool:
        return all(pathlib.Path(path).read_bytes() == data for path, data in self.originals.items())


def library_answer(path: str) -> tuple[float, bool, str, str]:
    """What the songtime module says of the file: seconds, damaged, status, the kinds of damage in order, once each."""
    result = songtime.check(path)
    kinds: list[str] = []
    for finding in result.damage:
        if finding.kind.label not in kinds:
            kinds.append(finding.kind.label)
    return result.seconds, result.verdict == "damaged", result.status, ", ".join(kinds)  # type: ignore[return-value]


def program() -> Optional[str]:
    """The songtime command of this build (ctest names it), else one on PATH; None where there is none."""
    return os.environ.get("SONGTIME_PROGRAM") or shutil.which("songtime")


def stored(row: tuple[str, ...]) -> tuple[float, bool, str, str]:
    length, damaged, status, findings = row
    assert damaged in ("True", "False"), row
    return float(length), damaged == "True", status, findings


@pytest.fixture(scope="module")
def beets_runs() -> None:
    """beets starts under this interpreter with the plugin beside this songtime package."""
    assert PLUGIN.is_file(), f"no beets plugin beside the songtime package: {PLUGIN}"
    probe = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                            "import beets, beetsplug.songtime as plugin; print(plugin.__file__)",
                            os.path.dirname(BEET_SCRIPT)], capture_output=True, text=True, timeout=60)
    if probe.returncode != 0 and "No module named 'beets'" in probe.stderr:
        pytest.skip(f"beets ({BEET}) cannot be imported by {sys.executable}")
    assert probe.returncode == 0, probe.stderr
    assert pathlib.Path(probe.stdout.strip()).resolve() == PLUGIN


def test_import_measures_every_track_as_the_library_does(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    library.import_files()
    rows = library.listing()
    assert sorted(rows) == library.paths
    for path, row in rows.items():
        assert stored(row) == library_answer(path), path
    assert library.files_unchanged()
    # The brief listing of the request, as a user types it.
    lines = library.beet("ls", "-f", "$length $songtime_damaged").stdout.splitlines()
    assert sorted(lines) == sorted(f"{row[0]} {row[1]}" for row in rows.values())


def test_stored_fields_equal_the_commands(tmp_path: pathlib.Path, beets_runs: None) -> None:
    command = program()
    if command is None:
        pytest.skip("no songtime command to compare with (SONGTIME_PROGRAM, or songtime on PATH)")
    library = Library(tmp_path)
    library.import_files()
    rows = library.listing()
    done = subprocess.run([command, "-c", "-x", "-f", "json", *library.paths], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1, done.stderr  # two files are damaged
    for record in map(json.loads, done.stdout.splitlines()):
        kinds: list[str] = []
        for finding in record["findings"]:
            if finding["damage"] and finding["kind"] not in kinds:
                kinds.append(finding["kind"])
        assert stored(rows[record["path"]]) == (record["seconds"], record["verdict"] == "damaged", record["status"],
                                                ", ".join(kinds)), record["path"]
    # beet songtime --check and songtime --check --format=lines name the same files and kinds.
    lines = subprocess.run([command, "--check", "--format=lines", *library.paths], capture_output=True, text=True,
                           timeout=60)
    checked = library.beet("songtime", "--check", "-f", "$path: $songtime_findings", status=lines.returncode)
    assert sorted(checked.stdout.splitlines()) == sorted(lines.stdout.splitlines())
    assert lines.stdout.count("\n") == 2


def test_badfiles_shows_the_commands_lines(tmp_path: pathlib.Path, beets_runs: None) -> None:
    """beets' badfiles plugin with songtime --check --format=lines as its checker, as docs/python.md configures it."""
    command = program()
    if command is None:
        pytest.skip("no songtime command for badfiles to run (SONGTIME_PROGRAM, or songtime on PATH)")
    library = Library(tmp_path, config=f"badfiles:\n  commands:\n    mp3: {command} --check --format=lines\n")
    library.import_files()
    shown = library.beet("bad", "-v").stdout.splitlines()
    music = library.music
    for name in ("01 clean.mp3", "02 vbr without info frame.mp3"):
        assert f"{music / name}: ok" in shown
    # badfiles checks on a pool of threads and prints line by line: the lines of two files may interleave.
    for name, kinds in (("03 cut.mp3", "cut-frame"), ("04 junk.mp3", "junk-between-frames")):
        assert f"{music / name}: checker exited with status 1" in shown
        assert f"  {music / name}: {kinds}" in shown
    assert len(shown) == len(library.paths) + 2  # and nothing else


def test_check_lists_the_tracks_not_ok_and_sets_the_exit_status(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    library.import_files()
    before = library.listing()
    checked = library.beet("songtime", "--check", status=1)
    music = library.music
    assert sorted(checked.stdout.splitlines()) == [f"{music / '03 cut.mp3'}: damaged: cut-frame",
                                                   f"{music / '04 junk.mp3'}: damaged: junk-between-frames"]
    assert library.beet("songtime", "--check", "-f", "$songtime_verdict", "path::cut", status=1).stdout == "damaged\n"
    assert library.beet("songtime", "--check", "path::clean").stdout == ""
    assert library.listing() == before and library.files_unchanged()  # a check changes nothing
    # A track of another format is passed over, whatever its file holds.
    library.beet("modify", "-y", "-W", "format=FLAC", "path::cut")
    assert library.beet("songtime", "--check", "-f", "$path", status=1).stdout == f"{music / '04 junk.mp3'}\n"


def test_command_measures_tracks_already_in_the_library(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path, "  auto: no\n")
    library.import_files()
    beets_own = {path: row[0] for path, row in library.listing().items()}
    assert all(row[1:] == ("$songtime_damaged", "$songtime_status", "$songtime_findings") for row in library.listing().values())
    vbr = str(library.music / "02 vbr without info frame.mp3")
    assert float(beets_own[vbr]) != library_answer(vbr)[0]  # beets' own estimate, which the plugin replaces

    measured = library.beet("songtime")
    assert "tracks checked: 2 damaged" in measured.stderr
    for path, row in library.listing().items():
        assert stored(row) == library_answer(path), path
    assert library.files_unchanged()
    assert "0 changed" in library.beet("songtime").stderr  # measured again: nothing to store

    # -w writes the tags of the tracks it changes, and of no other.
    library.beet("modify", "-y", "-W", "songtime_status=stale", "path::clean")
    library.beet("songtime", "-w")
    clean = str(library.music / "01 clean.mp3")
    assert pathlib.Path(clean).read_bytes().startswith(b"ID3")
    assert all(pathlib.Path(path).read_bytes() == library.originals[path] for path in library.paths if path != clean)


def test_files_not_opened_keep_their_values_and_never_block(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    library.import_files()
    before = library.listing()
    fifo, missing = library.music / "01 clean.mp3", library.music / "03 cut.mp3"
    fifo.unlink()
    os.mkfifo(fifo)  # opened by a reader that blocks, this would hang the run
    missing.unlink()
    measured = library.beet("songtime")
    assert f"{fifo}: could not be opened (not a regular file); its values are kept" in measured.stderr
    assert f"{missing}: could not be opened (No such file or directory); its values are kept" in measured.stderr
    assert library.listing() == before
    checked = library.beet("songtime", "--check", status=3)
    assert f"{fifo}: open-failed\n" in checked.stdout and f"{missing}: open-failed\n" in checked.stdout


@pytest.mark.skipif(songtime.HAS_REPAIR, reason="the library has the repair")
def test_repair_is_refused_without_touching_anything(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    library.import_files()
    before = library.listing()
    assert hasattr(songtime, "repair") and not songtime.HAS_REPAIR
    for args in (["--repair"], ["--repair", "--dry-run", "--backup", "path::cut"]):
        refused = library.beet("songtime", *args, status=1)
        assert f"repair is not available: the loaded songtime library ({songtime.LIBRARY_PATH}) has no repair" in \
            refused.stderr
    assert "go with --repair" in library.beet("songtime", "--backup", status=1).stderr
    assert library.listing() == before and library.files_unchanged()


needs_repair = pytest.mark.skipif(not songtime.HAS_REPAIR, reason="the library has no RepairSongToFile")


@needs_repair
def test_repair_dry_run_changes_nothing(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    library.import_files()
    before = library.listing()
    music = library.music
    shown = library.beet("songtime", "--repair", "--dry-run")
    assert sorted(shown.stdout.splitlines()) == [
        f"{music / '03 cut.mp3'}: repaired: 1 removal (cut-frame) (dry run)",
        f"{music / '04 junk.mp3'}: repaired: 2 removals (junk-between-frames) (dry run)"]
    assert f"{len(library.paths)} tracks (dry run: nothing written): 2 repaired, {len(library.paths) - 2} nothing " \
        "to repair" in shown.stderr
    assert library.listing() == before and library.files_unchanged()
    assert sorted(os.listdir(music)) == sorted(os.path.basename(path) for path in library.paths)
    assert "go with --repair" in library.beet("songtime", "--dry-run", status=1).stderr
    assert "do not go together" in library.beet("songtime", "--repair", "--check", status=1).stderr


@needs_repair
def test_repair_with_backup_repairs_and_measures_again(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    library.import_files()
    before = library.listing()
    music = library.music
    cut = str(music / "03 cut.mp3")
    shown = library.beet("songtime", "--repair", "--backup", "path::cut")
    assert shown.stdout == f"{cut}: repaired: 1 removal (cut-frame)\n"
    assert pathlib.Path(cut).read_bytes() == L3_128K * 100 and songtime.check(cut).verdict == "ok"
    assert pathlib.Path(cut + "~").read_bytes() == library.originals[cut]  # the original beside it
    after = library.listing()
    assert stored(after[cut]) == library_answer(cut) == (100 * 1152 / 44100, False, "ok", "")
    assert {path: row for path, row in after.items() if path != cut} == \
        {path: row for path, row in before.items() if path != cut}
    (tmp_path / "library").mkdir()  # beet update wants the library's folder
    library.beet("update", "path::cut")  # sees no change made outside beets: the exact length stays
    assert library.listing() == after
    # The rest: the junk goes, the clean files are not opened for writing; once more, nothing to do.
    junk = str(music / "04 junk.mp3")
    assert library.beet("songtime", "--repair").stdout == f"{junk}: repaired: 2 removals (junk-between-frames)\n"
    assert stored(library.listing()[junk]) == library_answer(junk) == (110 * 1152 / 44100, False, "ok", "")
    assert not os.path.exists(junk + "~")
    assert library.beet("songtime", "--repair").stdout == ""
    assert all(pathlib.Path(path).read_bytes() == library.originals[path] for path in library.paths
               if path not in (cut, junk))


@needs_repair
def test_repair_exit_status(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    # A frame whose CRC fails stays (no lossless repair undoes it): only the cut after it goes.
    crc = library.music / "06 crc.mp3"
    crc.write_bytes(L3_128K * 10 + b"\xff\xfa\x90\x00" + bytes(413) + L3_128K * 10 + L3_128K[:100])
    library.import_files()
    shown = library.beet("songtime", "--repair", "path::crc", status=1)
    assert shown.stdout == f"{crc}: partial: 1 removal (cut-frame); still damaged: frame-crc\n"
    assert stored(library.listing()[str(crc)]) == library_answer(str(crc))
    assert library_answer(str(crc))[3] == "frame-crc"
    # A file with another name is refused (a rename would split the names); the other tracks go on.
    junk = library.music / "04 junk.mp3"
    os.link(junk, tmp_path / "other name.mp3")
    shown = library.beet("songtime", "--repair", status=3)
    assert f"{junk}: failed: 2 removals (junk-between-frames); not written: hard-links (Too many links, " \
        f"errno {errno.EMLINK})" in shown.stdout
    assert f"{library.music / '03 cut.mp3'}: repaired: 1 removal (cut-frame)" in shown.stdout
    assert junk.read_bytes() == library.originals[str(junk)]
    # A track whose file is gone is reported, and counts as not opened.
    (library.music / "03 cut.mp3").unlink()
    shown = library.beet("songtime", "--repair", "path::cut", status=3)
    assert "03 cut.mp3: could not be opened (No such file or directory)" in shown.stderr


def test_a_songtime_without_its_library_leaves_beets_working(tmp_path: pathlib.Path, beets_runs: None) -> None:
    library = Library(tmp_path)
    library.env["SONGTIME_LIBRARY"] = str(tmp_path / "no-such-libsongtime.so.1")
    shown = library.beet("version")
    assert "songtime" in shown.stdout and "the songtime module cannot be loaded, nothing is measured" in shown.stderr
    library.import_files()
    assert all(row[1:] == ("$songtime_damaged", "$songtime_status", "$songtime_findings")
               for row in library.listing().values())
    assert "no-such-libsongtime.so.1" in library.beet("songtime", status=1).stderr


def test_kinds_of_damage_keep_the_order_they_are_first_found(tmp_path: pathlib.Path, beets_runs: None) -> None:
    """The batch gives a file's kinds as bits; songtime_findings keeps the order of the findings all the same."""
    library = Library(tmp_path)
    # An ID3v1 tag inside the stream (kind 15), then junk between frames (kind 2): not the kinds' number order.
    spliced = library.music / "06 spliced.mp3"
    spliced.write_bytes(L3_128K * 20 + b"TAG" + bytes(125) + L3_128K * 20 + b"junk" * 25 + L3_128K * 20)
    library.import_files()
    row = library.listing()[str(spliced)]
    assert stored(row)[1:] == (True, "ok", "id3v1-in-stream, junk-between-frames")
    assert stored(row) == library_answer(str(spliced))
    checked = library.beet("songtime", "--check", "-f", "$path: $songtime_findings", "path:" + str(spliced), status=1)
    assert checked.stdout == f"{spliced}: id3v1-in-stream, junk-between-frames\n"
