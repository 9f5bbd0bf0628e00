"""The Python examples of the documentation, run as written."""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"


def example(document: pathlib.Path, marker: str) -> str:
    found = re.search(r"<!-- " + marker + r" -->\n```python\n(.*?)```", document.read_text(), re.DOTALL)
    assert found is not None, f"no {marker} in {document}"
    return found.group(1)


@pytest.mark.skipif(not (ROOT / "docs" / "python.md").exists(), reason="no docs/ beside the tests")
def test_dask_example_runs_as_written(tmp_path: pathlib.Path) -> None:
    pytest.importorskip("dask.dataframe")
    pytest.importorskip("distributed")
    for folder in ("a", "b/c"):
        (tmp_path / "clips" / folder).mkdir(parents=True)
        for sample in SAMPLES.glob("*.mp3"):
            shutil.copyfile(sample, tmp_path / "clips" / folder / sample.name)
    (tmp_path / "clips" / "a" / "empty.mp3").write_bytes(b"")
    (tmp_path / "example.py").write_text(example(ROOT / "docs" / "python.md", "dask-example"))
    done = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=240, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert re.fullmatch(r"7 clips, 0\.\d+ hours", lines[0]), done.stdout
    assert "empty.mp3" in done.stdout and "no-frames" in done.stdout
