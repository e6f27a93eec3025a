"""Reading the folder of one fpmpc run.

A run writes, into its output folder, the parameter list config.txt, the grid
xCoords.txt, the closed-loop files (one line per finished step, values
separated by tabs) and, per step, one row of the solver statistics
runstats.csv. RunFolder reads them into numpy arrays and checks that they fit
together; anything missing or inconsistent raises RunFolderError with a
message that names the file and what is wrong.

A run of the plane (dimension 2) also writes yCoords.txt and grid.txt, which
names the layout; its state and control files are text (one line per step,
the nx ny interior values with x fastest) or, after stateFormat = npy, .npy
arrays of float64 of one record per step (trajectory.npy, ...), whose header
states the finished steps. RunFolder reads either into arrays of shape
(steps, ny, nx).

The lines of a finished step are flushed as the run goes on, so a folder of a
run that is still going, or that stopped early, holds the complete steps of
all files up to some step k; RunFolder takes the steps that every file holds.
A step that stopped the run has no lines in the closed-loop files, and in
runstats.csv a last row with "nan" in its result columns.
"""

import csv
import os

import numpy as np

# The files without which the figures cannot be drawn.
REQUIRED_FILES = (
    "config.txt",
    "xCoords.txt",
    "trajectory.txt",
    "desiredTrajectory.txt",
    "control.txt",
    "statecosts.txt",
    "controlcosts.txt",
)

# The files of a run of the plane beside those above: the y grid and the
# layout. The state and control files may be .npy arrays instead of text.
GRID_FILE = "grid.txt"
PLANE_FILES = ("yCoords.txt", GRID_FILE)
ARRAY_FILES = ("trajectory", "adjTrajectory", "desiredTrajectory", "control")

STATS_FILE = "runstats.csv"

# Only after a run with --validate: the check of the run against sample paths
# of its stochastic process, a header line naming these columns, one line per
# sampling instant, and a summary line starting with '#'.
VALIDATION_FILE = "validation.txt"
VALIDATION_COLUMNS = (
    "t",
    "relativeL2",
    "noiseL2",
    "meanPaths",
    "meanDensity",
    "variancePaths",
    "varianceDensity",
    "absorbedPaths",
    "lostMassDensity",
)
# Only after a run with --stochastic-plant: the model's density beside the
# estimated density of trajectory.txt, line for line.
PREDICTED_FILE = "predictedTrajectory.txt"

# The fields of one optimizer call in runstats.csv, each column named with
# the prefix of the optimizer ("pre": the projected-gradient pre-optimizer,
# "opt": the main optimizer).
OPTIMIZER_FIELDS = (
    "Outcome",
    "Iterations",
    "GradientEvaluations",
    "CostEvaluations",
    "LinearSolves",
    "CgIterations",
    "CgMostIterations",
    "CgLimitHits",
    "FinalResidual",
    "FinalCost",
    "AtLowerBound",
    "AtUpperBound",
    "WallSeconds",
    "ProcessorSeconds",
)
OPTIMIZER_PREFIXES = ("pre", "opt")

# The columns every runstats.csv holds, in order.
STATS_COLUMNS = (
    ("step", "time")
    + tuple(p + f for p in OPTIMIZER_PREFIXES for f in OPTIMIZER_FIELDS)
    + ("stateCost", "controlCost", "mass", "minDensity", "stepProcessorSeconds")
)
# The mass each step absorbed at the ends of the interval, after minDensity;
# runs of earlier versions wrote no such column, and a run on a stochastic
# plant writes "nan" (its state is not the model's prediction).
ABSORBED_COLUMN = "absorbedMass"

# The program's defaults of the parameters of the particle ensemble, which
# config.txt leaves out while they have them.
PARTICLE_DEFAULTS = {"particleMode": "0", "particles": "200000", "particleKernelWidth": "0.02"}

# A run is flagged when its density goes below zero or its mass falls by more
# than this fraction of the initial mass.
MASS_LOSS_LIMIT = 0.01

