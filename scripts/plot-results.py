#!/usr/bin/python3
"""Draws what fpmpc runs did, from the files in their output folders.

Usage: scripts/plot-results.py [DIR ...]
       scripts/plot-results.py --compare DIR DIR ... [-o FILE]

Without --compare, writes into each DIR/figures/ (DIR: a run's output folder,
default .), each figure 1200 x 800 pixels:
  density.png    the density over x and t, with the achieved and desired means
  snapshots.png  the density beside the desired density at each sampling instant
  control.png    the control over x and t (over t for a scalar control)
  costs.png      the state and control costs of each step
  moments.png    mean, standard deviation, mass (with the mass absorbed at the
                 ends added back) and lowest value of the density
  solvers.png    iterations, gradient evaluations and CG iterations of the
                 optimizers per step with how each call ended, and the step
                 that stopped the run, if one did (only when the run wrote
                 runstats.csv)
  validation.png the run against sample paths of its stochastic process:
                 distance and sampling noise, means, variances, lost mass
                 (only after a run with --validate)
A run of the plane (its folder has grid.txt) gets instead
  snapshots.png  the density as heat maps at six sampling instants, with the
                 desired density's contours
  moments.png    the means E[x], E[y] beside the desired ones, the mass and
                 the lowest value of the density over time
  control.png    a control vector: u_1 and u_2 over time; a control per
                 point: heat maps of u_1 and u_2 at four sampling intervals
  costs.png, solvers.png as above
On a stochastic plant (--stochastic-plant) snapshots.png also shows the
model's prediction beside the estimated density. Every figure of a run whose
density went below zero or lost more than 1% of its mass says so in red in
its title.

With --compare, draws the runs side by side in one figure, FILE (default
comparison.png in the working directory): the density at the last instant,
its mean over time, the costs and the optimizers' work per step.

Exit status: 0 when every figure was written, 1 when a DIR is not (or not
yet) a run's folder, 2 for a bad command line.
"""

import argparse
import os
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.colors  # noqa: E402
import matplotlib.lines  # noqa: E402
import matplotlib.patches  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.text  # noqa: E402
import numpy as np  # noqa: E402

from fpmpcresults import RunFolder, RunFolderError, moments  # noqa: E402

FIGURE_SIZE = (12, 8)  # inches, at FIGURE_DPI: 1200 x 800 pixels
FIGURE_DPI = 100
# More sampling instants than this are thinned to as many evenly spaced ones
# (always with the first and the last) in the small multiples.
MAX_SNAPSHOTS = 30
WARNING_COLOR = "tab:red"

X_LABEL = "x"
T_LABEL = "t"
DENSITY_LABEL = "density"
CONTROL_LABEL = "control u"
STEP_LABEL = "closed-loop step k"

# How an optimizer call ended, as runstats.csv names it: the marker drawn
# above its bar in solvers.png and the words of the legend.
OUTCOME_MARKERS = {
    "converged": ("o", "converged"),
    "gradient_zero": ("D", "gradient zero"),
    "iteration_limit": ("^", "iteration limit"),
    "line_search_exhausted": ("s", "line search exhausted"),
    "non_finite": ("X", "not finite"),
}


def title(fig, text, warning=""):
    """The figure's title; a warning below it in red, in room that a blank
    last line of the title keeps free."""
    if not warning:
        fig.suptitle(text, fontsize=11)
        return
    note = textwrap.fill(warning, width=150)
    heading = fig.suptitle(text + "\n " * (note.count("\n") + 1), fontsize=11)
    fig.add_artist(
        matplotlib.text.Annotation(
            note,
            xy=(0.5, 0.0),
            xycoords=heading,
            ha="center",
            va="bottom",
            fontsize=11,
            color=WARNING_COLOR,
        )
    )


def new_figure(run, what, **subplots):
    fig, axes = plt.subplots(figsize=FIGURE_SIZE, dpi=FIGURE_DPI, layout="constrained", **subplots)
    title(fig, f"{what}\n{run.description()}", run.warning())
    return fig, axes


