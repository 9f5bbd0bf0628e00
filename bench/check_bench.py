#!/usr/bin/env python3
"""Files per second of songtime.checks with and without findings, at several thread counts, side by side in one run.

    SONGTIME_LIBRARY=build/libsongtime.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/check_bench.py [--short N] [--real N] [--threads 1,4,8,15] [--rounds N] [--smoke]

Two sets of files in a temporary folder: N short files (100,000; hard links,
200 to a folder, to four files of 100 frames built byte by byte: clean, VBR
without an info frame, a cut frame, junk between frames) and N real-size
encodes (200 copies of eight lame encodes of 3.5 minutes, 3.4 MB each, made
with sox and lame; the set is left out when either is missing). With the
page cache warm, each set is checked with findings=True (a CheckSong call
per file, its findings through the callback) and findings=False
(CheckSongBatch over chunks of paths) at each thread count, ROUNDS times (3),
keeping the best. Both must agree on every file's verdict, counts and kinds.
--smoke: 2,000 short files, 8 real ones, one round; its figures mean nothing.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import songtime

L3_128K = b"\xff\xfb\x90\x00" + bytes(413)
L3_192K = b"\xff\xfb\xb0\x00" + bytes(622)
SHORT = {
    "clean.mp3": L3_128K * 100,
    "vbr.mp3": (L3_128K * 3 + L3_192K) * 25,
    "cut.mp3": L3_128K * 100 + L3_128K[:200],
    "junk.mp3": L3_128K * 50 + b"junk" * 25 + L3_128K * 50,
}
REAL_ENCODES = 8
REAL_SECONDS = 210


def short_files(root: str, count: int) -> list[str]:
    for name, data in SHORT.items():
        with open(os.path.join(root, name), "wb") as out:
            out.write(data)
    names = sorted(SHORT)
    paths = []
    for index in range(count):
        folder = os.path.join(root, "short", f"{index // 200:04d}")
        if index % 200 == 0:
            os.makedirs(folder)
        path = os.path.join(folder, f"{index:06d}-{names[index % 4]}")
        os.link(os.path.join(root, names[index % 4]), path)
        paths.append(path)
    return paths


def encode(root: str, index: int) -> str:
    """A lame encode of REAL_SECONDS of sox's pink noise and a tone, its own mode per index."""
    wav = os.path.join(root, f"source-{index}.wav")
    mp3 = os.path.join(root, f"encode-{index}.mp3")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(REAL_SECONDS),
                    "pinknoise", "sine", str(220 + 55 * index), "vol", "0.5"], check=True)
    mode = ["-b", "128"] if index % 2 else ["-V", "3"]
    subprocess.run(["lame", "--quiet", *mode, "--tt", f"encode {index}", wav, mp3], check=True)
    os.remove(wav)
    return mp3


def real_files(root: str, count: int) -> list[str]:
    if shutil.which("sox") is None or shutil.which("lame") is None:
        print("no sox or lame: the real-size set is left out")
        return []
    with ThreadPoolExecutor(4) as pool:
        encodes = list(pool.map(lambda index: encode(root, index), range(REAL_ENCODES)))
    folder = os.path.join(root, "real")
    os.makedirs(folder)
    paths = []
    for index in range(count):
        path = os.path.join(folder, f"{index:04d}.mp3")
        shutil.copyfile(encodes[index % len(encodes)], path)  # copies: files of their own, as a library has them
        paths.append(path)
    return paths


def best_rate(paths: list[str], threads: int, findings: bool, rounds: int) -> tuple[float, list[songtime.SongCheck]]:
    best = float("inf")
    results: list[songtime.SongCheck] = []
    for _ in range(rounds):
        start = time.perf_counter()
        results = songtime.checks(paths, threads=threads, findings=findings)
        best = min(best, time.perf_counter() - start)
    return len(paths) / best, results


def run_set(what: str, paths: list[str], thread_counts: list[int], rounds: int) -> None:
    if not paths:
        return
    songtime.checks(paths, findings=False)  # the page cache warm
    print(f"\n{what}: {len(paths):,} files")
    print(f"{'threads':>8} {'findings=True':>16} {'findings=False':>16} {'ratio':>7}")
    reference = None
    for threads in thread_counts:
        old, with_findings = best_rate(paths, threads, True, rounds)
        new, without = best_rate(paths, threads, False, rounds)
        for a, b in zip(with_findings, without):
            if dataclasses.replace(a, findings=()) != b:
                sys.exit(f"findings=True and findings=False disagree: {a} / {b}")
        verdicts = [check.verdict for check in without]
        if reference is None:
            reference = verdicts
        elif verdicts != reference:
            sys.exit(f"{threads} threads give other verdicts than {thread_counts[0]}")
        print(f"{threads:8d} {old:12,.0f} f/s {new:12,.0f} f/s {new / old:6.1f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--short", type=int, default=100_000, help="short files (100,000)")
    parser.add_argument("--real", type=int, default=200, help="real-size encodes (200)")
    parser.add_argument("--threads", default="1,4,8,15", help="thread counts (1,4,8,15)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds per figure, the best kept (3)")
    parser.add_argument("--smoke", action="store_true", help="a tiny run, to keep the script working")
    args = parser.parse_args()
    if args.smoke:
        args.short, args.real, args.rounds = 2000, 8, 1
    thread_counts = [int(part) for part in args.threads.split(",")]
    print(f"songtime {songtime.__version__}, library {songtime.LIBRARY_PATH if hasattr(songtime, 'LIBRARY_PATH') else ''}"
          f", {os.cpu_count()} processors, Python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory(prefix="songtime-check-bench-") as root:
        run_set("short files (41 kB, hard links to four)", short_files(root, args.short), thread_counts, args.rounds)
        run_set(f"real-size lame encodes ({REAL_SECONDS} s, {REAL_ENCODES} distinct, copies)",
                real_files(root, args.real), thread_counts, args.rounds)


if __name__ == "__main__":
    main()
