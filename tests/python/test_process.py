"""A process stated by formulas: as a dict (process=) or a TOML file (config=),
read and checked as the program reads and checks a parameter file, and used
by the run, the horizon problem and the sample paths."""

import json
import os
import re

import numpy as np
import pytest

import fpmpc
from conftest import (COST_FILES, ROOT, STATE_FILES, assert_same_files, printed, run_binary,
                      tokens)

# Example 1 by formulas, written in the order of operations of the built-in
# process, as examples/example1.toml writes it.
EXAMPLE1 = {
    "constants": {"mu": 1.0, "sigma": 0.8},
    "drift": "-(x*mu)",
    "controlDrift": "1",
    "diffusion": "sigma*sigma",
    "initialDensity": "exp(-(x*x)/0.08) * 1.9947114020071635",
    "desiredDensity": "exp(-((x - 2*sin(t*pi/5))*(x - 2*sin(t*pi/5)))/0.08) * 1.9947114020071635",
}
EXAMPLES = os.path.join(ROOT, "examples")


def test_a_dict_of_example_1_gives_example_1s_run_and_the_binarys_files_of_its_toml(
        example1, tmp_path):
    status, _, err = run_binary("--quiet", "--config", os.path.join(EXAMPLES, "example1.toml"),
                                "--output-dir", str(tmp_path / "binary"))
    assert status == 0, err
    params = fpmpc.parameters(process=EXAMPLE1)
    assert params.process == EXAMPLE1
    result = fpmpc.run(params, output_dir=tmp_path / "module")
    for _, attribute in STATE_FILES + COST_FILES:
        np.testing.assert_array_equal(getattr(result, attribute), getattr(example1, attribute))
    assert result.totals == example1.totals
    assert_same_files(tmp_path / "module", tmp_path / "binary")


def test_a_toml_file_through_config_is_the_binarys_run_of_it(tmp_path):
    path = os.path.join(EXAMPLES, "double-well.toml")
    status, _, err = run_binary("--quiet", "--config", path, "--set", "mpcSteps=3",
                                "--output-dir", str(tmp_path / "binary"))
    assert status == 0, err
    params = fpmpc.parameters(config=path, mpcSteps=3)
    assert params.process == {
        "constants": {"sigma": 0.5}, "drift": "x - x^3", "controlDrift": "1",
        "diffusion": "sigma^2", "initialDensity": "normal(x, -1, 0.2)",
        "desiredDensity": "normal(x, 1, 0.2)"}
    assert params.value_list() == (tmp_path / "binary" / "config.txt").read_text()
    result = fpmpc.run(params, output_dir=tmp_path / "module")
    assert_same_files(tmp_path / "module", tmp_path / "binary")
    for name, attribute in STATE_FILES + COST_FILES:
        assert printed(getattr(result, attribute)) == tokens(tmp_path / "binary" / name)
    # A set made from this one keeps its process.
    assert fpmpc.parameters(config=params).process == params.process
    with pytest.raises(TypeError, match="a TOML file goes to config="):
        fpmpc.parameters(process=path)


def changed(**entries):
    """Example 1's dict with these entries replaced (None: left out)."""
    process = {**EXAMPLE1, **entries}
    return {k: v for k, v in process.items() if entries.get(k, "") is not None}


MISSING = ("the process is stated by formulas, but {} is missing: a process needs drift, "
           "controlDrift, diffusion, initialDensity and desiredDensity (in the [process] "
           "table, or --set NAME=FORMULA)")
UNKNOWN_MU = 'process["drift"]: drift = "-(x*mu)" unknown name "mu" at character 5; did you mean "x"?'