def centred_edges(points):
    """Cell edges around each of the points, halfway to its neighbours; the
    first and the last cell end at the first and the last point."""
    return np.concatenate([points[:1], 0.5 * (points[:-1] + points[1:]), points[-1:]])


def density_figure(run):
    """The density over (t, x) as a heat map on the time axis of the
    control's, from t = 0: the density at each sampling instant fills the
    cell around that instant, halfway to the next, with the mean of the
    density and of the desired density."""
    fig, ax = new_figure(run, "Density over x and t")
    mesh = ax.pcolormesh(centred_edges(run.times), centred_edges(run.x), run.density.T,
                         shading="flat", cmap="viridis")
    fig.colorbar(mesh, ax=ax, label=DENSITY_LABEL)
    _, mean, _ = moments(run.x, run.density)
    _, desired_mean, _ = moments(run.x, run.desired)
    ax.plot(run.times, mean, "o-", color="white", label="mean of the density")
    ax.plot(run.times[1:], desired_mean, "s--", color="tab:red", label="mean of the desired density")
    ax.set_xlim(run.times[0], run.times[-1])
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
    beside the desired density of that instant (none at t = 0). The legend
    takes the first free cell of the grid, or the right of the top row."""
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
    plant = run.predicted is not None
    for ax, k in zip(flat, instants):
        ax.plot(run.x, run.density[k], color="tab:blue",
                label="estimated density\n(sample paths)" if plant else "density")
        if k > 0:
            ax.plot(run.x, run.desired[k - 1], "--", color="tab:red", label="desired density")
        if plant:
            # On top, dashed: it lies close to the estimate it predicts.
            ax.plot(run.x, run.predicted[k], linestyle=(0, (4, 3)), color="black",
                    linewidth=1.2, label="model's prediction", zorder=3)
        ax.set_title(f"t = {run.times[k]:g}", fontsize=9)
    handles, labels = flat[min(1, len(instants) - 1)].get_legend_handles_labels()
    spare = flat[len(instants):]
    for i, ax in enumerate(spare, start=len(instants)):
        # The panel above a free cell is the lowest of its column.
        if i >= columns:
            flat[i - columns].xaxis.set_tick_params(labelbottom=True)
        if ax is spare[0]:
            ax.axis("off")
            ax.legend(handles, labels, loc="center", fontsize=9)
        else:
            ax.remove()
    if len(spare) == 0:
        flat[columns - 1].legend(handles, labels, loc="upper left", bbox_to_anchor=(1.02, 1.0))
    fig.supxlabel(X_LABEL)
    fig.supylabel(DENSITY_LABEL)
    return fig


def control_norm(lower, upper):
    """Colours from the control bounds, white at zero when the box holds it."""
    if lower < 0.0 < upper:
        return matplotlib.colors.TwoSlopeNorm(vcenter=0.0, vmin=lower, vmax=upper)
    return matplotlib.colors.Normalize(vmin=lower, vmax=upper)


def control_figure(run):
    """The control of each step over its interval, from t = 0: a heat map
    over (t, x) for a control at every grid point, steps over the intervals
    for a scalar one."""
    lower = run.float_param("controlLb")
    upper = run.float_param("controlUb")
    fig, ax = new_figure(run, "Control applied in each sampling interval")
    ax.set_xlim(run.times[0], run.times[-1])
    ax.set_xlabel(T_LABEL)
    if run.control.shape[1] == 1:
        ax.stairs(run.control[:, 0], run.times, baseline=None, color="tab:blue", linewidth=2,
                  label=CONTROL_LABEL)
        ax.axhline(lower, linestyle=":", color="grey", label="control bounds")
        ax.axhline(upper, linestyle=":", color="grey")
        ax.set_ylabel(CONTROL_LABEL)
        ax.legend()
        return fig
    # Cells: the sampling intervals in t, the midpoints between grid points in x.
    x_edges = 0.5 * (run.x[:-1] + run.x[1:])
    norm = control_norm(lower, upper) if lower < upper else None
    mesh = ax.pcolormesh(run.times, x_edges, run.control.T, shading="flat", cmap="RdBu_r", norm=norm)
    fig.colorbar(mesh, ax=ax, label=f"{CONTROL_LABEL}; colour range: the bounds")
    ax.set_ylabel(X_LABEL)
    return fig


def spans_decades(values):
    finite = values[np.isfinite(values)]
    return finite.size > 0 and finite.min() > 0.0 and finite.max() > 100.0 * finite.min()


def costs_figure(run):
    """The state and control cost of each step, on a logarithmic axis when
    they are positive and span more than two decades."""
    fig, ax = new_figure(run, "Costs of the closed-loop steps")
    steps = np.arange(1, run.steps + 1)
    ax.plot(steps, run.state_costs, "o-", label="state cost (α/2 ‖ρ − ρ_d‖²)")
    ax.plot(steps, run.control_costs, "s-",
            label="control cost (λ/2 |u − u_ref|²)" if run.plane else "control cost (λ/2 ‖u‖²)")
    if spans_decades(np.concatenate([run.state_costs, run.control_costs])):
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
    at the sampling instants, the density's mass and its lowest value."""
    fig, axes = new_figure(
        run, "Mean, standard deviation, mass and lowest value", nrows=2, ncols=2, sharex=True
    )
    (mean_ax, std_ax), (mass_ax, low_ax) = axes
    _, mean, std = moments(run.x, run.density)
    _, desired_mean, desired_std = moments(run.x, run.desired)
    for ax, values, desired, label in (
        (mean_ax, mean, desired_mean, "mean"),
        (std_ax, std, desired_std, "standard deviation"),
    ):
        ax.plot(run.times, values, "o-", label="density")
        ax.plot(run.times[1:], desired, "s--", color="tab:red", label="desired density")
        ax.set_ylabel(label)
        ax.legend()
    mass_and_lowest_panels(run, mass_ax, low_ax, "mass h Σ ρ_i")
    return fig


