"""Fixtures of the module's tests: the program of the same build (FPMPC_BINARY,
set by CTest) and its runs, for the identities between the module and the
program. CTest puts the module on PYTHONPATH; by hand, from the checkout:

  PYTHONPATH=build/dev/python FPMPC_BINARY=build/dev/fpmpc \\
      /usr/bin/python3 -m pytest tests/python
"""

import os
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("FPMPC_BINARY", os.path.join(ROOT, "build", "dev", "fpmpc"))


def run_binary(*args, cwd=None):
    """The program with these arguments: (exit status, stdout, stderr)."""
    done = subprocess.run([BINARY, *args], capture_output=True, text=True, cwd=cwd, timeout=600)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture(scope="session")
def binary_example1(tmp_path_factory):
    """The folder of the program's default run (example 1)."""
    folder = tmp_path_factory.mktemp("binary") / "example1"
    status, _, err = run_binary("--quiet", "--output-dir", str(folder))
    assert status == 0, err
    return folder
