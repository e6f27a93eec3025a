#!/usr/bin/env python3
"""Example 1 from Python, cell by cell (# %% starts a cell in editors that
run notebooks from scripts): the closed loop, its density as a picture, and
the first horizon problem solved by SciPy's L-BFGS-B beside fpmpc's own.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/example1.py [FOLDER]

writes FOLDER/density.png and FOLDER/first-horizon.png (default
example1-python/) and prints the comparison.
"""

# %% The parameter set and the closed loop
import os
import sys

import matplotlib

if __name__ == "__main__" and not os.environ.get("DISPLAY"):
    matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.optimize import minimize  # noqa: E402

import fpmpc  # noqa: E402

folder = sys.argv[1] if len(sys.argv) > 1 else "example1-python"
os.makedirs(folder, exist_ok=True)

params = fpmpc.parameters(example=1)
result = fpmpc.run(params)
print(result.summary)

# %% The density over x and t, with its mean and the desired mean
x, t = result.grid, result.time
h = x[1] - x[0]
mean = (result.trajectory * x).sum(axis=1) * h / (result.trajectory.sum(axis=1) * h)
desired_mean = (result.desired * x).sum(axis=1) / result.desired.sum(axis=1)

fig, ax = plt.subplots(figsize=(7, 4))
image = ax.pcolormesh(t, x, result.trajectory.T, shading="nearest", cmap="viridis")
ax.plot(t, mean, color="white", label="mean")
ax.plot(t[1:], desired_mean, color="red", linestyle="--", label="desired mean")
ax.set(xlabel="t", ylabel="x", title="Example 1: the density")
ax.legend(loc="upper right")
fig.colorbar(image, ax=ax, label="density")
fig.savefig(os.path.join(folder, "density.png"), dpi=120, bbox_inches="tight")

# %% The first horizon problem with SciPy's L-BFGS-B and with fpmpc's own
# The exact gradient is the derivative of the cost as computed, which a
# line search of SciPy's needs; fpmpc's L-BFGS-B solves the same problem
# from the same guess when the closed loop is one step without the
# pre-optimizer.
exact = fpmpc.parameters(example=1, exactGradient=True)
problem = fpmpc.HorizonProblem(exact, t0=0.0)
scipy_result = minimize(problem.cost_and_gradient, problem.initial_guess, jac=True,
                        method="L-BFGS-B", bounds=problem.bounds,
                        options={"ftol": 1e-14, "gtol": 1e-12, "maxiter": 10000})
own = fpmpc.run(fpmpc.parameters(config=exact, optMethod=3, preOptimize=False, mpcSteps=1))
own_cost = own.runstats["optFinalCost"][0]
print(f"SciPy L-BFGS-B: J = {scipy_result.fun:.10g} after {scipy_result.nit} iterations "
      f"({scipy_result.message})")
print(f"fpmpc L-BFGS-B: J = {own_cost:.10g} after {own.runstats['optIterations'][0]} "
      f"iterations ({own.runstats['optOutcome'][0]}); difference {scipy_result.fun - own_cost:.2e}")

fig, ax = plt.subplots(figsize=(7, 3.5))
ax.plot(x[1:-1], scipy_result.x, label="SciPy L-BFGS-B")
ax.plot(x[1:-1], own.control[0], linestyle="--", label="fpmpc L-BFGS-B")
ax.set(xlabel="x", ylabel="u", title="The optimal control of the first interval")
ax.legend()
fig.savefig(os.path.join(folder, "first-horizon.png"), dpi=120, bbox_inches="tight")
print("Figures:", os.path.abspath(folder))