def mass_and_lowest_panels(run, mass_ax, low_ax, mass_label):
    """The density's mass beside the initial mass and its lowest value
    beside zero, over the sampling instants."""
    times, mass, lowest = run.mass_and_lowest()
    mass_ax.plot(times, mass, "o-", color="tab:green", label="mass")
    absorbed = run.absorbed()
    if absorbed is not None:
        mass_ax.plot(
            times, mass + absorbed, "x--", color="tab:olive", label="mass + absorbed at the ends"
        )
    mass_ax.axhline(mass[0], linestyle=":", color="grey", label="initial mass")
    mass_ax.set_ylabel(mass_label)
    mass_ax.legend()
    low_ax.plot(times, lowest, "o-", color="tab:purple")
    low_ax.axhline(0.0, linestyle=":", color="grey", label="zero")
    low_ax.set_ylabel("lowest value of the density")
    low_ax.legend()
    for ax in (mass_ax, low_ax):
        ax.set_xlabel(T_LABEL)


def validation_figure(run):
    """The run's density against the histogram of sample paths of its
    stochastic process at every sampling instant: their relative L2
    distance beside the distance that sampling noise alone gives, the means,
    the variances, and the absorbed fraction of the paths beside the mass
    the density has lost."""
    v = run.validation
    summary = textwrap.fill(v["summary"].removeprefix("summary: "), width=130)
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
    means.set_ylabel("mean")
    means.legend()
    variances.plot(v["t"], v["variancePaths"], "o", label="sample paths")
    variances.plot(v["t"], v["varianceDensity"], "-", color="tab:red", label="density ρ")
    variances.set_ylabel("variance")
    variances.legend()
    lost.plot(v["t"], v["absorbedPaths"], "o", label="absorbed fraction of the paths")
    lost.plot(v["t"], v["lostMassDensity"], "-", color="tab:red", label="mass lost by ρ")
    lost.set_ylabel("fraction")
    lost.legend()
    for ax in (variances, lost):
        ax.set_xlabel(T_LABEL)
    return fig


