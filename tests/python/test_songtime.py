"""Tests of the songtime package's single-file calls against the shared library."""

from __future__ import annotations

import csv
import errno
import os
import pathlib
import shutil
import subprocess
import sys
import threading
from typing import Any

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
    assert songtime.song_time_from_bytes((SAMPLES / name).read_bytes()) == result


# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
L3_FRAME = b"\xff\xfb\x90\x00" + bytes(413)


@pytest.mark.parametrize("data", [
    pytest.param(b"", id="empty"),
    pytest.param(bytes(5000), id="zeros"),
    pytest.param(L3_FRAME * 20, id="clean"),
    pytest.param(b"junk" * 40 + L3_FRAME * 20 + L3_FRAME[:100], id="junk-and-cut-frame"),
    pytest.param(b"TAG" + bytes(125), id="id3v1-alone"),
])
@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview], ids=lambda kind: kind.__name__)
def test_memory_form_agrees_with_the_file(tmp_path: pathlib.Path, data: bytes, wrap: type) -> None:
    path = tmp_path / "built.mp3"
    path.write_bytes(data)
    got = songtime.song_time_from_bytes(wrap(data))
    assert got == songtime.song_time(path)
    assert type(got.ms) is int and type(got.ticks) is int


@pytest.mark.parametrize("argument", ["not bytes", None, 3])
def test_memory_form_needs_bytes(argument: object) -> None:
    with pytest.raises(TypeError):
        songtime.song_time_from_bytes(argument)  # type: ignore[arg-type]


IMPORT_WITHOUT_LIBRARY = """
import songtime
"""


@pytest.mark.parametrize("library, says", [
    pytest.param("/nonexistent/libsongtime.so.1", "SONGTIME_LIBRARY", id="SONGTIME_LIBRARY-names-no-file"),
    pytest.param(None, "SONGTIME_LIBRARY", id="nothing-found"),
])
def test_without_the_library_import_raises_an_import_error(tmp_path: pathlib.Path, library: str | None,
                                                           says: str) -> None:
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("SONGTIME_LIBRARY", "LD_LIBRARY_PATH")}
    if library is not None:
        environment["SONGTIME_LIBRARY"] = library
    # A copy of the package, with no library beside it and no install path written into it.
    shutil.copytree(pathlib.Path(songtime.__file__).parent, tmp_path / "songtime",
                    ignore=shutil.ignore_patterns("*.so*", "*.dll", "*.dylib", "__pycache__"))
    environment["PYTHONPATH"] = str(tmp_path)
    probe = ("try:\n    import songtime\nexcept ImportError as error:\n"
             "    print(type(error).__name__, isinstance(error, OSError)); print(error)\nelse:\n    print('loaded')\n")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60,
                          env=environment, cwd=tmp_path)
    if library is None and done.stdout.startswith("loaded"):
        pytest.skip("the system's library search finds an installed libsongtime")
    lines = done.stdout.splitlines()
    assert lines[0] == "LibraryNotFoundError False", done.stdout + done.stderr
    assert says in lines[1]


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


@pytest.mark.parametrize("make, error, number", [
    pytest.param(lambda tmp: tmp / "missing.mp3", FileNotFoundError, errno.ENOENT, id="missing"),
    pytest.param(lambda tmp: tmp, IsADirectoryError, errno.EISDIR, id="directory"),
    pytest.param(lambda tmp: tmp / "missing-dir" / "song.mp3", FileNotFoundError, errno.ENOENT,
                 id="missing-folder"),
    pytest.param(lambda tmp: "", FileNotFoundError, errno.ENOENT, id="empty-name"),
    pytest.param(lambda tmp: make_file(tmp) / "inner.mp3", NotADirectoryError, errno.ENOTDIR,
                 id="through-a-file"),
    pytest.param(lambda tmp: tmp / ("a" * 300), OSError, errno.ENAMETOOLONG, id="name-too-long"),
    pytest.param(lambda tmp: "/dev/null", OSError, errno.EINVAL, id="device"),
])
def test_open_failure_raises(tmp_path: pathlib.Path, make, error: type[OSError], number: int) -> None:
    path = make(tmp_path)
    with pytest.raises(error) as caught:
        songtime.song_time(path)
    assert type(caught.value) is error
    assert caught.value.errno == number
    assert caught.value.strerror
    assert caught.value.filename == os.fspath(path)


def make_file(tmp: pathlib.Path) -> pathlib.Path:
    shutil.copyfile(MP2, tmp / "file.mp2")
    return tmp / "file.mp2"


REPORT_ERROR = """
import sys
import threading
import songtime
try:
    songtime.song_time(sys.argv[1])
    print("measured")
except OSError as error:
    print(type(error).__name__, error.errno, error.filename == sys.argv[1])
"""


