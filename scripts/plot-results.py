#!/usr/bin/python3
"""Draws what an fpmpc run did, from the files in its output folder.

Usage: scripts/plot-results.py [DIR]   (DIR: the run's output folder, default .)

Writes into DIR/figures/, each 1200 x 800 pixels:
  density.png    the density over x and t, with the achieved and desired means
  snapshots.png  the density beside the desired density at each sampling instant
  control.png    the control over x and t (over t for a scalar control)
  costs.png      the state and control costs of each step
  moments.png    achieved and desired mean and standard deviation over time
  solvers.png    iterations, gradient evaluations and CG iterations of the
                 optimizers per step, with the step that stopped the run, if
                 one did (only when the run wrote runstats.csv)
  validation.png the run against sample paths of its stochastic process:
                 distance and sampling noise, means, variances, lost mass
                 (only after a run with --validate)
On a stochastic plant (--stochastic-plant) snapshots.png also shows the
model's prediction beside the estimated density.

Exit status: 0 when every figure the folder allows was written, 1 when DIR is
not (or not yet) a run's folder, 2 for a bad command line.
"""

import argparse
import os
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from fpmpcresults import RunFolder, RunFolderError, moments  # noqa: E402

FIGURE_SIZE = (12, 8)  # inches, at FIGURE_DPI: 1200 x 800 pixels
FIGURE_DPI = 100
# More sampling instants than this are thinned to as many evenly spaced ones
# (always with the first and the last) in the small multiples.
MAX_SNAPSHOTS = 30

X_LABEL = "x (length)"
T_LABEL = "t (time)"
DENSITY_LABEL = "density ρ (1/length)"
STEP_LABEL = "closed-loop step k (interval [(k−1)Ts, kTs])"
CONTROL_LABELS = {
    1: "control u (drift, length/time)",
    2: "control u (growth rate, 1/time)",
    3: "control u (drift, length/time)",
}


def new_figure(run, what, **subplots):
    fig, axes = plt.subplots(figsize=FIGURE_SIZE, dpi=FIGURE_DPI, layout="constrained", **subplots)
    fig.suptitle(f"{what}\n{run.description()}", fontsize=11)
    return fig, axes


def save(fig, folder, name, written):
    path = os.path.join(folder, name)
    fig.savefig(path, dpi=FIGURE_DPI)
    plt.close(fig)
    written.append(name)


def control_label(run):
    return CONTROL_LABELS.get(run.int_param("exampleNo"), "control u")


def density_figure(run):
    """The density over (t, x) as a heat map, one column per sampling
    instant, with the mean of the density and of the desired density."""
    fig, ax = new_figure(run, "Density over space and time")
    mesh = ax.pcolormesh(run.times, run.x, run.density.T, shading="nearest", cmap="viridis")
    fig.colorbar(mesh, ax=ax, label=DENSITY_LABEL)
    _, mean, _ = moments(run.x, run.density)
    _, desired_mean, _ = moments(run.x, run.desired)
    ax.plot(run.times, mean, "o-", color="white", label="mean of the density")
    ax.plot(run.times[1:], desired_mean, "s--", color="tab:red", label="mean of the desired density")
    ax.set_xlabel(T_LABEL)
    ax.set_ylabel(X_LABEL)
    ax.legend(loc="upper left")
    return fig


def snapshot_instants(steps):
    count = steps + 1
    if count <= MAX_SNAPSHOTS:
        return list(range(count))
    return sorted(set(np.linspace(0, steps, MAX_SNAPSHOTS).round().astype(int)))


def snapshots_figure(run):
    """Small multiples on shared axes: the density at every sampling instant
    beside the desired density of that instant (none at t = 0)."""
    instants = snapshot_instants(run.steps)
    columns = int(np.ceil(np.sqrt(len(instants) * 1.5)))
    rows = int(np.ceil(len(instants) / columns))
    thinned = "" if len(instants) == run.steps + 1 else f" ({len(instants)} of {run.steps + 1})"
    fig, axes = new_figure(
        run,
        f"Density and desired density at the sampling instants{thinned}",
        nrows=rows,
        ncols=columns,
        sharex=True,
        sharey=True,
        squeeze=False,
    )
    flat = axes.ravel()
    density_label = "density ρ" if run.predicted is None else "estimated density ρ (sample paths)"
    for ax, k in zip(flat, instants):
        ax.plot(run.x, run.density[k], color="tab:blue", label=density_label)
        if run.predicted is not None:
            ax.plot(run.x, run.predicted[k], ":", color="tab:green", label="model's prediction")
        if k > 0:
            ax.plot(run.x, run.desired[k - 1], "--", color="tab:red", label="desired density")
        ax.set_title(f"t = {run.times[k]:g}", fontsize=9)
    for i, ax in enumerate(flat[len(instants):], start=len(instants)):
        ax.set_visible(False)
        # The panel above an empty one is the lowest of its column.
        if i >= columns:
            flat[i - columns].xaxis.set_tick_params(labelbottom=True)
    handles, labels = flat[min(1, len(instants) - 1)].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower right")
    fig.supxlabel(X_LABEL)
    fig.supylabel(DENSITY_LABEL)
    return fig