def optimizers_of(run):
    """The optimizers whose calls runstats.csv records: (prefix, name)."""
    optimizers = [("opt", "main optimizer")]
    if not np.all(run.stats["preOutcome"] == "none"):
        optimizers.insert(0, ("pre", "pre-optimizer"))
    return optimizers


def solver_quantities(runs):
    """The per-step counts worth a panel: CG iterations only when a call
    made some."""
    quantities = [("Iterations", "iterations"), ("GradientEvaluations", "gradient evaluations")]
    cg = any(
        np.any(run.stats[p + "CgIterations"] > 0)
        or (run.stopped is not None and run.stopped[p + "CgIterations"] > 0)
        for run in runs
        for p in ("pre", "opt")
    )
    if cg:
        quantities.append(("CgIterations", "CG iterations"))
    return quantities


def mark_outcomes(ax, steps, heights, outcomes, offset, color):
    """A marker above each bar: how that call ended."""
    top = np.nanmax(heights) if len(heights) else 0.0
    for word, (marker, _) in OUTCOME_MARKERS.items():
        chosen = outcomes == word
        if np.any(chosen):
            ax.plot(steps[chosen] + offset, heights[chosen] + 0.04 * top, marker, color=color,
                    markeredgecolor="black", markersize=7, linestyle="none")


def solvers_figure(run):
    """Iterations, gradient evaluations and (when any) CG iterations of
    each optimizer call, side by side per step, with a marker of how each
    call ended above its bar. The step that stopped the run, when one did,
    is drawn hatched after the others."""
    stats = run.stats
    optimizers = optimizers_of(run)
    quantities = solver_quantities([run])
    fig, axes = new_figure(
        run, "Work of the optimizers per step", nrows=len(quantities), sharex=True, squeeze=False
    )
    axes = axes[:, 0]
    steps = np.arange(1, run.steps + 1)
    width = 0.8 / len(optimizers)
    for ax, (field, label) in zip(axes, quantities):
        for i, (prefix, name) in enumerate(optimizers):
            offset = (i - (len(optimizers) - 1) / 2) * width
            ax.bar(steps + offset, stats[prefix + field], width, color=f"C{i}")
            if run.stopped is not None:
                ax.bar(run.stopped["step"] + offset, run.stopped[prefix + field], width,
                       color=f"C{i}", hatch="//", edgecolor="black")
            if field == "Iterations":
                mark_outcomes(ax, steps, stats[prefix + field], stats[prefix + "Outcome"], offset,
                              f"C{i}")
                if run.stopped is not None:
                    mark_outcomes(ax, np.array([run.stopped["step"]]),
                                  np.array([run.stopped[prefix + field]]),
                                  np.array([run.stopped[prefix + "Outcome"]]), offset, f"C{i}")
        ax.set_ylabel(label)
        ax.set_ylim(bottom=0.0)
    axes[0].legend(handles=solver_legend(run, optimizers), fontsize=9, loc="upper left",
                   bbox_to_anchor=(1.01, 1.0))
    axes[-1].set_xlabel(STEP_LABEL)
    shown = run.steps + (run.stopped is not None)
    if shown <= 20:
        axes[-1].set_xticks(np.arange(1, shown + 1))
    return fig


