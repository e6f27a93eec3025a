"""fpmpc.parameters checks a set as the command line does: the same lines,
raised as ValueError, and the same reports."""

import os

import numpy as np
import pytest

import fpmpc
from conftest import ROOT, run_binary

# A bad set: the keyword arguments and the same settings as --set.
BAD_VALUES = [
    ("unknown name", {"lamda": 0.1}, ["lamda=0.1"]),
    ("out of range", {"lambda": -1}, ["lambda=-1"]),
    ("text out of range", {"horizon": "0"}, ["horizon=0"]),
    ("code of no component", {"optMethod": 7}, ["optMethod=7"]),
    ("two at once", {"stateDim": 0, "mpcSteps": -2}, ["stateDim=0", "mpcSteps=-2"]),
    ("values that do not fit together", {"controlLb": 2, "controlUb": 1},
     ["controlLb=2", "controlUb=1"]),
]


def after_origin(line):
    """A message without its "fpmpc: ORIGIN: " part."""
    return line.split(": ", 2)[2]


@pytest.mark.parametrize("values,settings", [c[1:] for c in BAD_VALUES],
                         ids=[c[0] for c in BAD_VALUES])
def test_bad_values_raise_the_command_lines_messages(values, settings):
    status, _, err = run_binary(*[a for s in settings for a in ("--set", s)], "--print-config")
    assert status == 2
    with pytest.raises(ValueError) as caught:
        fpmpc.parameters(**values)
    expected = err.splitlines()
    assert caught.value.problems == str(caught.value).split("\n")
    assert [after_origin(p) for p in caught.value.problems] == [after_origin(e) for e in expected]
    # Each line names the keyword argument as it was written.
    for problem in caught.value.problems:
        assert problem.split(": ")[1] in [f"{k}={v!r}" for k, v in values.items()]


def test_a_parameter_file_gives_the_binary_lines_exactly(tmp_path):
    toml = tmp_path / "run.toml"
    toml.write_text("[model]\nstateDim = 2.5\n[cost]\nlambda = -1\n[mpc]\nhorizon = 0\n")
    _, _, err = run_binary("--config", str(toml), "--print-config")
    with pytest.raises(ValueError) as caught:
        fpmpc.parameters(config=toml)
    assert str(caught.value) == err.rstrip("\n")


@pytest.mark.parametrize("values,settings", [
    ({"dt": 0.4, "stateDim": 3999}, ["dt=0.4", "stateDim=3999"]),
    ({"stateDim": 10**8, "odeMethod": 2, "lesOdeSolver": 3},
     ["stateDim=100000000", "odeMethod=2", "lesOdeSolver=3"]),
], ids=["explicit Euler beyond its limit", "memory beyond the machine"])
def test_checks_of_the_whole_set_are_the_command_lines(values, settings):
    _, _, err = run_binary(*[a for s in settings for a in ("--set", s)], "--print-config")
    with pytest.raises(ValueError) as caught:
        fpmpc.parameters(**values)
    assert str(caught.value) == err.rstrip("\n")


def test_a_bad_example_is_named_as_the_argument():
    with pytest.raises(ValueError, match=r"^fpmpc: example=4: exampleNo must be an integer "
                                         r"from 1 to 3, got 4$"):
        fpmpc.parameters(example=4)


def test_a_value_of_no_parameter_type_is_refused():
    with pytest.raises(ValueError, match=r"fpmpc: lambda=\[1\]: lambda takes a number"):
        fpmpc.parameters(**{"lambda": [1]})


def test_the_set_prints_as_the_binarys_reports(tmp_path):
    settings = ["--example", "2", "--set", "horizon=3", "--set", "lambda=0.123456789",
                "--set", "mpcSteps=1"]
    status, out, _ = run_binary(*settings, "--print-config")
    assert status == 0
    params = fpmpc.parameters(example=2, horizon=3, mpcSteps=1, **{"lambda": 0.123456789})
    assert str(params) == out
    status, _, _ = run_binary(*settings, "--output-dir", str(tmp_path), "--quiet")
    assert status == 0
    assert params.value_list() == (tmp_path / "config.txt").read_text()


def test_values_and_a_set_as_the_base_of_another():
    params = fpmpc.parameters(example=3, stateDim=199, **{"lambda": 0.123456789})
    assert params["stateDim"] == 199 and params["lambda"] == 0.123456789
    assert params["exampleNo"] == 3 and params["controlDim"] == 199  # derived from stateDim
    again = fpmpc.parameters(config=params, horizon=2)
    assert again.to_dict() == {**params.to_dict(), "horizon": 2}
    with pytest.raises(KeyError, match="did you mean"):
        params["stateDimm"]


@pytest.mark.parametrize("entry", ["run", "simulate", "HorizonProblem"])
def test_a_set_of_the_plane_is_refused_by_the_interval_entries(entry):
    # A set of dimension 2 is a valid set (the program runs it), but the
    # module's runs, paths and horizon problems are those of the interval.
    plane = fpmpc.parameters(config=os.path.join(ROOT, "examples", "plane-ou.toml"),
                             stateDim=23, stateDimY=17, mpcSteps=1)
    calls = {
        "run": lambda: fpmpc.run(plane),
        "simulate": lambda: fpmpc.simulate(plane, np.zeros((1, 2))),
        "HorizonProblem": lambda: fpmpc.HorizonProblem(plane),
    }
    with pytest.raises(ValueError, match=r"^fpmpc\." + entry + r": the Python module runs on the "
                       r"interval only \(dimension = 1\)"):
        calls[entry]()
