"""fpmpc.simulate: the paths of example 1's Ornstein-Uhlenbeck process
dX = (c - X) dt + 0.8 dW from N(0, 0.2^2) under a constant control c, whose
moments are known: mean c (1 - e^-t), variance 0.04 e^-2t + 0.32 (1 - e^-2t)."""

import numpy as np
import pytest

import fpmpc


@pytest.fixture(scope="module")
def constant_control():
    params = fpmpc.parameters(example=1, stateDim=199, mpcSteps=4)
    control = np.full((4, params["controlDim"]), 1.5)
    return params, fpmpc.simulate(params, control, particles=40000)


def test_moments_are_those_of_the_process(constant_control):
    _, sim = constant_control
    t = sim.time
    np.testing.assert_array_equal(t, np.arange(5) * 0.5)
    mean = 1.5 * (1 - np.exp(-t))
    variance = 0.04 * np.exp(-2 * t) + 0.32 * (1 - np.exp(-2 * t))
    # Within four standard errors of the sample (and Euler-Maruyama's bias,
    # O(dt), far below them).
    assert np.all(np.abs(sim.mean - mean) < 4 * sim.mean_stderr)
    assert np.all(np.abs(sim.variance - variance) < 4 * sim.variance_stderr)


def test_histograms_hold_the_surviving_paths(constant_control):
    params, sim = constant_control
    h = params["lengthX"] / (params["stateDim"] + 1)
    assert sim.paths == 40000
    assert sim.histogram.shape == sim.density.shape == (5, params["stateDim"] + 2)
    np.testing.assert_allclose(h * sim.histogram.sum(axis=1), sim.survivors / sim.paths)
    np.testing.assert_allclose(h * sim.density.sum(axis=1), sim.survivors / sim.paths)
    np.testing.assert_array_equal(sim.absorbed, 1 - sim.survivors / sim.paths)
    # A histogram counts paths: every value is a whole number of paths.
    counts = sim.histogram * sim.paths * h
    np.testing.assert_allclose(counts, np.round(counts), atol=1e-6)


def test_a_seed_reproduces_the_paths():
    params = fpmpc.parameters(example=1, stateDim=99, particleSeed=5)
    control = np.zeros((2, 99))
    first = fpmpc.simulate(params, control, particles=2000)
    again = fpmpc.simulate(fpmpc.parameters(config=params, particleThreads=1), control, particles=2000)
    np.testing.assert_array_equal(first.histogram, again.histogram)


@pytest.mark.parametrize("control,particles,message", [
    (np.zeros((2, 3)), None, r"shape \(steps, 99\)"),
    (np.zeros(2), None, r"shape \(steps, 99\)"),
    (np.zeros((2, 99)), 0, r"fpmpc: particles=0: particles must be"),
], ids=["wrong control dimension", "a scalar control for a distributed one", "no paths"])
def test_bad_arguments_raise_value_error(control, particles, message):
    params = fpmpc.parameters(example=1, stateDim=99)
    with pytest.raises(ValueError, match=message):
        fpmpc.simulate(params, control, particles=particles)