def solver_legend(run, optimizers):
    """The bars of each optimizer with how many of its calls ended which
    way, the outcome markers that occur, and the stopped step."""
    handles = []
    for i, (prefix, name) in enumerate(optimizers):
        outcomes = run.stats[prefix + "Outcome"]
        words, counts = np.unique(outcomes, return_counts=True)
        parts = ", ".join(
            f"{c} {OUTCOME_MARKERS.get(w, (None, w.replace('_', ' ')))[1]}"
            for w, c in zip(words, counts)
        )
        handles.append(matplotlib.patches.Patch(color=f"C{i}", label=f"{name}: {parts}"))
    seen = set()
    for prefix, _ in optimizers:
        seen.update(run.stats[prefix + "Outcome"])
        if run.stopped is not None:
            seen.add(run.stopped[prefix + "Outcome"])
    for word, (marker, words) in OUTCOME_MARKERS.items():
        if word in seen:
            handles.append(
                matplotlib.lines.Line2D([], [], marker=marker, color="white",
                                        markerfacecolor="lightgrey", markeredgecolor="black",
                                        label=f"ended: {words}")
            )
    if run.stopped is not None:
        handles.append(matplotlib.patches.Patch(
            facecolor="white", edgecolor="black", hatch="//",
            label=f"step {int(run.stopped['step'])}: stopped the run"))
    return handles


# The sampling instants of the heat maps of the plane, and the sampling
# intervals of its control's heat maps, at most.
PLANE_SNAPSHOTS = 6
PLANE_CONTROL_STEPS = 4
# The contours of the desired density, as fractions of its peak.
CONTOUR_FRACTIONS = np.array([0.1, 0.3, 0.5, 0.7, 0.9])
Y_LABEL = "y"


def evenly_chosen(count, most):
    """At most `most` of the indices 0 .. count - 1, evenly spread, with the
    first and the last."""
    if count <= most:
        return list(range(count))
    return sorted(set(np.linspace(0, count - 1, most).round().astype(int)))


def plane_extent(run):
    """The rectangle, boundary included: (left, right, bottom, top)."""
    return (run.x[0], run.x[-1], run.y[0], run.y[-1])


def with_boundary(field):
    """A field of the interior points with the zero boundary values around it."""
    return np.pad(field, 1)


def plane_snapshots_figure(run):
    """Heat maps of the density at up to six sampling instants, on one
    colour scale, with the contours of the desired density of each instant
    (none at t = 0: the first desired density is that of t = Ts) and the path
    of the density's mean up to the instant."""
    instants = evenly_chosen(run.steps + 1, PLANE_SNAPSHOTS)
    columns = 3 if len(instants) > 4 else len(instants) if len(instants) <= 2 else 2
    rows = int(np.ceil(len(instants) / columns))
    fig, axes = new_figure(
        run,
        f"Density (colour) and desired density (contours) at {len(instants)} of the "
        f"{run.steps + 1} sampling instants",
        nrows=rows,
        ncols=columns,
        sharex=True,
        sharey=True,
        squeeze=False,
    )
    flat = axes.ravel()
    top = max(float(run.density[k].max()) for k in instants)
    # The square root shows the spread tails beside the narrow start.
    norm = matplotlib.colors.PowerNorm(0.5, vmin=0.0, vmax=top if top > 0.0 else 1.0)
    _, mean_x, mean_y = run.plane_moments(run.density)
    xs, ys = run.x, run.y
    image = None
    for ax, k in zip(flat, instants):
        image = ax.imshow(with_boundary(run.density[k]), origin="lower", extent=plane_extent(run),
                          cmap="viridis", norm=norm, aspect="auto", interpolation="nearest")
        if k > 0:
            desired = with_boundary(run.desired[k - 1])
            if desired.max() > 0.0:
                ax.contour(xs, ys, desired, levels=CONTOUR_FRACTIONS * desired.max(),
                           colors="white", linewidths=0.9)
        ax.plot(mean_x[: k + 1], mean_y[: k + 1], ".-", color="tab:orange", markersize=4,
                linewidth=1)
        ax.set_title(f"t = {run.times[k]:g}", fontsize=10)
    for i in range(len(instants), len(flat)):
        # The panel above a free cell is the lowest of its column.
        flat[i - columns].xaxis.set_tick_params(labelbottom=True)
        flat[i].axis("off")
    fig.colorbar(image, ax=axes, label=f"{DENSITY_LABEL} (square-root scale)", shrink=0.9)
    handles = [
        matplotlib.lines.Line2D([], [], color="white",
                                label="desired density: 10%, 30%, ..., 90% of its peak"),
        matplotlib.lines.Line2D([], [], marker=".", color="tab:orange",
                                label="mean (E[x], E[y]) so far"),
    ]
    flat[0].legend(handles=handles, loc="upper left", fontsize=8, facecolor="dimgrey",
                   labelcolor="white")
    fig.supxlabel(X_LABEL)
    fig.supylabel(Y_LABEL)
    return fig


