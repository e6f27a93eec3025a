#!/usr/bin/python3
"""The table and the figure of a parameter study made by scripts/study.sh.

Usage: scripts/study-table.py DIR

Reads DIR/runs.csv (the run folders under DIR/runs/ and their parameter
values) and every run's folder; writes
  DIR/study.csv  one row per run: its parameter values, the exit status and
                 wall time of its job, the number of steps, the totals of
                 totalcosts.txt, the sums of runstats.csv over the finished
                 steps (iterations, gradient evaluations and CG iterations
                 of each optimizer, the calls that converged, the processor
                 time); a field the run did not produce is empty
  DIR/study.png  the three cost totals against each parameter, one line per
                 combination of the other parameters; width max(1200, 400 P)
                 pixels for P parameters, height 900; not drawn when no run
                 finished

Exit status: 0 when every run ended with status 0, 1 when a run failed or
has not ended (its row says which) or DIR is not a study's folder, 2 for a
bad command line.
"""

import argparse
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from fpmpcresults import (  # noqa: E402
    EXAMPLE_NAMES,
    OPTIMIZER_PREFIXES,
    RunFolderError,
    read_config,
    read_stats,
)

TOTALS = ("stageCosts", "stateCosts", "controlCosts")
TOTAL_LABELS = {
    "stageCosts": "total cost S",
    "stateCosts": "total state cost",
    "controlCosts": "total control cost",
}
SUMMED = ("Iterations", "GradientEvaluations", "CgIterations")
MAX_LEGEND_ENTRIES = 8


def summary_columns():
    columns = ["exitStatus", "wallSeconds", "steps", *TOTALS]
    for p in OPTIMIZER_PREFIXES:
        columns += [p + f for f in SUMMED] + [p + "Converged"]
    return columns + ["processorSeconds"]


def read_plan(study):
    path = os.path.join(study, "runs.csv")
    if not os.path.isfile(path):
        raise RunFolderError(f"{study} is not a study's folder: no runs.csv")
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0][:1] != ["run"] or len(rows[0]) < 2:
        raise RunFolderError(f"{path}: the header is not run,NAME,...")
    return rows[0][1:], rows[1:]


def read_job(folder):
    path = os.path.join(folder, "job.csv")
    if not os.path.isfile(path):
        return {}
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return rows[0] if rows else {}


def read_totals(folder):
    path = os.path.join(folder, "totalcosts.txt")
    if not os.path.isfile(path):
        return {}
    with open(path) as f:
        lines = f.read().split("\n")
    values = lines[1].split("\t") if len(lines) > 1 else []
    return dict(zip(TOTALS, values)) if len(values) >= len(TOTALS) else {}


def count_lines(path):
    if not os.path.isfile(path):
        return None
    with open(path) as f:
        return f.read().count("\n")


def run_row(folder):
    """The summary fields of one run, as text."""
    row = dict.fromkeys(summary_columns(), "")
    job = read_job(folder)
    row["exitStatus"] = job.get("exitStatus", "")
    row["wallSeconds"] = job.get("wallSeconds", "")
    row.update(read_totals(folder))
    stats = read_stats(folder) if os.path.isdir(folder) else None
    if stats is None:
        steps = count_lines(os.path.join(folder, "statecosts.txt"))
        row["steps"] = "" if steps is None else str(steps)
        return row
    row["steps"] = str(len(stats["step"]))
    for p in OPTIMIZER_PREFIXES:
        for field in SUMMED:
            row[p + field] = str(int(stats[p + field].sum()))
        row[p + "Converged"] = str(int(np.sum(stats[p + "Outcome"] == "converged")))
    row["processorSeconds"] = f"{stats['stepProcessorSeconds'].sum():.6g}"
    return row


def axis_values(texts):
    """Positions of the parameter values on an axis and their tick labels
    (None: the values are numbers and label themselves)."""
    booleans = {"true": 1.0, "false": 0.0}
    try:
        return np.array([booleans[t.lower()] if t.lower() in booleans else float(t) for t in texts]), None
    except ValueError:
        order = list(dict.fromkeys(texts))
        return np.array([float(order.index(t)) for t in texts]), order


def spans_decades(values):
    values = values[np.isfinite(values)]
    return values.size > 0 and values.min() > 0.0 and values.max() >= 10.0 * values.min()