# (name, process, its messages without "fpmpc: ", whether a parameter file
# can state the same).
BAD_PROCESSES = [
    ("does not parse", changed(drift="-x +* 2"),
     ['process["drift"]: drift = "-x +* 2" does not parse at character 5: Unexpected operator "*"'],
     True),
    ("unknown name", changed(diffusion="sigm*sigma"),
     ['process["diffusion"]: diffusion = "sigm*sigma" unknown name "sigm" at character 1; '
      'did you mean "sigma"?'], True),
    ("not finite on the grid", changed(drift="sqrt(x)"),
     ['process["drift"]: drift = "sqrt(x)" is not finite at x = -4.975 (-nan)'], True),
    ("not finite at an instant", changed(desiredDensity="1/(t - 1)"),
     ['process["desiredDensity"]: desiredDensity = "1/(t - 1)" is not finite at x = -4.975, '
      't = 1 (inf)'], True),
    ("negative diffusion", changed(diffusion="x"),
     ['process["diffusion"]: diffusion = "x" is negative at x = -4.975 (-4.975): a diffusion '
      'D = sigma^2 is >= 0'], True),
    ("negative initial density", changed(initialDensity="x"),
     ['process["initialDensity"]: initialDensity = "x" is negative at x = -4.975 (-4.975): '
      'a density is >= 0'], True),
    ("no mass", changed(initialDensity=0),
     ['process["initialDensity"]: initialDensity = "0" has no mass on the grid: h sum '
      'rho_0(x_i) = 0 (is it 0 on the whole interval?)'], True),
    ("a constant that is text", changed(constants={"mu": "1", "sigma": 0.8}),
     ['process["constants"]["mu"]: constant mu must be a number, got a string', UNKNOWN_MU],
     True),
    ("unknown entry", changed(dirft="x"),
     ['process["dirft"]: unknown entry "dirft" of [process]; did you mean "drift"?'], True),
    ("a missing formula", changed(desiredDensity=None), [MISSING.format("desiredDensity")], True),
    # A list longer than a line of the written table, then a bad entry:
    # each entry keeps its own name.
    ("a long list, then a bad formula", changed(drift=[0.5] * 100, diffusion="sigm*sigma"),
     ['process["drift"]: drift must be a formula (a string) or a number, got an array',
      MISSING.format("drift"),
      'process["diffusion"]: diffusion = "sigm*sigma" unknown name "sigm" at character 1; '
      'did you mean "sigma"?'], True),
    ("an entry of the cost", changed(controlRef="1"),
     ['process["controlRef"]: controlRef is an entry of [cost], not of the process: give it '
      'beside process=, fpmpc.parameters(..., controlRef=...)'], False),
    ("a value of no file's type", changed(constants={"mu": None, "sigma": 0.8}),
     ['process["constants"]["mu"]: a NoneType is not a value of a parameter file (text, a '
      'number, a boolean, a dict or a list)', UNKNOWN_MU], False),
]


def toml_value(value):
    return json.dumps(value) if isinstance(value, (bool, str)) else repr(value)


def toml_file(process, path):
    """The dict as the [process] table of a parameter file."""
    lines = ["[process]"]
    for key, value in process.items():
        if isinstance(value, dict):
            lines.append(f"{key} = {{ " +
                         ", ".join(f"{k} = {toml_value(v)}" for k, v in value.items()) + " }")
        else:
            lines.append(f"{key} = {toml_value(value)}")
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def without_place(line):
    """A message without "fpmpc: " and the place it names, the file's line or
    the dict's entry."""
    return re.sub(r'^fpmpc: ("[^"]*" line \d+|process(\["[^"]*"\])+): ', "", line)


@pytest.mark.parametrize("process,messages,in_a_file", [c[1:] for c in BAD_PROCESSES],
                         ids=[c[0] for c in BAD_PROCESSES])
def test_a_bad_process_raises_the_command_lines_messages_naming_the_entry(
        process, messages, in_a_file, tmp_path):
    with pytest.raises(ValueError) as caught:
        fpmpc.parameters(process=process)
    assert caught.value.problems == ["fpmpc: " + m for m in messages]
    if in_a_file:
        status, _, err = run_binary("--config", toml_file(process, tmp_path / "p.toml"),
                                    "--print-config")
        assert status == 2
        assert ([without_place(p) for p in caught.value.problems] ==
                [without_place(e) for e in err.splitlines()])