def plane_moments_figure(run):
    """The means E[x] and E[y] of the density beside those of the desired
    density at the sampling instants, its mass hx hy sum rho and its lowest
    value."""
    fig, axes = new_figure(run, "Means, mass and lowest value", nrows=2, ncols=2, sharex=True)
    (x_ax, y_ax), (mass_ax, low_ax) = axes
    _, mean_x, mean_y = run.plane_moments(run.density)
    _, desired_x, desired_y = run.plane_moments(run.desired)
    for ax, values, desired, label in ((x_ax, mean_x, desired_x, "E[x]"),
                                       (y_ax, mean_y, desired_y, "E[y]")):
        ax.plot(run.times, values, "o-", label="density")
        ax.plot(run.times[1:], desired, "s--", color="tab:red", label="desired density")
        ax.set_ylabel(label)
        ax.legend()
    mass_and_lowest_panels(run, mass_ax, low_ax, "mass hx hy Σ ρ_ij")
    return fig


def plane_control_figure(run):
    """A control vector on the whole rectangle: u_1 and u_2 as steps over the
    sampling intervals with the bounds. A control per point: heat maps of u_1
    (top) and u_2 (bottom) in up to four sampling intervals, white at zero,
    on a colour range symmetric about zero."""
    lower = run.float_param("controlLb")
    upper = run.float_param("controlUb")
    if run.control.ndim == 2:
        fig, ax = new_figure(run, "Control vector applied in each sampling interval")
        for i, color in ((0, "tab:blue"), (1, "tab:orange")):
            ax.stairs(run.control[:, i], run.times, baseline=None, color=color, linewidth=2,
                      label=f"u_{i + 1}")
        ax.axhline(lower, linestyle=":", color="grey", label="control bounds")
        ax.axhline(upper, linestyle=":", color="grey")
        ax.set_xlim(run.times[0], run.times[-1])
        ax.set_xlabel(T_LABEL)
        ax.set_ylabel(CONTROL_LABEL)
        ax.legend()
        return fig
    steps = evenly_chosen(run.steps, PLANE_CONTROL_STEPS)
    fig, axes = new_figure(
        run,
        f"Control per point, u_1 (top) and u_2 (bottom), in {len(steps)} of the {run.steps} "
        "sampling intervals",
        nrows=2,
        ncols=len(steps),
        sharex=True,
        sharey=True,
        squeeze=False,
    )
    largest = float(np.abs(run.control[steps]).max())
    largest = largest if largest > 0.0 else 1.0
    norm = matplotlib.colors.TwoSlopeNorm(vcenter=0.0, vmin=-largest, vmax=largest)
    image = None
    for column, k in enumerate(steps):
        for component in (0, 1):
            ax = axes[component, column]
            image = ax.imshow(run.control[k, component], origin="lower",
                              extent=plane_extent(run), cmap="RdBu_r", norm=norm, aspect="auto",
                              interpolation="nearest")
            if component == 0:
                ax.set_title(f"t = {run.times[k]:g} to {run.times[k + 1]:g}", fontsize=10)
        axes[0, column].set_ylabel("u_1" if column == 0 else "")
        axes[1, column].set_ylabel("u_2" if column == 0 else "")
    fig.colorbar(image, ax=axes, shrink=0.9,
                 label=f"{CONTROL_LABEL} (bounds [{lower:g}, {upper:g}]; colours ± {largest:.3g})")
    fig.supxlabel(X_LABEL)
    fig.supylabel(Y_LABEL)
    return fig


