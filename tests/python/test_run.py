"""fpmpc.run against the program: the same set gives the program's files, as
arrays (every value printed as the files print it, %g) and, with an output
folder, byte for byte."""

import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import fpmpc
from conftest import (COST_FILES, STATE_FILES, assert_same_files, printed, run_binary, tokens,
                      without_seconds)

@pytest.mark.parametrize("name,attribute", STATE_FILES + COST_FILES, ids=lambda v: v)
def test_arrays_print_as_the_binary_files(binary_example1, example1, name, attribute):
    assert printed(getattr(example1, attribute)) == tokens(binary_example1 / name)


def test_grid_totals_and_runstats_are_the_binary_files(binary_example1, example1):
    assert printed(example1.grid) == tokens(binary_example1 / "xCoords.txt")
    totals = [example1.totals[name] for name in example1.totals.dtype.names]
    assert printed(totals) == tokens(binary_example1 / "totalcosts.txt", header=True)
    rows = without_seconds(binary_example1 / "runstats.csv")
    stats = example1.runstats
    assert list(stats.dtype.names) == open(binary_example1 / "runstats.csv").readline().strip().split(",")
    names = [n for n in stats.dtype.names if not n.endswith("Seconds")]
    assert rows[0] == names
    for row, record in zip(rows[1:], stats, strict=True):
        assert row == [v if isinstance(v, str) else ("%g" % v if isinstance(v, float) else str(v))
                       for v in (record[n].item() for n in names)]


def test_states_carry_zero_boundary_values_on_the_grid(example1):
    n = fpmpc.parameters()["stateDim"]
    assert example1.grid.shape == (n + 2,)
    assert example1.trajectory.shape == (11, n + 2)
    assert example1.control.shape == (10, n)
    assert not example1.trajectory[:, [0, -1]].any()
    np.testing.assert_array_equal(example1.time, np.arange(11) * 0.5)
    assert example1.completed and example1.steps == 10


def test_arrays_own_their_memory_without_a_copy(example1):
    # The result's memory, not a copy made for Python: numpy sees a base
    # object (the capsule that owns the vector), and the array owns no data.
    for name in ("trajectory", "adjoint", "control", "state_costs", "grid"):
        array = getattr(example1, name)
        assert not array.flags.owndata and array.base is not None, name


def test_output_dir_holds_the_binary_files_byte_for_byte(binary_example1, tmp_path):
    result = fpmpc.run(fpmpc.parameters(), output_dir=tmp_path / "run")
    folder = tmp_path / "run"
    assert_same_files(folder, binary_example1)
    assert result.output_dir == str(folder)


def test_summary_is_the_binary_summary(tmp_path):
    status, out, _ = run_binary("--quiet", "--set", "mpcSteps=2", "--output-dir", str(tmp_path / "b"))
    assert status == 0
    result = fpmpc.run(fpmpc.parameters(mpcSteps=2), output_dir=tmp_path / "b2")
    untimed = lambda text: [l for l in text.splitlines() if not l.startswith(("Time", "Files"))]
    assert untimed(result.summary) == untimed(out)
    assert result.summary.splitlines()[-1] == "Files: " + str(tmp_path / "b2")


def test_progress_receives_every_finished_step(example1):
    seen = []
    result = fpmpc.run(fpmpc.parameters(mpcSteps=3), progress=seen.append)
    assert [s["step"] for s in seen] == [1, 2, 3]
    assert all(s["steps"] == 3 for s in seen)
    for k, step in enumerate(seen):
        assert step["time"] == result.time[k]
        assert step["state_cost"] == result.state_costs[k]
        assert step["outcome"] == result.runstats["optOutcome"][k]
        np.testing.assert_array_equal(step["density"], result.trajectory[k + 1])
    # The first three steps of example 1's ten are those of a run of three.
    np.testing.assert_array_equal(result.trajectory, example1.trajectory[:4])


def test_an_error_in_progress_stops_the_run_with_the_finished_steps(binary_example1, tmp_path):
    def stop_after_two(step):
        if step["step"] == 2:
            raise LookupError("enough")

    with pytest.raises(LookupError, match="enough") as caught:
        fpmpc.run(fpmpc.parameters(), output_dir=tmp_path, progress=stop_after_two)
    result = caught.value.result
    assert result.steps == 2 and not result.completed and result.totals is None
    assert len(result.runstats) == 2
    # The files hold the same two steps, the totals none.
    assert (tmp_path / "totalcosts.txt").read_text() == ""
    for name, attribute in STATE_FILES:
        assert printed(getattr(result, attribute)) == tokens(tmp_path / name)
        expected = (binary_example1 / name).read_text().splitlines()[: 3 if name == "trajectory.txt" else 2]
        assert (tmp_path / name).read_text().splitlines() == expected


def test_a_run_that_cannot_start_raises_run_error_with_the_binary_line(tmp_path):
    for folder in ("b", "m"):
        (tmp_path / folder / "control.txt").mkdir(parents=True)
    status, _, err = run_binary("--quiet", "--output-dir", str(tmp_path / "b"))
    assert status == 1
    with pytest.raises(fpmpc.RunError) as caught:
        fpmpc.run(fpmpc.parameters(), output_dir=tmp_path / "m")
    assert str(caught.value) == err.strip().replace(str(tmp_path / "b"), str(tmp_path / "m"))
    assert caught.value.result.steps == 0
    assert sorted(os.listdir(tmp_path / "m")) == ["control.txt"]


def test_the_run_releases_the_gil():
    # While the closed loop runs on a thread, the main thread goes on: it
    # finds itself running for most of the run's time, not only within the
    # short moments when the run takes the GIL to report a step.
    import threading
    import time

    ticks = []
    worker = threading.Thread(target=fpmpc.run, args=(fpmpc.parameters(mpcSteps=4),))
    start = time.monotonic()
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    duration = time.monotonic() - start
    gaps = np.diff([start, *ticks])
    active = gaps[gaps < 0.05].sum()
    assert active > 0.5 * duration, (active, duration)


INTERRUPTED_RUN = textwrap.dedent("""
    import sys
    import fpmpc

    def report(step):
        print("step", step["step"], flush=True)

    try:
        fpmpc.run(fpmpc.parameters(mpcSteps=1000), output_dir=sys.argv[1], progress=report)
    except KeyboardInterrupt as interrupt:
        print("interrupted", interrupt.result.steps, flush=True)
        sys.exit(3)
""")


def test_ctrl_c_raises_keyboard_interrupt_with_the_finished_steps(tmp_path):
    import signal

    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_RUN, str(tmp_path)],
                             stdout=subprocess.PIPE, text=True, env=os.environ)
    try:
        for line in child.stdout:
            if line.strip() == "step 2":
                break
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 3, out
    steps = int(re.search(r"interrupted (\d+)", out).group(1))
    assert steps >= 2
    # Every file holds the finished steps, whole, and no totals.
    assert len((tmp_path / "trajectory.txt").read_text().splitlines()) == steps + 1
    for name in ("control.txt", "adjTrajectory.txt", "statecosts.txt"):
        assert len((tmp_path / name).read_text().splitlines()) == steps
    assert len((tmp_path / "runstats.csv").read_text().splitlines()) == steps + 1
    assert (tmp_path / "totalcosts.txt").read_text() == ""
    assert not (tmp_path / ".fpmpc.lock").exists()