# (name, the values of the control reference and the charge, horizon).
COST_OPTIONS = [
    ("reference in x and t", {"controlRef": "0.5*x - t"}, 2),
    ("a number for one control value", {"controlRef": 1.5, "controlDim": 1}, 2),
    ("reference in t charged at the start",
     {"controlRef": "1 + sin(t)", "controlDim": 1, "stageCostAt": "start"}, 3),
]


@pytest.mark.parametrize("options,horizon", [c[1:] for c in COST_OPTIONS],
                         ids=[c[0] for c in COST_OPTIONS])
def test_cost_options_in_the_horizon_problem(options, horizon):
    base = fpmpc.parameters(process=EXAMPLE1, stateDim=99, horizon=horizon, exactGradient=True)
    problem = fpmpc.HorizonProblem(fpmpc.parameters(config=base, **options), t0=0.5)
    rng = np.random.default_rng(3)
    u = rng.uniform(-1, 1, problem.size)
    gradient = problem.gradient(u)
    for _ in range(3):
        d = rng.standard_normal(problem.size)
        eps = 1e-4
        central = (problem.cost(u + eps * d) - problem.cost(u - eps * d)) / (2 * eps)
        assert gradient @ d == pytest.approx(central, rel=1e-7)
    # The reference r enters the control cost lambda/2 sum_e V_e (u_e - r_e)^2
    # alone (its derivative is lambda V (u - r)), taken at the grid's points
    # and at each interval's start t0 + k Ts.
    without = {k: v for k, v in options.items() if k != "controlRef"}
    plain = fpmpc.HorizonProblem(fpmpc.parameters(config=base, **without), t0=0.5)
    m = problem.size // horizon
    x = np.tile(np.linspace(-5, 5, 101)[1:-1], horizon) if m > 1 else 0.0
    t = 0.5 + 0.5 * np.repeat(np.arange(horizon), m)
    r = {"0.5*x - t": 0.5 * x - t, 1.5: np.full(problem.size, 1.5),
         "1 + sin(t)": 1 + np.sin(t)}[options["controlRef"]]
    V = problem.derivative_weights
    lam = base["lambda"]
    assert problem.cost(u) - plain.cost(u) == pytest.approx(
        lam / 2 * np.sum(V * ((u - r) ** 2 - u ** 2)), rel=1e-9)


def test_sample_paths_follow_the_formulas():
    # dX = (c - theta X) dt + s dW from N(-1, 0.3^2) under a constant control
    # c: mean -e^(-theta t) + c/theta (1 - e^(-theta t)), variance
    # 0.09 e^(-2 theta t) + s^2 / (2 theta) (1 - e^(-2 theta t)).
    process = {
        "constants": {"theta": 2.0, "s": 0.5},
        "drift": "-theta*x", "controlDrift": "1", "diffusion": "s*s",
        "initialDensity": "normal(x, -1, 0.3)", "desiredDensity": "normal(x, 1, 0.3)",
    }
    params = fpmpc.parameters(process=process, stateDim=199, mpcSteps=4, controlDim=1)
    sim = fpmpc.simulate(params, np.full(4, 1.5), particles=40000)
    t, theta, s = sim.time, 2.0, 0.5
    mean = -np.exp(-theta * t) + 1.5 / theta * (1 - np.exp(-theta * t))
    variance = 0.09 * np.exp(-2 * theta * t) + s * s / (2 * theta) * (1 - np.exp(-2 * theta * t))
    assert np.all(np.abs(sim.mean - mean) < 4 * sim.mean_stderr)
    assert np.all(np.abs(sim.variance - variance) < 4 * sim.variance_stderr)