def plane_figures(run):
    """The figures of a run of the plane: (file name, function drawing it)."""
    figures = [
        ("snapshots.png", plane_snapshots_figure),
        ("control.png", plane_control_figure),
        ("costs.png", costs_figure),
        ("moments.png", plane_moments_figure),
    ]
    if run.stats is not None:
        figures.append(("solvers.png", solvers_figure))
    return figures


def run_figures(run):
    """The figures the folder allows: (file name, function drawing it)."""
    if run.plane:
        return plane_figures(run)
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
    return figures


def folder_name(run):
    return os.path.basename(os.path.normpath(run.folder)) or run.folder


def run_labels(runs, shown=4):
    """A short name of each run: its folder and, after the first run's, the
    parameters in which it differs from the first (at most `shown`, in the
    order of config.txt)."""
    first = runs[0].config
    labels = []
    for r in runs:
        folder = folder_name(r)
        names = list(first) + [n for n in r.config if n not in first]
        differing = [f"{n}={r.config.get(n, 'default')}" for n in names
                     if r.config.get(n) != first.get(n)]
        if len(differing) > shown:
            differing = differing[:shown] + ["…"]
        labels.append(f"{folder}: {', '.join(differing)}" if differing else folder)
    return labels


def common_example(runs):
    """The line naming the example of the runs, or their examples."""
    names = sorted({r.process_name() for r in runs})
    if len(names) == 1:
        return names[0]
    if any(r.states_process() for r in runs):
        return "Processes of their own"
    examples = sorted({r.int_param("exampleNo") for r in runs})
    return "Examples " + ", ".join(str(e) for e in examples)


def compare_figure(runs):
    """The runs side by side: the density at each run's last instant beside
    its desired density, the mean over time, the state and control costs of
    each step, and the gradient evaluations of each step; below them one
    legend of the runs with their totals of solver work."""
    fig = plt.figure(figsize=FIGURE_SIZE, dpi=FIGURE_DPI, layout="constrained")
    grid = fig.add_gridspec(3, 2, height_ratios=[1.0, 1.0, 0.05 + 0.05 * len(runs)])
    final_ax, mean_ax = fig.add_subplot(grid[0, 0]), fig.add_subplot(grid[0, 1])
    cost_ax, work_ax = fig.add_subplot(grid[1, 0]), fig.add_subplot(grid[1, 1])
    legend_ax = fig.add_subplot(grid[2, :])
    labels = run_labels(runs)
    warnings = [f"{folder_name(r)}: {r.warning().removeprefix('Warning: ')}"
                for r in runs if r.warning()]
    title(fig, f"Comparison of {len(runs)} runs\n{common_example(runs)}",
          "Warning: " + "; ".join(warnings) if warnings else "")
    costs = []
    handles = []
    for i, (r, label) in enumerate(zip(runs, labels)):
        color = f"C{i}"
        final_ax.plot(r.x, r.density[-1], color=color)
        final_ax.plot(r.x, r.desired[-1], "--", color=color, linewidth=1)
        _, mean, _ = moments(r.x, r.density)
        _, desired_mean, _ = moments(r.x, r.desired)
        mean_ax.plot(r.times, mean, "o-", color=color)
        mean_ax.plot(r.times[1:], desired_mean, "--", color=color, linewidth=1)
        steps = np.arange(1, r.steps + 1)
        cost_ax.plot(steps, r.state_costs, "o-", color=color)
        cost_ax.plot(steps, r.control_costs, "s--", color=color)
        costs.append(np.concatenate([r.state_costs, r.control_costs]))
        work = ""
        if r.stats is not None:
            gradients = r.stats["preGradientEvaluations"] + r.stats["optGradientEvaluations"]
            cg = r.stats["preCgIterations"] + r.stats["optCgIterations"]
            work = f": {int(gradients.sum())} gradient evaluations, {int(cg.sum())} CG iterations"
            work_ax.plot(steps, gradients, "o-", color=color)
        handles.append(matplotlib.lines.Line2D([], [], marker="o", color=color, label=label + work))
    final_ax.set_title("density at the last instant (dashed: desired)", fontsize=10)
    final_ax.set_xlabel(X_LABEL)
    final_ax.set_ylabel(DENSITY_LABEL)
    mean_ax.set_title("mean of the density (dashed: desired)", fontsize=10)
    mean_ax.set_xlabel(T_LABEL)
    mean_ax.set_ylabel("mean")
    cost_ax.set_title("costs of the steps", fontsize=10)
    if spans_decades(np.concatenate(costs)):
        cost_ax.set_yscale("log")
    cost_ax.legend(
        handles=[
            matplotlib.lines.Line2D([], [], marker="o", color="grey", label="state cost"),
            matplotlib.lines.Line2D([], [], marker="s", linestyle="--", color="grey",
                                    label="control cost"),
        ],
        fontsize=9,
    )
    cost_ax.set_xlabel(STEP_LABEL)
    cost_ax.set_ylabel("cost of the step")
    if work_ax.lines:
        work_ax.set_title("gradient evaluations of both optimizers per step", fontsize=10)
        work_ax.set_xlabel(STEP_LABEL)
        work_ax.set_ylabel("gradient evaluations")
        work_ax.set_ylim(bottom=0.0)
    else:
        work_ax.remove()
    legend_ax.axis("off")
    legend_ax.legend(handles=handles, loc="center", ncol=1 if len(runs) <= 3 else 2, fontsize=9)
    return fig


