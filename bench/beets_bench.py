#!/usr/bin/env python3
"""Tracks per second for the beets plugin against the check it runs, side by side in one run.

    SONGTIME_LIBRARY=build/libsongtime.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/beets_bench.py [--tracks N] [--threads N] [--cli PROGRAM] [--smoke]

Builds a library of N tracks (100,000): hard links, 200 to a folder, to four
short files (clean, VBR without an info frame, a cut frame, junk), added to a
beets library in a temporary BEETSDIR through beets' own API (an import would
time mediafile, not the plugin). Then, with the page cache warm, times
songtime.checks on the paths (what the plugin calls), `beet songtime` on a
library that has no songtime fields yet (every track stored), again (nothing
to store), `beet songtime --check`, and the songtime command
(`songtime -c -x --files-from`) where one is given. Every way must find the same
damaged tracks. --smoke: 2,000 tracks, to keep the script working.
"""

from __future__ import annotations

import argparse
import inspect
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Callable

import songtime

L3_128K = b"\xff\xfb\x90\x00" + bytes(413)
L3_192K = b"\xff\xfb\xb0\x00" + bytes(622)
FILES = {
    "clean.mp3": L3_128K * 100,
    "vbr.mp3": (L3_128K * 3 + L3_192K) * 25,
    "cut.mp3": L3_128K * 100 + L3_128K[:200],
    "junk.mp3": L3_128K * 50 + b"junk" * 25 + L3_128K * 50,
}
DAMAGED = {"cut.mp3", "junk.mp3"}


def build(root: str, tracks: int) -> list[str]:
    for name, data in FILES.items():
        with open(os.path.join(root, name), "wb") as out:
            out.write(data)
    names = sorted(FILES)
    paths = []
    for index in range(tracks):
        folder = os.path.join(root, "music", f"{index // 200:04d}")
        if index % 200 == 0:
            os.makedirs(folder)
        path = os.path.join(folder, f"{index:06d}-{names[index % 4]}")
        os.link(os.path.join(root, names[index % 4]), path)
        paths.append(path)
    return paths


ADD_TRACKS = """
import sys
sys.path.insert(0, sys.argv[1])
from beets import library
lib = library.Library(sys.argv[2])
with lib.transaction():
    for line in open(sys.argv[3], encoding="utf-8"):
        path = line.rstrip("\\n")
        lib.add(library.Item(path=path.encode(), format="MP3", title=path.rsplit("/", 1)[1], length=1.0))
"""


def timed(what: str, call: Callable[[], object], tracks: int, figures: dict[str, float]) -> object:
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    figures[what] = tracks / seconds
    print(f"{what:44s} {seconds:8.2f} s {tracks / seconds:12,.0f} tracks/s")
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tracks", type=int, default=100_000)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--cli", help="the songtime command, timed on the same paths")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    tracks = 2_000 if args.smoke else args.tracks
    beet = shutil.which("beet")
    if beet is None:
        sys.exit("beets is not installed (Debian: apt-get install beets)")
    script = os.path.realpath(beet)
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_KEEP")) as root:
        paths = build(root, tracks)
        with open(os.path.join(root, "paths"), "w", encoding="utf-8") as listing:
            listing.write("".join(path + "\n" for path in paths))
        os.makedirs(os.path.join(root, "beets"))
        database = os.path.join(root, "beets", "library.db")
        with open(os.path.join(root, "beets", "config.yaml"), "w", encoding="utf-8") as config:
            config.write(f"library: {database}\ndirectory: {root}/library\nplugins: songtime\n"
                         f"songtime:\n  threads: {args.threads}\n")
        env = dict(os.environ, BEETSDIR=os.path.join(root, "beets"), HOME=root)
        subprocess.run([sys.executable, "-c", ADD_TRACKS, os.path.dirname(script), database,
                        os.path.join(root, "paths")], check=True, env=env)

        def beet_run(*extra: str, status: int = 0) -> subprocess.CompletedProcess[str]:
            done = subprocess.run([sys.executable, script, "songtime", *extra], env=env, capture_output=True,
                                  text=True)
            if done.returncode != status:
                sys.exit(f"beet songtime {' '.join(extra)} exited with {done.returncode}: {done.stderr}")
            return done

        print(f"{tracks:,} tracks, {args.threads} threads, {os.cpu_count()} processors")
        # What the plugin calls: checks(findings=False) where songtime has it (1.3), else checks.
        fast = {"findings": False} if "findings" in inspect.signature(songtime.checks).parameters else {}
        songtime.checks(paths, threads=args.threads, **fast)  # the page cache and the dentries, warm
        figures: dict[str, float] = {}
        results = timed("songtime.checks (what the plugin calls)",
                        lambda: songtime.checks(paths, threads=args.threads, **fast), tracks, figures)
        damaged = {path for path, result in zip(paths, results) if result.damaged}  # type: ignore[call-overload]
        assert damaged == {path for path in paths if path.rsplit("-", 1)[1] in DAMAGED}
        stored = timed("beet songtime (every track stored)", beet_run, tracks, figures)
        assert f"{tracks} tracks checked: {len(damaged)} damaged, {tracks} changed" in stored.stderr, stored.stderr
        again = timed("beet songtime (nothing to store)", beet_run, tracks, figures)
        assert f"{len(damaged)} damaged, 0 changed" in again.stderr, again.stderr
        listed = timed("beet songtime --check", lambda: beet_run("--check", "-f", "$path", status=1), tracks,
                       figures)
        assert set(listed.stdout.splitlines()) == damaged
        if args.cli:
            timed("songtime -c -x --files-from", lambda: subprocess.run(
                [args.cli, "-c", "-x", "-j", str(args.threads), "--no-progress", "--files-from",
                 os.path.join(root, "paths")], capture_output=True, check=False), tracks, figures)
        base = figures["songtime.checks (what the plugin calls)"]
        print("ratios to songtime.checks: " + ", ".join(
            f"{what.split(' (')[0] if what.startswith('songtime.') else what}: {rate / base:.2f}"
            for what, rate in figures.items() if not what.startswith("songtime.checks")))


if __name__ == "__main__":
    main()
