#!/usr/bin/env python3
"""Clips per second for the ways a Python host can measure a dataset of short clips, side by side in one run.

    SONGTIME_LIBRARY=build/libsongtime.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_bench.py [--clips N] [--rounds N] [--cli PROGRAM] [--workers 1,2,4,6]
        [--no-dask | --dask-only] [--smoke]

Writes a tree of clips as speech and music datasets ship them (mono, 32 or
48 kHz, 3 to 8 s, 20 to 60 kB, a third behind an ID3v2 tag, 200 to a folder),
reads it once to warm the page cache, then times each way ROUNDS times (5) and
keeps the best: the song_info loop, a thread pool of song_info calls, a
process pool of them, the batch call (song_infos) at 1 to 8 threads, the
DataFrame (read_durations), the songtime command (-x, -j 1 and -j N, names
given with --files-from), mutagen when it is installed, and Dask on a
LocalCluster of 1, 2 and 4 worker processes (and, over HTTP from a server on
127.0.0.1, Dask against fetching alone). Each way must find the same total
of samples. --smoke runs a tiny tree once, to keep the script working; its
figures mean nothing.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import functools
import http.server
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from typing import Any, Callable, Optional

import songtime

# MPEG-1 Layer III, mono, 64 kbit/s: a frame of 1152 samples is 144 * 64000 / rate bytes.
BITRATE_INDEX_64K = 5
RATES = {48000: 1, 32000: 2}        # sample rate -> its index in the header
MONO = 3 << 6                       # channel mode bits of the fourth header byte
SAMPLES_PER_FRAME = 1152
FILES_PER_FOLDER = 200
DASK_BATCH = 2000
HTTP_CLIPS = 4000
HTTP_BATCH = 500  # the same batches for the fetch alone and for the measure


def frame(rate: int) -> bytes:
    header = bytes([0xFF, 0xFB, BITRATE_INDEX_64K << 4 | RATES[rate] << 2, MONO])
    return header + bytes(144 * 64000 // rate - len(header))


def id3v2(size: int) -> bytes:
    """An ID3v2.3 tag of `size` zero bytes, the size written seven bits a byte."""
    return b"ID3\x03\x00\x00" + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + bytes(size)


def make_tree(root: str, clips: int) -> tuple[list[str], int]:
    """Writes the clips; returns their paths (folder by folder) and the samples they hold in all."""
    rng = random.Random(19)
    frames = {rate: frame(rate) for rate in RATES}
    paths: list[str] = []
    total = 0
    for index in range(clips):
        folder = os.path.join(root, f"{index // FILES_PER_FOLDER:04d}")
        if index % FILES_PER_FOLDER == 0:
            os.makedirs(folder, exist_ok=True)
        rate = rng.choice(list(RATES))
        count = int(rng.uniform(3.0, 8.0) * rate / SAMPLES_PER_FRAME)
        data = frames[rate] * count
        if index % 3 == 0:
            data = id3v2(rng.randrange(200, 4000)) + data
        path = os.path.join(folder, f"clip-{index:07d}.mp3")
        with open(path, "wb") as out:
            out.write(data)
        paths.append(path)
        total += count * SAMPLES_PER_FRAME
    return paths, total


def best_of(rounds: int, run: Callable[[], int], expected: int) -> float:
    """The shortest of `rounds` runs; each run returns the samples it found in all."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        found = run()
        times.append(time.perf_counter() - start)
        if found != expected:
            raise SystemExit(f"a run found {found} samples, not {expected}")
    return min(times)


def plural(threads: int) -> str:
    return "thread" if threads == 1 else "threads"


def samples_of(path: str) -> int:
    return songtime.song_info(path).samples


def mutagen_samples(path: str) -> int:
    from mutagen.mp3 import MP3
    info = MP3(path).info
    return round(info.length * info.sample_rate)


class Report:
    def __init__(self, clips: int) -> None:
        self.clips = clips
        self.rates: dict[str, float] = {}

    def add(self, name: str, seconds: float, note: str = "") -> float:
        rate = self.clips / seconds
        self.rates[name] = rate
        print(f"  {name:<44} {rate:>10,.0f} clips/s  {seconds * 1000:>8.1f} ms  {note}", flush=True)
        return rate

    def ratio(self, text: str, a: str, b: str) -> None:
        if a in self.rates and b in self.rates:
            print(f"  {text:<44} {self.rates[a] / self.rates[b]:>10.2f}", flush=True)


