"""Fixtures of the songtime tests: a folder of clips served over HTTP on 127.0.0.1."""

from __future__ import annotations

import functools
import http.server
import pathlib
import shutil
import threading
from typing import Iterator, NamedTuple

import pytest

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"


class Served(NamedTuple):
    folder: pathlib.Path  # what the server serves
    url: str              # http://127.0.0.1:PORT


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # connections kept open between requests

    def log_message(self, format: str, *args: object) -> None:
        pass


class Server(http.server.ThreadingHTTPServer):
    # Clients open many connections at once: with the default backlog of 5,
    # a loaded machine resets some of them and the test fails for no fault.
    request_queue_size = 1024
    daemon_threads = True


@pytest.fixture(scope="session")
def served(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Served]:
    """The bundled samples, each copied ten times under clips/, behind a threading HTTP server."""
    folder = tmp_path_factory.mktemp("served")
    (folder / "clips").mkdir()
    for sample in sorted(SAMPLES.iterdir()):
        if sample.suffix in (".mp3", ".mp2"):
            for copy in range(10):
                shutil.copyfile(sample, folder / "clips" / f"{copy:02d}-{sample.name}")
    server = Server(("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(folder)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield Served(folder, f"http://127.0.0.1:{server.server_address[1]}")
    finally:
        server.shutdown()
        server.server_close()
        thread.join()