def control_norm(lower, upper):
    """Colours from the control bounds, white at zero when the box holds it."""
    if lower < 0.0 < upper:
        return matplotlib.colors.TwoSlopeNorm(vcenter=0.0, vmin=lower, vmax=upper)
    return matplotlib.colors.Normalize(vmin=lower, vmax=upper)


def control_figure(run):
    """The control of each step over its interval: a heat map over (t, x)
    for a control at every grid point, a step function for a scalar one."""
    lower = run.float_param("controlLb")
    upper = run.float_param("controlUb")
    fig, ax = new_figure(run, "Control applied in each sampling interval")
    if run.control.shape[1] == 1:
        ax.stairs(run.control[:, 0], run.times, color="tab:blue", label="control u")
        ax.axhline(lower, linestyle=":", color="grey", label="control bounds")
        ax.axhline(upper, linestyle=":", color="grey")
        ax.set_xlabel(T_LABEL)
        ax.set_ylabel(control_label(run))
        ax.legend()
        return fig
    # Cells: the sampling intervals in t, the midpoints between grid points in x.
    x_edges = 0.5 * (run.x[:-1] + run.x[1:])
    if lower < upper:
        norm = control_norm(lower, upper)
    else:
        norm = None
    mesh = ax.pcolormesh(run.times, x_edges, run.control.T, shading="flat", cmap="RdBu_r", norm=norm)
    fig.colorbar(mesh, ax=ax, label=f"{control_label(run)}; colour range: the bounds")
    ax.set_xlabel(T_LABEL)
    ax.set_ylabel(X_LABEL)
    return fig


def costs_figure(run):
    """The state and control cost of each step, on a logarithmic axis when
    they are positive and span more than two decades."""
    fig, ax = new_figure(run, "Costs of the closed-loop steps")
    steps = np.arange(1, run.steps + 1)
    ax.plot(steps, run.state_costs, "o-", label="state cost (α/2 ‖ρ − ρ_d‖²)")
    ax.plot(steps, run.control_costs, "s-", label="control cost (λ/2 ‖u‖²)")
    values = np.concatenate([run.state_costs, run.control_costs])
    finite = values[np.isfinite(values)]
    if finite.size and finite.min() > 0.0 and finite.max() > 100.0 * finite.min():
        ax.set_yscale("log")
    ax.set_xlabel(STEP_LABEL)
    ax.set_ylabel("cost of the step")
    if run.steps <= 20:
        ax.set_xticks(steps)
    ax.set_xlim(0.5, run.steps + 0.5)
    ax.legend()
    return fig


def moments_figure(run):
    """Mean and standard deviation of the density and of the desired density
    at the sampling instants."""
    fig, (top, bottom) = new_figure(run, "Mean and standard deviation", nrows=2, sharex=True)
    _, mean, std = moments(run.x, run.density)
    _, desired_mean, desired_std = moments(run.x, run.desired)
    top.plot(run.times, mean, "o-", label="density")
    top.plot(run.times[1:], desired_mean, "s--", color="tab:red", label="desired density")
    top.set_ylabel("mean (length)")
    top.legend()
    bottom.plot(run.times, std, "o-", label="density")
    bottom.plot(run.times[1:], desired_std, "s--", color="tab:red", label="desired density")
    bottom.set_ylabel("standard deviation (length)")
    bottom.set_xlabel(T_LABEL)
    return fig