def in_process(report: Report, paths: list[str], total: int, rounds: int, cli: Optional[str], cores: int) -> None:
    """Every in-process way once per round, side by side, so the machine's load moves them alike."""
    songtime.read_durations(paths[:10])  # pandas imported before anything is timed
    ways: list[tuple[str, Callable[[], int]]] = [("song_info loop, 1 thread", lambda: sum(map(samples_of, paths)))]
    thread_pools = {threads: concurrent.futures.ThreadPoolExecutor(threads) for threads in (2, 4, 8)}
    processes = multiprocessing.get_context("fork").Pool(8)
    for threads, pool in thread_pools.items():
        ways.append((f"song_info on a ThreadPool of {threads}",
                     functools.partial(lambda pool: sum(pool.map(samples_of, paths, chunksize=256)), pool)))
    ways.append(("song_info on a process Pool of 8", lambda: sum(processes.map(samples_of, paths, chunksize=500))))
    thread_counts = sorted({1, 2, 4, 6, 8, cores})
    for threads in thread_counts:
        ways.append((f"song_infos, {threads} {plural(threads)}", functools.partial(
            lambda threads: int(songtime.song_infos(paths, threads)["samples"].sum()), threads)))
    for threads in sorted({1, 6, cores}):
        ways.append((f"read_durations (DataFrame), {threads} {plural(threads)}", functools.partial(
            lambda threads: int(songtime.read_durations(paths, threads)["samples"].sum()), threads)))
    listing = tempfile.NamedTemporaryFile("wb", suffix=".list", delete=False)
    with listing:
        listing.write(b"\0".join(os.fsencode(path) for path in paths))
    if cli:
        def command(jobs: int) -> int:
            out = subprocess.run([cli, "-x", "-t", "--no-header", "-j", str(jobs), "-0", "--files-from", listing.name],
                                 capture_output=True, check=True, text=True).stdout.split()
            return total if int(out[0]) == len(paths) else -1  # -t prints files and ms, no samples

        for jobs in sorted({1, 6, cores}):
            ways.append((f"songtime -x -j {jobs} (the command)", functools.partial(command, jobs)))
    try:
        import mutagen  # noqa: F401
    except ImportError:
        print("  (mutagen is not installed: not timed)")
    else:
        ways.append(("mutagen loop, 1 process", lambda: sum(map(mutagen_samples, paths))))
        ways.append(("mutagen on a process Pool of 8",
                     lambda: sum(processes.map(mutagen_samples, paths, chunksize=500))))
    best: dict[str, float] = {}
    try:
        for _ in range(rounds):
            for name, run in ways:
                best[name] = min(best.get(name, float("inf")), best_of(1, run, total))
    finally:
        processes.close()
        for pool in thread_pools.values():
            pool.shutdown()
        os.unlink(listing.name)
    print(f"in one process (best of {rounds} rounds, the ways side by side in each):")
    for name, _ in ways:
        report.add(name, best[name])
    print("ratios:")
    for threads in sorted({1, 6, cores}):
        report.ratio(f"song_infos {threads} / songtime -x -j {threads}", f"song_infos, {threads} {plural(threads)}",
                     f"songtime -x -j {threads} (the command)")
    for threads in (4, 6, cores):
        report.ratio(f"song_infos {threads} threads / 1 thread", f"song_infos, {threads} {plural(threads)}", "song_infos, 1 thread")
    report.ratio("read_durations 6 threads / song_infos 6",
                 "read_durations (DataFrame), 6 threads", "song_infos, 6 threads")
    report.ratio("song_infos 6 threads / process Pool of 8", "song_infos, 6 threads", "song_info on a process Pool of 8")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # connections kept open between requests

    def log_message(self, format: str, *args: object) -> None:
        pass


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 1024  # the workers open many connections at once
    daemon_threads = True


def fetch_batch(urls: Any) -> int:
    """Fetching alone, as a task of read_durations fetches: the bytes of every URL, concurrently."""
    import fsspec
    fs = fsspec.filesystem("http")
    got = fs.cat([os.fsdecode(url) for url in urls.tolist()], on_error="raise")
    return sum(len(data) for data in got.values())