def study_figure(names, plan, table, title):
    ok = [i for i, r in enumerate(table) if r["exitStatus"] == "0" and r["stageCosts"] != ""]
    fig, axes = plt.subplots(
        len(TOTALS),
        len(names),
        figsize=(max(12, 4 * len(names)), 9),
        dpi=100,
        layout="constrained",
        squeeze=False,
    )
    fig.suptitle(title, fontsize=11)
    for j, name in enumerate(names):
        positions, labels = axis_values([plan[i][1 + j] for i in range(len(plan))])
        others = [k for k in range(len(names)) if k != j]
        groups = {}
        for i in ok:
            key = ", ".join(f"{names[k]}={plan[i][1 + k]}" for k in others)
            groups.setdefault(key, []).append(i)
        for t, total in enumerate(TOTALS):
            ax = axes[t][j]
            for key, members in groups.items():
                members.sort(key=lambda i: positions[i])
                xs = positions[members]
                ys = np.array([float(table[i][total]) for i in members])
                ax.plot(xs, ys, "o-", label=key or None)
            distinct = np.unique(positions)
            if labels is not None:
                ax.set_xticks(range(len(labels)), labels)
            elif spans_decades(positions):
                ax.set_xscale("log")
            elif distinct.size <= 10:
                ax.set_xticks(distinct)
            ys = np.array([float(table[i][total]) for i in ok])
            if spans_decades(ys) and ys.max() >= 100.0 * ys.min():
                ax.set_yscale("log")
            if j == 0:
                ax.set_ylabel(TOTAL_LABELS[total])
            if t == len(TOTALS) - 1:
                ax.set_xlabel(name)
        if 1 < len(groups) <= MAX_LEGEND_ENTRIES:
            axes[0][j].legend(fontsize=8, title="other parameters", title_fontsize=8)
    return fig


def figure_title(study, plan, finished):
    title = f"Parameter study: closed-loop totals of {finished} of {len(plan)} runs"
    for row in plan:
        try:
            ex = int(float(read_config(os.path.join(study, "runs", row[0]))["exampleNo"]))
        except (OSError, RunFolderError, KeyError, ValueError):
            continue
        return f"{title}\nExample {ex}: {EXAMPLE_NAMES.get(ex, 'unknown example')}"
    return title


def main():
    parser = argparse.ArgumentParser(
        description="Table and figure of a parameter study made by scripts/study.sh.",
        epilog="Exit status: 0 every run succeeded, 1 a run failed or DIR is not a study, "
        "2 bad command line.",
    )
    parser.add_argument("dir", help="the study's folder (study.sh -o)")
    args = parser.parse_args()
    study = args.dir
    try:
        names, plan = read_plan(study)
        table = [run_row(os.path.join(study, "runs", row[0])) for row in plan]
        columns = ["run", *names, *summary_columns()]
        with open(os.path.join(study, "study.csv"), "w", newline="") as f:
            writer = csv.writer(f, lineterminator="\n")
            writer.writerow(columns)
            for values, row in zip(plan, table):
                writer.writerow([*values, *(row[c] for c in summary_columns())])
        finished = [r for r in table if r["exitStatus"] == "0" and r["stageCosts"] != ""]
        if finished:
            fig = study_figure(names, plan, table, figure_title(study, plan, len(finished)))
            fig.savefig(os.path.join(study, "study.png"), dpi=100)
            plt.close(fig)
    except (RunFolderError, OSError) as e:
        print(f"study-table.py: {e}", file=sys.stderr)
        return 1
    if finished:
        print(f"study-table.py: {len(plan)} runs in {study}/study.csv and {study}/study.png")
    else:
        print(f"study-table.py: {len(plan)} runs in {study}/study.csv; none finished, so no study.png")
    failed = [p[0] for p, r in zip(plan, table) if r["exitStatus"] not in ("0", "")]
    unfinished = [p[0] for p, r in zip(plan, table) if r["exitStatus"] == ""]
    if failed:
        print(f"study-table.py: failed: {', '.join(failed)} (see their stderr.txt)", file=sys.stderr)
    if unfinished:
        print(f"study-table.py: not finished: {', '.join(unfinished)}", file=sys.stderr)
    return 1 if failed or unfinished else 0


if __name__ == "__main__":
    sys.exit(main())
