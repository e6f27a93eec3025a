"""Fixtures of the module's tests: the program of the same build (FPMPC_BINARY,
set by CTest) and its runs, for the identities between the module and the
program. CTest puts the module on PYTHONPATH; by hand, from the checkout:

  PYTHONPATH=build/dev/python FPMPC_BINARY=build/dev/fpmpc \\
      /usr/bin/python3 -m pytest tests/python
"""

import os
import subprocess

import numpy as np
import pytest

import fpmpc

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("FPMPC_BINARY", os.path.join(ROOT, "build", "dev", "fpmpc"))


# The files of a state per line: 0, the values, 0, and the result's array.
STATE_FILES = [
    ("trajectory.txt", "trajectory"),
    ("adjTrajectory.txt", "adjoint"),
    ("desiredTrajectory.txt", "desired"),
    ("control.txt", "control"),
]
COST_FILES = [
    ("statecosts.txt", "state_costs"),
    ("controlcosts.txt", "control_costs"),
    ("stagecosts.txt", "stage_costs"),
]
RUN_FILES = [
    "config.txt", "config-detailed.txt", "xCoords.txt", "trajectory.txt", "control.txt",
    "stagecosts.txt", "statecosts.txt", "controlcosts.txt", "adjTrajectory.txt",
    "desiredTrajectory.txt", "runstats.csv", "totalcosts.txt",
]


def printed(values):
    """Values as the program's files print them (the stream's defaults, %g)."""
    return ["%g" % v for v in np.ravel(values)]


def tokens(path, header=False):
    with open(path) as f:
        lines = f.read().splitlines()
    return [t for line in lines[1 if header else 0:] for t in line.split("\t")]


def without_seconds(path):
    """runstats.csv without its timing columns, which no two runs share."""
    with open(path) as f:
        rows = [line.split(",") for line in f.read().splitlines()]
    keep = [i for i, name in enumerate(rows[0]) if not name.endswith("Seconds")]
    return [[row[i] for i in keep] for row in rows]


def assert_same_files(folder, reference):
    """The files of a run in `folder` are those of `reference` byte for byte,
    but for the times in runstats.csv."""
    assert sorted(os.listdir(folder)) == sorted(RUN_FILES)
    for name in RUN_FILES:
        if name == "runstats.csv":
            assert without_seconds(folder / name) == without_seconds(reference / name)
        else:
            assert (folder / name).read_bytes() == (reference / name).read_bytes(), name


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


@pytest.fixture(scope="session")
def example1():
    """The module's run of example 1."""
    return fpmpc.run(fpmpc.parameters(example=1))
