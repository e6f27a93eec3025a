"""fpmpc.HorizonProblem: its gradient against central differences of its
cost, its bounds, and SciPy's L-BFGS-B on it against fpmpc's own."""

import numpy as np
import pytest
from scipy.optimize import minimize

import fpmpc

# (example, route, relative tolerance of the directional derivative). The
# exact route is the derivative of the cost as computed: it meets central
# differences to rounding. The one-sided differences of increment 1e-6 carry
# their truncation error. The adjoint route is the gradient of the
# continuous problem, first-order close to the discrete one: it must still
# agree to a few percent, which a gradient in the wrong representation (a
# factor of the grid weights, 1/40 here) or of the wrong sign never does.
ROUTES = [
    (1, "exact", 1e-7),
    (2, "exact", 1e-6),
    (1, "finite_differences", 1e-3),
    (1, "adjoint", 0.05),
    (2, "adjoint", 0.25),
]


@pytest.mark.parametrize("example,route,tolerance", ROUTES,
                         ids=[f"example {e} {r}" for e, r, _ in ROUTES])
def test_gradient_against_central_differences_of_the_cost(example, route, tolerance):
    problem = fpmpc.HorizonProblem(fpmpc.parameters(example=example), route=route)
    assert problem.route == route
    rng = np.random.default_rng(7)
    span = problem.upper_bounds - problem.lower_bounds
    u = problem.initial_guess + 0.01 * span * rng.standard_normal(problem.size)
    gradient = problem.gradient(u)
    for _ in range(3):
        d = rng.standard_normal(problem.size)
        eps = 1e-4
        central = (problem.cost(u + eps * d) - problem.cost(u - eps * d)) / (2 * eps)
        assert gradient @ d == pytest.approx(central, rel=tolerance)
    cost, both = problem.cost_and_gradient(u)
    assert cost == problem.cost(u)
    np.testing.assert_array_equal(both, gradient)


def test_bounds_are_those_of_the_set_entry_by_entry():
    params = fpmpc.parameters(example=2, horizon=2, stateDim=99)
    problem = fpmpc.HorizonProblem(params)
    n = 2 * params["controlDim"]
    assert problem.size == n
    assert problem.bounds == [(params["controlLb"], params["controlUb"])] * n
    np.testing.assert_array_equal(problem.lower_bounds, np.full(n, params["controlLb"]))
    np.testing.assert_array_equal(problem.upper_bounds, np.full(n, params["controlUb"]))
    # On one interval the derivative's weights are the inner product's.
    single = fpmpc.HorizonProblem(fpmpc.parameters(config=params, horizon=1))
    np.testing.assert_array_equal(single.inner_product_weights, single.derivative_weights)


def test_x0_with_or_without_its_boundary_values():
    run = fpmpc.run(fpmpc.parameters(mpcSteps=2))
    with_ends = fpmpc.HorizonProblem(fpmpc.parameters(), t0=1.0, x0=run.trajectory[2])
    interior = fpmpc.HorizonProblem(fpmpc.parameters(), t0=1.0, x0=run.trajectory[2][1:-1])
    np.testing.assert_array_equal(with_ends.x0, run.trajectory[2][1:-1])
    u = np.full(with_ends.size, 0.5)
    assert with_ends.cost(u) == interior.cost(u)
    with pytest.raises(ValueError, match="399 interior values"):
        fpmpc.HorizonProblem(fpmpc.parameters(), x0=np.zeros(5))
    with pytest.raises(ValueError, match="control sequence of 399 values"):
        with_ends.cost(np.zeros(3))


def test_scipy_lbfgsb_reaches_fpmpcs_own_cost_on_the_first_horizon_problem():
    params = fpmpc.parameters(example=1, exactGradient=True)
    problem = fpmpc.HorizonProblem(params)
    found = minimize(problem.cost_and_gradient, problem.initial_guess, jac=True,
                     method="L-BFGS-B", bounds=problem.bounds,
                     options={"ftol": 1e-14, "gtol": 1e-12, "maxiter": 10000})
    own = fpmpc.run(fpmpc.parameters(config=params, optMethod=3, preOptimize=False, mpcSteps=1))
    assert own.runstats["optOutcome"][0] == "converged"
    assert abs(found.fun - own.runstats["optFinalCost"][0]) < 1e-6
    assert found.fun == pytest.approx(problem.cost(found.x))