EXAMPLE_NAMES = {
    1: "Ornstein-Uhlenbeck process, controlled drift",
    2: "geometric Brownian motion, controlled growth rate",
    3: "geometric Brownian motion, controlled additive drift",
}
INTEGRATOR_NAMES = {1: "explicit Euler", 2: "implicit Euler"}
PLANE_PROCESS_NAMES = {
    1: "Ornstein-Uhlenbeck process in the plane",
    2: "predator-prey process",
}
PLANE_INTEGRATOR_NAMES = {2: "alternating-direction implicit Euler", 3: "Peaceman-Rachford"}
OPTIMIZER_NAMES = {1: "projected gradient", 2: "BFGS", 3: "L-BFGS-B"}


class RunFolderError(Exception):
    """A folder that is not, or not yet, the output folder of a run."""


def _complete_lines(path):
    """The lines of a text file; a last line without its line feed is a line
    the run is still writing and is left out."""
    with open(path, encoding="ascii", errors="replace") as f:
        text = f.read()
    lines = text.split("\n")
    # After the final line feed split leaves an empty string; without a
    # final line feed it leaves the unfinished line. Either way drop it.
    return lines[:-1]


def _read_rows(folder, name, width=None):
    """Tab-separated numbers, one row per line, as a 2-D array. width: the
    number of values each line must hold (None: that of the first line)."""
    path = os.path.join(folder, name)
    rows = []
    for number, line in enumerate(_complete_lines(path), start=1):
        fields = line.split("\t")
        if width is None:
            width = len(fields)
        if len(fields) != width:
            raise RunFolderError(
                f"{path}: line {number} holds {len(fields)} values, expected {width}"
            )
        try:
            rows.append([float(v) for v in fields])
        except ValueError:
            raise RunFolderError(f"{path}: line {number} holds a value that is not a number")
    return np.array(rows, dtype=float).reshape(len(rows), width if width else 0)


def read_grid_layout(folder):
    """grid.txt as a dict from property to its text, or None when the folder
    has none (a run of the interval)."""
    path = os.path.join(folder, GRID_FILE)
    if not os.path.isfile(path):
        return None
    layout = {}
    for line in _complete_lines(path):
        name, tab, value = line.partition("\t")
        if not tab:
            raise RunFolderError(f"{path}: a line that is not NAME<TAB>VALUE: {line!r}")
        layout[name] = value
    return layout


def _state_file(folder, stem):
    """The path of a state or control file of the plane: stem.npy when the
    run wrote arrays, stem.txt otherwise."""
    binary = os.path.join(folder, stem + ".npy")
    return binary if os.path.isfile(binary) else os.path.join(folder, stem + ".txt")


def read_records(folder, stem, shape):
    """The records of a state or control file of the plane as an array of
    shape (steps, *shape): from stem.npy, whose header states the finished
    steps, or from the lines of stem.txt."""
    path = _state_file(folder, stem)
    values = int(np.prod(shape))
    if path.endswith(".npy"):
        try:
            array = np.load(path, allow_pickle=False)
        except (ValueError, OSError, EOFError) as e:
            raise RunFolderError(f"{path}: not a .npy file of the run ({e})")
        if array.dtype != np.float64 or array.ndim != 1 + len(shape) or array.shape[1:] != shape:
            raise RunFolderError(
                f"{path}: an array of {array.dtype} of shape {array.shape}, expected float64 of "
                f"shape (steps, {', '.join(str(d) for d in shape)})"
            )
        return array
    return _read_rows(folder, os.path.basename(path), values).reshape((-1, *shape))


def read_config(folder):
    """config.txt as a dict from parameter name to the value's text: the
    values named by its header, one per line in that order, then the lines
    NAME=VALUE of the values that six digits do not give exactly and of the
    parameters outside the list."""
    path = os.path.join(folder, "config.txt")
    lines = _complete_lines(path)
    prefix = "#Parameters: "
    if not lines or not lines[0].startswith(prefix):
        raise RunFolderError(f'{path}: the first line does not start with "{prefix}"')
    names = [n.strip() for n in lines[0][len(prefix):].replace("||", ",").split(",")]
    names = [n for n in names if n]
    values = lines[1 : 1 + len(names)]
    if len(values) != len(names):
        raise RunFolderError(
            f"{path}: the header names {len(names)} parameters but {len(values)} values follow"
        )
    config = dict(zip(names, values))
    for number, line in enumerate(lines[1 + len(names):], start=2 + len(names)):
        name, equals, value = line.partition("=")
        if not equals:
            raise RunFolderError(f"{path}: line {number} is not NAME=VALUE")
        config[name] = value
    return config