def save(fig, path):
    fig.savefig(path, dpi=FIGURE_DPI)
    plt.close(fig)


def draw_run(folder):
    """Every figure of one run into folder/figures/; the names written."""
    run = RunFolder(folder)
    out = os.path.join(folder, "figures")
    os.makedirs(out, exist_ok=True)
    written = []
    for name, draw in run_figures(run):
        save(draw(run), os.path.join(out, name))
        written.append(name)
    print(f"plot-results.py: wrote {', '.join(written)} into {out}")
    if run.stats is None:
        print("plot-results.py: no runstats.csv in the folder, so no solvers.png")
    if run.warning():
        print(f"plot-results.py: {folder}: {run.warning()}")


def main():
    parser = argparse.ArgumentParser(
        description="Draw the figures of fpmpc runs into DIR/figures/, or compare runs.",
        epilog="Exit status: 0 figures written, 1 not a run's folder, 2 bad command line.",
    )
    parser.add_argument("dirs", nargs="*", default=["."], metavar="DIR",
                        help="a run's output folder (default .)")
    parser.add_argument("--compare", action="store_true",
                        help="draw the runs side by side in one figure")
    parser.add_argument("-o", "--output", default="comparison.png", metavar="FILE",
                        help="the figure of --compare (default comparison.png)")
    args = parser.parse_args()
    if args.compare and len(args.dirs) < 2:
        parser.error("--compare needs at least two folders")

    status = 0
    if args.compare:
        try:
            runs = [RunFolder(d) for d in args.dirs]
            planes = [r.folder for r in runs if r.plane]
            if planes:
                raise RunFolderError(
                    f"--compare draws runs of the interval; {', '.join(planes)} is a run of "
                    "the plane (draw it without --compare)"
                )
            save(compare_figure(runs), args.output)
        except (RunFolderError, OSError) as e:
            print(f"plot-results.py: {e}", file=sys.stderr)
            return 1
        print(f"plot-results.py: wrote {args.output}")
        return 0
    for folder in args.dirs:
        try:
            draw_run(folder)
        except (RunFolderError, OSError) as e:
            print(f"plot-results.py: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