def validation_figure(run):
    """The run's density against the histogram of sample paths of its
    stochastic process at every sampling instant: their relative L2
    distance beside the distance that sampling noise alone gives, the means,
    the variances, and the absorbed fraction of the paths beside the mass
    the density has lost."""
    v = run.validation
    summary = textwrap.fill(v["summary"].removeprefix("summary: "), width=110)
    fig, axes = new_figure(
        run, f"The run against its stochastic process\n{summary}", nrows=2, ncols=2, sharex=True
    )
    (distance, means), (variances, lost) = axes
    distance.plot(v["t"], v["relativeL2"], "o-", label="‖histogram − ρ‖ / ‖ρ‖")
    distance.plot(v["t"], v["noiseL2"], "--", color="grey", label="sampling noise alone")
    distance.set_ylabel("relative L2 distance")
    distance.set_ylim(bottom=0.0)
    distance.legend()
    means.plot(v["t"], v["meanPaths"], "o", label="sample paths")
    means.plot(v["t"], v["meanDensity"], "-", color="tab:red", label="density ρ")
    means.set_ylabel("mean (length)")
    means.legend()
    variances.plot(v["t"], v["variancePaths"], "o", label="sample paths")
    variances.plot(v["t"], v["varianceDensity"], "-", color="tab:red", label="density ρ")
    variances.set_ylabel("variance (length²)")
    variances.legend()
    lost.plot(v["t"], v["absorbedPaths"], "o", label="absorbed fraction of the paths")
    lost.plot(v["t"], v["lostMassDensity"], "-", color="tab:red", label="mass lost by ρ")
    lost.set_ylabel("fraction")
    lost.legend()
    for ax in (variances, lost):
        ax.set_xlabel(T_LABEL)
    return fig


def outcome_line(name, outcomes):
    words, counts = np.unique(outcomes, return_counts=True)
    parts = ", ".join(f"{c} of {len(outcomes)} {w.replace('_', ' ')}" for w, c in zip(words, counts))
    return f"{name}: {parts}"


def stopped_line(run, optimizers):
    """The legend entry of the step that stopped the run: how its calls ended."""
    ended = ", ".join(
        f"{name} {run.stopped[prefix + 'Outcome'].replace('_', ' ')}" for prefix, name in optimizers
    )
    return f"step {int(run.stopped['step'])}, which stopped the run (hatched): {ended}"


def solvers_figure(run):
    """Iterations, gradient evaluations and CG iterations of each optimizer
    call, side by side per step; how the calls ended in the legend. The step
    that stopped the run, when one did, is drawn hatched after the others."""
    stats = run.stats
    optimizers = [("opt", "main optimizer")]
    if not np.all(stats["preOutcome"] == "none"):
        optimizers.insert(0, ("pre", "pre-optimizer"))
    quantities = [
        ("Iterations", "iterations"),
        ("GradientEvaluations", "gradient evaluations"),
        ("CgIterations", "CG iterations"),
    ]
    fig, axes = new_figure(run, "Work of the optimizers per step", nrows=len(quantities), sharex=True)
    steps = np.arange(1, run.steps + 1)
    width = 0.8 / len(optimizers)
    for ax, (field, label) in zip(axes, quantities):
        for i, (prefix, name) in enumerate(optimizers):
            offset = (i - (len(optimizers) - 1) / 2) * width
            legend = outcome_line(name, stats[prefix + "Outcome"])
            ax.bar(steps + offset, stats[prefix + field], width, label=legend, color=f"C{i}")
            if run.stopped is not None:
                ax.bar(
                    run.stopped["step"] + offset,
                    run.stopped[prefix + field],
                    width,
                    color=f"C{i}",
                    hatch="//",
                    edgecolor="black",
                    label=stopped_line(run, optimizers) if i == 0 else None,
                )
        ax.set_ylabel(label)
    axes[0].legend(fontsize=9, loc="lower left", bbox_to_anchor=(0.0, 1.02), ncol=2, borderaxespad=0)
    axes[-1].set_xlabel(STEP_LABEL)
    shown = run.steps + (run.stopped is not None)
    if shown <= 20:
        axes[-1].set_xticks(np.arange(1, shown + 1))
    return fig


def main():
    parser = argparse.ArgumentParser(
        description="Draw the figures of an fpmpc run into DIR/figures/.",
        epilog="Exit status: 0 figures written, 1 not a run's folder, 2 bad command line.",
    )
    parser.add_argument("dir", nargs="?", default=".", help="the run's output folder (default .)")
    args = parser.parse_args()

    try:
        run = RunFolder(args.dir)
        figures = [
            ("density.png", density_figure),
            ("snapshots.png", snapshots_figure),
            ("control.png", control_figure),
            ("costs.png", costs_figure),
            ("moments.png", moments_figure),
        ]
        if run.stats is not None:
            figures.append(("solvers.png", solvers_figure))
        if run.validation is not None:
            figures.append(("validation.png", validation_figure))
        out = os.path.join(args.dir, "figures")
        os.makedirs(out, exist_ok=True)
        written = []
        for name, draw in figures:
            save(draw(run), out, name, written)
    except (RunFolderError, OSError) as e:
        print(f"plot-results.py: {e}", file=sys.stderr)
        return 1
    print(f"plot-results.py: wrote {', '.join(written)} into {out}")
    if run.stats is None:
        print("plot-results.py: no runstats.csv in the folder, so no solvers.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