# The columns of runstats.csv that hold no value ("nan") in the row of a
# stopped step: the results of the step, which the run did not accept. In the
# row of every finished step they are finite. The step that stopped a run is
# its last row.
RESULT_COLUMNS = ("stateCost", "controlCost", "mass", "minDensity")


def _stats_rows(folder):
    """The header and the rows of runstats.csv, each row as a dict of its
    values (numbers as floats, the outcomes as strings) and whether it is
    the row of a stopped step, checked; None when the run wrote none."""
    path = os.path.join(folder, STATS_FILE)
    if not os.path.exists(path):
        return None
    rows = list(csv.reader(_complete_lines(path)))
    if not rows:
        raise RunFolderError(f"{path}: no header row")
    header = rows[0]
    missing = [c for c in STATS_COLUMNS if c not in header]
    if missing:
        raise RunFolderError(f"{path}: missing columns {', '.join(missing)}")
    body = []
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(header):
            raise RunFolderError(
                f"{path}: line {number} holds {len(row)} fields, the header {len(header)}"
            )
        values = {}
        for name, text in zip(header, row):
            if name.endswith("Outcome"):
                values[name] = text
                continue
            try:
                values[name] = float(text)
            except ValueError:
                raise RunFolderError(f"{path}: column {name} holds a value that is not a number")
        stopped = all(np.isnan(values[c]) for c in RESULT_COLUMNS)
        if stopped and number != len(rows):
            raise RunFolderError(f"{path}: line {number} is a stopped step but not the last row")
        body.append((values, stopped))
    return header, body


def read_stats(folder):
    """runstats.csv as a dict from column name to an array over the
    finished steps (numbers as floats, the outcomes as strings), or None
    when the run wrote none. The row of a step that stopped the run is not
    among them (read_stopped_step)."""
    table = _stats_rows(folder)
    if table is None:
        return None
    header, body = table
    finished = [values for values, stopped in body if not stopped]
    return {
        name: np.array([v[name] for v in finished], dtype=str if name.endswith("Outcome") else float)
        for name in header
    }


def read_stopped_step(folder):
    """The row of runstats.csv of the step that stopped the run, as a dict
    from column name to its value (nan in its result columns), or None when
    no step stopped the run (or it wrote no runstats.csv)."""
    table = _stats_rows(folder)
    if table is None or not table[1] or not table[1][-1][1]:
        return None
    return table[1][-1][0]


def read_validation(folder):
    """validation.txt as a dict from column name to an array, with the text
    of its summary line under "summary"; None when the run wrote none."""
    path = os.path.join(folder, VALIDATION_FILE)
    if not os.path.exists(path):
        return None
    lines = _complete_lines(path)
    expected = "#" + " | ".join(VALIDATION_COLUMNS)
    if not lines or lines[0] != expected:
        raise RunFolderError(f'{path}: the first line is not "{expected}"')
    summary = ""
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        if line.startswith("#"):
            summary = line.lstrip("#").strip()
            continue
        fields = line.split("\t")
        if len(fields) != len(VALIDATION_COLUMNS):
            raise RunFolderError(
                f"{path}: line {number} holds {len(fields)} values, "
                f"expected {len(VALIDATION_COLUMNS)}"
            )
        try:
            rows.append([float(v) for v in fields])
        except ValueError:
            raise RunFolderError(f"{path}: line {number} holds a value that is not a number")
    table = np.array(rows, dtype=float).reshape(len(rows), len(VALIDATION_COLUMNS))
    columns = {name: table[:, i] for i, name in enumerate(VALIDATION_COLUMNS)}
    columns["summary"] = summary
    return columns