def with_dask(report: Report, root: str, paths: list[str], total: int, rounds: int, workers_list: list[int]) -> None:
    import dask
    import distributed
    import numpy as np

    import songtime.dask
    print("Dask, LocalCluster of worker processes (1 thread each), the default batch size "
          f"({DASK_BATCH} files, fewer to give each worker four tasks):")
    dask.config.set({"distributed.worker.daemon": False})
    for workers in workers_list:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            client.wait_for_workers(workers)

            def run() -> int:
                frame = songtime.dask.read_durations(paths)
                return int(frame["samples"].sum().compute())

            run()  # the workers import songtime and numpy once
            report.add(f"dask, {workers} worker{'s' if workers > 1 else ''}", best_of(rounds, run, total))
    report.ratio("dask 4 workers / 1 worker", "dask, 4 workers", "dask, 1 worker")
    report.ratio("dask 6 workers / 1 worker", "dask, 6 workers", "dask, 1 worker")
    report.ratio("dask 2 workers / 1 worker", "dask, 2 workers", "dask, 1 worker")

    # Over HTTP: the same clips from a threading server on 127.0.0.1, against the fetch alone.
    try:
        import aiohttp  # noqa: F401
        import fsspec  # noqa: F401
        import requests  # noqa: F401
    except ImportError:
        print("  (fsspec, aiohttp or requests missing: HTTP not timed)")
        return
    server = Server(("127.0.0.1", 0), functools.partial(QuietHandler, directory=root))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    # A subset: the Python server, not the clients, sets the pace here.
    paths = paths[:HTTP_CLIPS]
    total = sum(songtime.song_infos(paths)["samples"].tolist())
    urls = [base + "/" + os.path.relpath(path, root) for path in paths]
    workers = max(workers_list)
    print(f"over HTTP ({len(urls)} clips from a Python server on 127.0.0.1), {workers} workers:")
    try:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            client.wait_for_workers(workers)
            encoded = np.array([url.encode() for url in urls])
            batches = [encoded[start:start + HTTP_BATCH] for start in range(0, len(urls), HTTP_BATCH)]
            size = sum(os.path.getsize(path) for path in paths)

            def fetch_only() -> int:
                fetched = sum(client.gather(client.map(fetch_batch, batches, pure=False)))
                return total if fetched == size else -1

            def measure() -> int:
                frame = songtime.dask.read_durations(urls, batch_size=HTTP_BATCH)
                return int(frame["samples"].sum().compute())

            fetch_only()
            http_report = Report(len(urls))
            http_report.add("fetch alone (fsspec cat per batch)", best_of(rounds, fetch_only, total))
            http_report.add("dask read_durations over HTTP", best_of(rounds, measure, total))
            report = http_report
            report.ratio("over HTTP / fetch alone", "dask read_durations over HTTP", "fetch alone (fsspec cat per batch)")
    finally:
        server.shutdown()
        server.server_close()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clips", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cli", help="the songtime command (e.g. build/programs/songtime/songtime)")
    parser.add_argument("--workers", default="1,2,4,6", help="Dask worker counts, comma-separated")
    parser.add_argument("--no-dask", action="store_true")
    parser.add_argument("--dask-only", action="store_true", help="leave out the ways in one process")
    parser.add_argument("--smoke", action="store_true", help="a tiny tree, once: keeps the script working")
    options = parser.parse_args()
    if options.smoke:
        options.clips, options.rounds, options.workers = 300, 1, "1,2"
    cores = songtime._batch.default_threads()
    root = tempfile.mkdtemp(prefix="songtime-python-bench.")
    try:
        paths, total = make_tree(root, options.clips)
        size = sum(os.path.getsize(path) for path in paths)
        print(f"{len(paths)} clips, {size / len(paths) / 1000:.1f} kB on average, {total / len(paths) / 44100:.1f} s "
              f"of 44.1 kHz samples each; {cores} processors; library {songtime.LIBRARY_PATH}")
        songtime.song_infos(paths)  # the page cache holds the tree from here on
        report = Report(len(paths))
        if not options.dask_only:
            in_process(report, paths, total, options.rounds, options.cli, cores)
        if not options.no_dask:
            try:
                import dask.dataframe  # noqa: F401
                import distributed  # noqa: F401
            except ImportError:
                print("(dask or distributed missing: Dask not timed)")
            else:
                with_dask(report, root, paths, total, options.rounds,
                          [int(count) for count in options.workers.split(",")])
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