def report_error(path: str, **kwargs: Any) -> subprocess.CompletedProcess[str]:
    """Measures `path` in a fresh interpreter, so that a call that hangs or
    crashes fails the test instead of stopping it; prints what was raised."""
    return subprocess.run([sys.executable, "-c", REPORT_ERROR, path], capture_output=True, text=True,
                          timeout=60, **kwargs)


@pytest.mark.parametrize("make, stdin", [
    # Regression: opening a FIFO with no writer blocked for ever.
    pytest.param(lambda tmp: (os.mkfifo(tmp / "fifo.mp3"), str(tmp / "fifo.mp3"))[1], None, id="fifo"),
    # Regression: zeros read for ever, at full speed and deaf to Ctrl-C.
    pytest.param(lambda tmp: "/dev/zero", None, id="dev-zero"),
    pytest.param(lambda tmp: "/dev/stdin", "/dev/zero", id="stdin-from-dev-zero"),
    # Regression: 737,340 ms of "audio".
    pytest.param(lambda tmp: "/dev/urandom", None, id="dev-urandom"),
])
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="Linux special files")
def test_special_files_fail_at_once(tmp_path: pathlib.Path, make, stdin: str | None) -> None:
    path = make(tmp_path)
    with open(stdin or os.devnull, "rb") as source:
        result = report_error(path, stdin=source)
    assert result.stdout == "OSError %d True\n" % errno.EINVAL, result.stderr


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to run as nobody")
def test_unreadable_file_is_permission_error(tmp_path: pathlib.Path) -> None:
    tmp_path.chmod(0o755)
    secret = make_file(tmp_path)
    secret.chmod(0)
    as_nobody: dict[str, Any] = {"user": 65534, "group": 65534, "extra_groups": []}
    try:
        probe = subprocess.run([sys.executable, "-c", "import songtime"], capture_output=True, text=True,
                               timeout=60, **as_nobody)
    except PermissionError:
        pytest.skip("cannot run as nobody")
    if probe.returncode != 0:
        pytest.skip("nobody cannot load the module or the library here: " + probe.stderr.strip()[-200:])
    result = report_error(str(secret), **as_nobody)
    assert result.stdout == "PermissionError %d True\n" % errno.EACCES, result.stderr


@pytest.mark.parametrize("stack_size", [65536, 32768])
def test_call_on_a_thread_with_a_small_stack(stack_size: int) -> None:
    """Regression: a call on a thread of threading.stack_size(65536) crashed."""
    script = f"""
import threading
threading.stack_size({stack_size})
results = []
thread = threading.Thread(target=lambda: results.append(tuple(songtime.song_time({str(MP2)!r}))))
thread.start()
thread.join()
print(results)
"""
    result = subprocess.run([sys.executable, "-c", "import songtime\n" + script], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[(2520, 226800)]\n"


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
    package = tmp_path / "songtime"
    shutil.copytree(pathlib.Path(songtime.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__", "libsongtime*"))
    shutil.copyfile(os.environ["SONGTIME_LIBRARY"], package / "libsongtime.so.1")
    env = {key: value for key, value in os.environ.items()
           if key not in ("SONGTIME_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    script = "import songtime; print(songtime.LIBRARY_PATH); print(tuple(songtime.song_time(%r)))" % str(MP2)
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    assert out == [str(package / "libsongtime.so.1"), "(2520, 226800)"]


@pytest.mark.skipif(not sys.platform.startswith("linux") or not hasattr(os, "posix_spawn"),
                    reason="lists a child's descriptors in /proc")
def test_child_started_during_a_call_does_not_inherit_the_file(tmp_path: pathlib.Path) -> None:
    """Regression: a child spawned while another thread was inside a call got the open file."""
    probe = tmp_path / "inherited-probe.mp2"
    probe.write_bytes(MP2.read_bytes() * 200)
    stop = threading.Event()

    def measure() -> None:
        while not stop.is_set():
            songtime.song_time(probe)

    thread = threading.Thread(target=measure)
    thread.start()
    leaks = 0
    try:
        for _ in range(50):
            read_end, write_end = os.pipe()
            # posix_spawn closes nothing on its own: only close-on-exec keeps a descriptor from the child.
            pid = os.posix_spawn("/bin/ls", ["ls", "-l", "/proc/self/fd/"], dict(os.environ),
                                 file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1)])
            os.close(write_end)
            with os.fdopen(read_end, "rb") as listing:
                if b"inherited-probe" in listing.read():
                    leaks += 1
            os.waitpid(pid, 0)
    finally:
        stop.set()
        thread.join()
    assert leaks == 0