class RunFolder:
    """The result files of one run.

    Attributes: config (name -> text), x (the N + 2 grid coordinates with
    both boundary points), times (the K + 1 sampling instants 0, Ts, ...),
    density (K + 1 rows of N + 2 values), desired (K rows: the desired
    density at the instants 1 .. K), control (K rows of 1 or N values),
    state_costs and control_costs (K values), stats (the columns of
    runstats.csv, K rows, or None), stopped (the row of runstats.csv of the
    step that stopped the run, a dict, or None), validation (the columns of
    validation.txt, one row per sampling instant, or None), predicted (the
    model's density beside a stochastic plant's, K + 1 rows like density, or
    None), steps (K, the finished steps) and planned_steps (mpcSteps).
    """

    def __init__(self, folder):
        if not os.path.isdir(folder):
            raise RunFolderError(f"{folder}: not a folder")
        self.layout = read_grid_layout(folder)
        self.plane = self.layout is not None and self.layout.get("dimension") == "2"
        required = REQUIRED_FILES + (PLANE_FILES if self.plane else ())
        missing = [
            n
            for n in required
            if not os.path.isfile(os.path.join(folder, n))
            and not (
                self.plane
                and n.endswith(".txt")
                and n[:-4] in ARRAY_FILES
                and os.path.isfile(os.path.join(folder, n[:-4] + ".npy"))
            )
        ]
        if missing:
            raise RunFolderError(
                f"{folder} is not the output folder of a run: missing {', '.join(missing)}"
            )
        self.folder = folder
        self.config = read_config(folder)
        if self.plane:
            self._read_plane()
            return
        self.y = None
        self.x = _read_rows(folder, "xCoords.txt", 1)[:, 0]
        n = len(self.x) - 2
        if n < 1:
            raise RunFolderError(f"{os.path.join(folder, 'xCoords.txt')}: fewer than 3 points")
        density = _read_rows(folder, "trajectory.txt", n + 2)
        desired = _read_rows(folder, "desiredTrajectory.txt", n + 2)
        control = _read_rows(folder, "control.txt")
        if control.shape[0] and control.shape[1] not in (1, n):
            raise RunFolderError(
                f"{os.path.join(folder, 'control.txt')}: {control.shape[1]} values per line, "
                f"expected 1 or {n} (one per grid point)"
            )
        steps = self._take_finished_steps(density, desired, control)
        self.validation = read_validation(folder)
        predicted_path = os.path.join(folder, PREDICTED_FILE)
        self.predicted = (
            _read_rows(folder, PREDICTED_FILE, n + 2)[: steps + 1]
            if os.path.exists(predicted_path)
            else None
        )
        self.times = np.arange(steps + 1) * self.float_param("mpcStepsize")

    def _read_plane(self):
        """The files of a run of the plane: x and y with their boundary
        points, the states as arrays (steps, ny, nx) of the interior values,
        the control as (steps, 2) or (steps, 2, ny, nx)."""
        folder = self.folder
        self.x = _read_rows(folder, "xCoords.txt", 1)[:, 0]
        self.y = _read_rows(folder, "yCoords.txt", 1)[:, 0]
        nx, ny = len(self.x) - 2, len(self.y) - 2
        if nx < 1 or ny < 1:
            raise RunFolderError(f"{folder}: fewer than 3 points in xCoords.txt or yCoords.txt")
        points = (ny, nx)
        density = read_records(folder, "trajectory", points)
        desired = read_records(folder, "desiredTrajectory", points)
        per_point = self.int_param("controlDim") != 2
        control = read_records(folder, "control", (2, ny, nx) if per_point else (2,))
        steps = self._take_finished_steps(density, desired, control)
        self.validation = None
        self.predicted = None
        self.times = np.arange(steps + 1) * self.float_param("mpcStepsize")

    def _take_finished_steps(self, density, desired, control):
        """Keeps the steps that every file holds, with the costs and
        runstats.csv; returns their number."""
        folder = self.folder
        state_costs = _read_rows(folder, "statecosts.txt", 1)[:, 0]
        control_costs = _read_rows(folder, "controlcosts.txt", 1)[:, 0]
        stats = read_stats(folder)
        counts = [len(density) - 1, len(desired), len(control), len(state_costs), len(control_costs)]
        if stats is not None:
            counts.append(len(stats["step"]))
        steps = min(counts)
        if steps < 1:
            raise RunFolderError(f"{folder}: the run has not finished a closed-loop step yet")
        self.steps = steps
        self.planned_steps = self.int_param("mpcSteps")
        self.density = density[: steps + 1]
        self.desired = desired[:steps]
        self.control = control[:steps]
        self.state_costs = state_costs[:steps]
        self.control_costs = control_costs[:steps]
        self.stats = None if stats is None else {k: v[:steps] for k, v in stats.items()}
        self.stopped = read_stopped_step(folder)
        return steps

    @property
    def cell_area(self):
        """hx hy: the weight of a grid point of the plane."""
        return (self.x[1] - self.x[0]) * (self.y[1] - self.y[0])

    def plane_moments(self, fields):
        """Mass hx hy sum rho and means E[x], E[y] of each field of the plane
        (steps, ny, nx), over the interior points."""
        xs, ys = self.x[1:-1], self.y[1:-1]
        total = fields.sum(axis=(1, 2))
        with np.errstate(invalid="ignore", divide="ignore"):
            mean_x = (fields * xs[None, None, :]).sum(axis=(1, 2)) / total
            mean_y = (fields * ys[None, :, None]).sum(axis=(1, 2)) / total
        return self.cell_area * total, mean_x, mean_y

    def param(self, name):
        try:
            return self.config[name]
        except KeyError:
            raise RunFolderError(f"{os.path.join(self.folder, 'config.txt')}: no parameter {name}")

    def float_param(self, name):
        try:
            return float(self.param(name))
        except ValueError:
            raise RunFolderError(
                f"{os.path.join(self.folder, 'config.txt')}: {name} = {self.param(name)!r} "
                "is not a number"
            )

    def int_param(self, name):
        return int(self.float_param(name))

    def particle_param(self, name):
        """A parameter of the particle ensemble, its default when config.txt
        leaves it out."""
        return self.config.get(name, PARTICLE_DEFAULTS[name])

    def mass_and_lowest(self):
        """The times 0, Ts, ..., K Ts with the mass h sum_i rho_i and the
        lowest interior value of the density at each: at t = 0 from
        trajectory.txt, after each step from runstats.csv (from
        trajectory.txt when the run wrote none)."""
        if self.plane:
            mass = self.cell_area * self.density.sum(axis=(1, 2))
            lowest = self.density.min(axis=(1, 2))
        else:
            interior = self.density[:, 1:-1]
            h = self.x[1] - self.x[0]
            mass = h * interior.sum(axis=1)
            lowest = interior.min(axis=1)
        if self.stats is not None:
            mass[1:] = self.stats["mass"]
            lowest[1:] = self.stats["minDensity"]
        return self.times, mass, lowest

    def absorbed(self):
        """The mass absorbed at the ends from t = 0 up to each sampling
        instant (0 at t = 0), the running sum of runstats.csv's absorbedMass,
        so that the mass plus it stays the initial mass; None when the run
        did not count it."""
        if self.stats is None or ABSORBED_COLUMN not in self.stats:
            return None
        per_step = self.stats[ABSORBED_COLUMN]
        if per_step.size == 0 or np.any(np.isnan(per_step)):
            return None
        return np.concatenate(([0.0], np.cumsum(per_step)))

    def warning(self):
        """What went wrong, in one line, or "" when nothing did: the run
        stopped at a step, the density went below zero, or its mass fell by
        more than 1%."""
        times, mass, lowest = self.mass_and_lowest()
        problems = []
        if self.stopped is not None:
            problems.append(
                f"the run stopped at step {int(self.stopped['step'])} "
                f"(main optimizer: {self.stopped['optOutcome'].replace('_', ' ')})"
            )
        k = int(np.argmin(lowest))
        if lowest[k] < 0.0:
            problems.append(
                f"the density went negative (lowest {lowest[k]:.3g} at t = {times[k]:g})"
            )
        k = int(np.argmin(mass))
        loss = 1.0 - mass[k] / mass[0] if mass[0] > 0.0 else 0.0
        if loss > MASS_LOSS_LIMIT:
            absorbed = self.absorbed()
            at_ends = (
                f", {absorbed[k]:.3g} of it absorbed at the "
                + ("boundary" if self.plane else "ends")
                if absorbed is not None
                else ""
            )
            problems.append(
                f"its mass fell by {100.0 * loss:.3g}% (to {mass[k]:.3g} at t = {times[k]:g}"
                f"{at_ends})"
            )
        return "Warning: " + "; ".join(problems) if problems else ""

    def particle_description(self):
        """How the run used sample paths of its stochastic process, or ""."""
        mode = int(float(self.particle_param("particleMode")))
        paths = int(float(self.particle_param("particles")))
        if mode == 1:
            return f"validated against {paths} sample paths of the process (--validate)"
        if mode == 2:
            width = self.particle_param("particleKernelWidth")
            return (
                f"stochastic plant: the closed loop on {paths} sample paths "
                f"(kernel width {width}; --stochastic-plant)"
            )
        return ""

    @property
    def state_dim(self):
        return len(self.x) - 2

    def states_process(self):
        """Whether config.txt states the process by formulas."""
        return ("drift1" if self.plane else "drift") in self.config

    def process_name(self):
        """The example and its name, or the formulas of the process."""
        if self.plane:
            if not self.states_process():
                process = int(float(self.config.get("planeProcess", "1")))
                return f"The plane: {PLANE_PROCESS_NAMES.get(process, f'planeProcess {process}')}"
            drift = f"({self.param('drift1')}, {self.param('drift2')})"
            diffusion = f"({self.param('diffusion1')}, {self.param('diffusion2')})"
            return f"The plane: f = {drift[:60]}, D = {diffusion[:40]}"
        if not self.states_process():
            ex = self.int_param("exampleNo")
            return f"Example {ex}: {EXAMPLE_NAMES.get(ex, 'unknown example')}"

        def shortened(text, width=48):
            return text if len(text) <= width else text[: width - 3] + "..."

        return (
            f"b = {shortened(self.param('drift'))} + ({shortened(self.param('controlDrift'), 24)}) u, "
            f"D = {shortened(self.param('diffusion'), 32)}"
        )

    def description(self):
        """Two lines: the example, then the grid, the steps and the main
        parameters of the run; a third when it used sample paths."""
        ode = self.int_param("odeMethod")
        opt = self.int_param("optMethod")
        shown = "" if self.steps == self.planned_steps else f" (of {self.planned_steps})"
        if self.plane:
            controls = "one control vector" if self.control.ndim == 2 else "a control per point"
            return (
                f"{self.process_name()}\n"
                f"{len(self.x) - 2} × {len(self.y) - 2} points, {controls}, "
                f"{self.steps}{shown} steps of Ts = {self.param('mpcStepsize')}, "
                f"horizon {self.param('horizon')}, λ = {self.param('lambda')}, "
                f"α = {self.param('alpha')}, dt = {self.param('dt')}, "
                f"{PLANE_INTEGRATOR_NAMES.get(ode, f'odeMethod {ode}')}, "
                f"{OPTIMIZER_NAMES.get(opt, f'optMethod {opt}')}"
            )
        coefficients = (
            ""
            if self.states_process()
            else f"μ = {self.param('mu')}, σ = {self.param('sigma')}, "
        )
        text = (
            f"{self.process_name()}\n"
            f"N = {self.state_dim}, {self.steps}{shown} steps of Ts = {self.param('mpcStepsize')}, "
            f"horizon {self.param('horizon')}, λ = {self.param('lambda')}, "
            f"α = {self.param('alpha')}, {coefficients}"
            f"dt = {self.param('dt')}, {INTEGRATOR_NAMES.get(ode, f'odeMethod {ode}')}, "
            f"{OPTIMIZER_NAMES.get(opt, f'optMethod {opt}')}"
        )
        particles = self.particle_description()
        return f"{text}\n{particles}" if particles else text


def moments(x, rows):
    """Mass, mean and standard deviation of each density row over the grid x
    (trapezoidal rule; the boundary values are the zeros of the files, so the
    mass is h times the sum of the interior values)."""
    mass = np.trapz(rows, x, axis=1)
    mean = np.trapz(rows * x, x, axis=1) / mass
    variance = np.trapz(rows * (x - mean[:, None]) ** 2, x, axis=1) / mass
    return mass, mean, np.sqrt(np.maximum(variance, 0.0))
