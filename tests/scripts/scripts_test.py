"""The scripts through the real program: the figures of short runs of every
example, the errors of folders that are not a run's, a run that its guard
stops, and parameter studies of tiny runs through GNU parallel.

FPMPC_BINARY names the program (CTest sets it; default build/dev/fpmpc).
Run one group with
  /usr/bin/python3 -m unittest scripts_test.StudyTest
from this folder.
"""

import csv
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

import matplotlib

matplotlib.use("Agg")
import matplotlib.colors  # noqa: E402
import matplotlib.image  # noqa: E402
import matplotlib.patches  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.text  # noqa: E402
import numpy as np  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
sys.path.insert(0, SCRIPTS)
from fpmpcresults import RunFolder  # noqa: E402

# The figures of plot-results.py as objects, to look inside them.
plot_results = types.SimpleNamespace(
    **runpy.run_path(os.path.join(SCRIPTS, "plot-results.py"), run_name="plot_results")
)
FPMPC = os.environ.get("FPMPC_BINARY", os.path.join(ROOT, "build", "dev", "fpmpc"))
PYTHON = "/usr/bin/python3"

# A short run: 49 interior points, two closed-loop steps.
SMALL = ["--set", "stateDim=49", "--set", "controlDim=49", "--set", "mpcSteps=2"]

# A short run whose explicit Euler steps are stable at the uncontrolled drift
# but not at the controls that a heavy state cost asks for: its density
# blows up after a few steps and the guard stops the run.
DIVERGING = [*SMALL[:4], "--set", "mpcSteps=6", "--set", "dt=0.026", "--set", "alpha=10",
             "--set", "optimizerMaxSteps=100"]

# The sample paths of a run with --validate or --stochastic-plant.
PATHS = ["--set", "particles=20000"]

FIGURES = (
    "density.png",
    "snapshots.png",
    "control.png",
    "costs.png",
    "moments.png",
    "solvers.png",
)


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def fpmpc(folder, *options):
    result = run([FPMPC, *options, "--output-dir", folder])
    if result.returncode != 0:
        raise AssertionError(f"fpmpc {' '.join(options)} failed: {result.stderr}")


def plot(*arguments):
    return run([PYTHON, os.path.join(SCRIPTS, "plot-results.py"), *arguments])


def drawn_figures(folder):
    """Every figure plot-results.py draws of the run in folder: (name, figure)."""
    folder_run = RunFolder(folder)
    return [(name, draw(folder_run)) for name, draw in plot_results.run_figures(folder_run)]


def shows_data(ax):
    """Whether a panel shows anything: a line with a finite point, a bar of
    nonzero height or another patch, a filled collection, an image."""
    for line in ax.get_lines():
        if np.isfinite(np.asarray(line.get_ydata(), dtype=float)).any():
            return True
    for patch in ax.patches:
        if not isinstance(patch, matplotlib.patches.Rectangle) or patch.get_height() != 0:
            return True
    for collection in ax.collections:
        values = collection.get_array()
        if len(collection.get_offsets()) or (values is not None and np.size(values)):
            return True
    return bool(ax.images)


def red_texts(fig):
    """The texts of a figure drawn in red."""
    texts = []
    for text in fig.findobj(matplotlib.text.Text):
        r, g, b = matplotlib.colors.to_rgb(text.get_color())
        if r > 0.6 and g < 0.4 and b < 0.4 and text.get_text().strip():
            texts.append(text.get_text())
    return texts


def study(*arguments, cwd=None):
    return run([os.path.join(SCRIPTS, "study.sh"), "--fpmpc", FPMPC, *arguments], cwd=cwd)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def assert_drawn(test, path, width, height):
    """The PNG opens, has the size, and is not blank: the data are drawn in
    colour, while titles, frames and ticks are black and grey, so an empty
    figure has no coloured pixel and a drawn one more than a hundred."""
    test.assertTrue(os.path.isfile(path), path)
    image = matplotlib.image.imread(path)[..., :3]
    test.assertEqual(image.shape[:2], (height, width), path)
    coloured = image.max(axis=-1) - image.min(axis=-1) > 0.2
    test.assertGreater(np.count_nonzero(coloured), 100, path)


def run_cases(cases, *more):
    """A scratch folder and the folder of each case's run in it, by name."""
    scratch = tempfile.TemporaryDirectory()
    folders = {}
    for name, options in cases:
        folder = os.path.join(scratch.name, name.replace(" ", "_").replace(",", ""))
        fpmpc(folder, *options, *more)
        folders[name] = folder
    return scratch, folders


class PlotResultsTest(unittest.TestCase):
    # Each case: a name, the options of a short real run.
    CASES = (
        ("example 1", ["--example", "1", *SMALL]),
        ("example 2", ["--example", "2", *SMALL]),
        ("example 3", ["--example", "3", *SMALL]),
        ("example 1, scalar control", ["--example", "1", *SMALL, "--set", "controlDim=1"]),
        ("example 1, validated", ["--example", "1", *SMALL, "--validate", *PATHS]),
        ("example 3, stochastic plant", ["--example", "3", *SMALL, "--stochastic-plant", *PATHS]),
        ("example 1, L-BFGS-B", ["--example", "1", *SMALL, "--set", "optMethod=3"]),
    )

    @classmethod
    def setUpClass(cls):
        cls.scratch, cls.folders = run_cases(cls.CASES)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_every_figure_is_drawn(self):
        for name, folder in self.folders.items():
            with self.subTest(name):
                result = plot(folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                for figure in FIGURES:
                    assert_drawn(self, os.path.join(folder, "figures", figure), 1200, 800)

    def test_no_panel_is_empty(self):
        # L-BFGS-B and the projected gradient make no CG iterations: no CG
        # panel; the cells the small multiples leave free hold no frame.
        for name, folder in self.folders.items():
            for figure, fig in drawn_figures(folder):
                for i, ax in enumerate(fig.axes):
                    if ax.get_visible() and ax.axison:
                        with self.subTest(f"{name}: {figure}, panel {i}"):
                            self.assertTrue(shows_data(ax), ax.get_ylabel() or ax.get_title())
                plt.close(fig)

    def test_runs_on_sample_paths_say_so_and_give_their_number(self):
        for name, words in (
            ("example 1, validated", "validated against 20000 sample paths"),
            ("example 3, stochastic plant",
             "stochastic plant: the closed loop on 20000 sample paths"),
        ):
            for figure, fig in drawn_figures(self.folders[name]):
                with self.subTest(f"{name}: {figure}"):
                    self.assertIn(words, fig._suptitle.get_text())
                plt.close(fig)

    def test_both_heat_maps_share_one_time_axis_from_zero(self):
        folder_run = RunFolder(self.folders["example 1"])
        end = folder_run.times[-1]
        for draw in (plot_results.density_figure, plot_results.control_figure):
            with self.subTest(draw.__name__):
                fig = draw(folder_run)
                ax = fig.axes[0]
                [mesh] = ax.collections
                t = mesh.get_coordinates()[..., 0]
                self.assertEqual((t.min(), t.max()), (0.0, end))
                self.assertEqual(ax.get_xlim(), (0.0, end))
                plt.close(fig)

    def test_several_folders_get_their_figures_in_one_call(self):
        folders = [self.folders[n] for n in ("example 1", "example 2", "example 3")]
        result = plot(*folders)
        self.assertEqual(result.returncode, 0, result.stderr)
        for folder in folders:
            assert_drawn(self, os.path.join(folder, "figures", "density.png"), 1200, 800)

    def test_three_runs_are_compared_in_one_figure(self):
        names = ("example 1", "example 1, scalar control", "example 1, L-BFGS-B")
        path = os.path.join(self.scratch.name, "comparison.png")
        result = plot("--compare", *(self.folders[n] for n in names), "-o", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        assert_drawn(self, path, 1200, 800)
        fig = plot_results.compare_figure([RunFolder(self.folders[n]) for n in names])
        panels = [ax for ax in fig.axes if ax.axison]
        # The density at the last instant, its mean, the costs, the solver
        # work: each run drawn in each.
        self.assertEqual(len(panels), 4)
        for ax in panels:
            self.assertTrue(shows_data(ax))
            colours = {matplotlib.colors.to_hex(line.get_color()) for line in ax.get_lines()}
            self.assertEqual(len(colours), 3, ax.get_title())
        [legend] = [ax.get_legend() for ax in fig.axes if not ax.axison]
        labels = [t.get_text() for t in legend.get_texts()]
        self.assertEqual(len(labels), 3)
        # The runs are told apart by what they change.
        self.assertIn("controlDim=1", labels[1])
        self.assertIn("optMethod=3", labels[2])
        plt.close(fig)

    def test_compare_needs_two_folders(self):
        result = plot("--compare", self.folders["example 1"])
        self.assertEqual(result.returncode, 2)

    def test_a_validated_run_also_gets_its_validation_figure(self):
        for name, drawn in (("example 1, validated", True), ("example 3, stochastic plant", False)):
            with self.subTest(name):
                folder = self.folders[name]
                result = plot(folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                path = os.path.join(folder, "figures", "validation.png")
                self.assertEqual(os.path.exists(path), drawn, path)
                if drawn:
                    assert_drawn(self, path, 1200, 800)

    def test_a_run_that_stopped_early_shows_its_finished_steps(self):
        folder = os.path.join(self.scratch.name, "stopped")
        shutil.copytree(self.folders["example 1"], folder)
        # As the files stand after step 1 of 2: trajectory.txt has 2 lines,
        # the other per-step files and runstats.csv (after its header) 1 line.
        keep = {"trajectory.txt": 2, "runstats.csv": 2}
        for name in ("desiredTrajectory.txt", "control.txt", "statecosts.txt", "controlcosts.txt"):
            keep[name] = 1
        for name, lines in keep.items():
            path = os.path.join(folder, name)
            with open(path) as f:
                content = f.readlines()[:lines]
            with open(path, "w") as f:
                f.writelines(content)
        result = plot(folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        for figure in FIGURES:
            assert_drawn(self, os.path.join(folder, "figures", figure), 1200, 800)


class AbsorbedMassTest(unittest.TestCase):
    """Example 2 loses about a sixth of its mass at the right end. On the
    Chang-Cooper scheme (scheme = 2) its density stays non-negative and the
    mass absorbed at the ends, which runstats.csv counts step by step, adds
    up with the mass to the initial mass (to the six digits written); the
    mass panel draws that sum, and the figures' note says where the mass
    went instead of reporting a negative density."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.folder = os.path.join(cls.scratch.name, "example2")
        fpmpc(cls.folder, "--example", "2", "--set", "scheme=2", "--quiet")
        cls.results = RunFolder(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_mass_and_absorbed_mass_add_up_to_the_initial_mass(self):
        _, mass, lowest = self.results.mass_and_lowest()
        absorbed = self.results.absorbed()
        self.assertIsNotNone(absorbed)
        np.testing.assert_allclose(mass + absorbed, mass[0], rtol=0, atol=1e-5)
        self.assertGreater(absorbed[-1], 0.1)
        self.assertGreaterEqual(lowest.min(), 0.0)

    def test_the_mass_panel_draws_mass_plus_absorbed_and_the_note_names_the_ends(self):
        fig = plot_results.moments_figure(self.results)
        labels = [line.get_label() for ax in fig.axes for line in ax.get_lines()]
        self.assertIn("mass + absorbed at the ends", labels)
        [note] = red_texts(fig)
        self.assertNotIn("negative", note)
        self.assertIn("absorbed at the ends", note)
        plt.close(fig)


# A short run of the plane: 23 x 17 interior points, three closed-loop steps
# of the Ornstein-Uhlenbeck process, a control per point.
PLANE = ["--set", "dimension=2", "--set", "stateDim=23", "--set", "stateDimY=17",
         "--set", "xLeft=-3", "--set", "lengthX=6", "--set", "yBottom=-2.5",
         "--set", "lengthY=5", "--set", "mpcStepsize=0.1", "--set", "dt=0.025",
         "--set", "mpcSteps=3", "--set", "horizon=2", "--set", "optimizerMaxSteps=5"]
NPY = ["--set", "stateFormat=npy"]
PLANE_FIGURES = ("snapshots.png", "control.png", "costs.png", "moments.png", "solvers.png")
# The state and control files of the plane: name, records, the shape of one.
PLANE_ARRAYS = (
    ("trajectory", 4, (17, 23)),
    ("adjTrajectory", 3, (17, 23)),
    ("desiredTrajectory", 3, (17, 23)),
    ("control", 3, (2, 17, 23)),
)


class PlaneTest(unittest.TestCase):
    """Runs of the plane through the program: the same run with text and
    with .npy files, and one with a control vector on the whole rectangle."""

    CASES = (
        ("text", PLANE),
        ("npy", [*PLANE, *NPY]),
        ("npy, one control vector", [*PLANE, *NPY, "--set", "controlDim=2"]),
    )

    @classmethod
    def setUpClass(cls):
        cls.scratch, cls.folders = run_cases(cls.CASES, "--quiet")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_numpy_reads_the_exact_values_that_the_text_prints_with_six_digits(self):
        # The text holds each value as printf's %g: six significant digits.
        for stem, records, shape in PLANE_ARRAYS:
            with self.subTest(stem):
                array = np.load(os.path.join(self.folders["npy"], stem + ".npy"))
                self.assertEqual(array.dtype, np.dtype("<f8"))
                self.assertEqual(array.shape, (records, *shape))
                with open(os.path.join(self.folders["text"], stem + ".txt")) as f:
                    lines = f.read().splitlines()
                self.assertEqual(len(lines), records)
                for record, line in zip(array, lines):
                    self.assertEqual(["%g" % v for v in record.ravel()], line.split("\t"))
                self.assertFalse(os.path.exists(os.path.join(self.folders["npy"], stem + ".txt")))

    def test_a_control_vector_is_an_array_of_two_values_per_step(self):
        control = np.load(os.path.join(self.folders["npy, one control vector"], "control.npy"))
        self.assertEqual(control.shape, (3, 2))

    def test_the_reader_gives_the_fields_of_either_format(self):
        text, binary = RunFolder(self.folders["text"]), RunFolder(self.folders["npy"])
        for r in (text, binary):
            self.assertTrue(r.plane)
            self.assertEqual(r.density.shape, (4, 17, 23))
            self.assertEqual(r.desired.shape, (3, 17, 23))
            self.assertEqual(r.control.shape, (3, 2, 17, 23))
        for name in ("density", "desired", "control"):
            with self.subTest(name):
                np.testing.assert_allclose(getattr(text, name), getattr(binary, name),
                                           rtol=5e-6, atol=1e-300)

    def test_every_figure_of_the_plane_is_drawn(self):
        for name, folder in self.folders.items():
            with self.subTest(name):
                result = plot(folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(os.path.join(folder, "figures"))),
                                 sorted(PLANE_FIGURES))
                for figure in PLANE_FIGURES:
                    assert_drawn(self, os.path.join(folder, "figures", figure), 1200, 800)

    def test_no_panel_is_empty(self):
        for name, folder in self.folders.items():
            for figure, fig in drawn_figures(folder):
                for i, ax in enumerate(fig.axes):
                    if ax.get_visible() and ax.axison and ax.get_label() != "<colorbar>":
                        with self.subTest(f"{name}: {figure}, panel {i}"):
                            self.assertTrue(shows_data(ax), ax.get_ylabel() or ax.get_title())
                plt.close(fig)

    def test_the_heat_maps_carry_the_desired_densitys_contours_after_t_0(self):
        fig = plot_results.plane_snapshots_figure(RunFolder(self.folders["npy"]))
        panels = [ax for ax in fig.axes if ax.axison and ax.get_label() != "<colorbar>"]
        self.assertEqual([ax.get_title() for ax in panels],
                         ["t = 0", "t = 0.1", "t = 0.2", "t = 0.3"])
        for ax in panels:
            with self.subTest(ax.get_title()):
                self.assertEqual(len(ax.images), 1)
                contours = [c for c in ax.collections if len(c.get_paths())]
                self.assertEqual(bool(contours), ax.get_title() != "t = 0")
        plt.close(fig)

    def test_compare_refuses_runs_of_the_plane_with_one_line(self):
        result = plot("--compare", self.folders["text"], self.folders["npy"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("is a run of the plane", result.stderr)

    def test_a_run_of_the_interval_into_a_folder_of_the_plane_leaves_no_file_of_it(self):
        folder = os.path.join(self.scratch.name, "reused")
        shutil.copytree(self.folders["npy"], folder)
        shutil.rmtree(os.path.join(folder, "figures"), ignore_errors=True)
        fpmpc(folder, *SMALL, "--quiet")
        for name in ("grid.txt", "yCoords.txt", *(stem + ".npy" for stem, _, _ in PLANE_ARRAYS)):
            self.assertFalse(os.path.exists(os.path.join(folder, name)), name)
        result = plot(folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        for figure in FIGURES:
            assert_drawn(self, os.path.join(folder, "figures", figure), 1200, 800)


class FigureWarningTest(unittest.TestCase):
    """A red note in the title of every figure of a run whose density went
    negative or lost mass; none on the default run. Example 2's own run goes
    negative at its first step (its lowest value is about -0.005) and ends
    with 83% of its mass."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.default = os.path.join(cls.scratch.name, "default")
        cls.example2 = os.path.join(cls.scratch.name, "example2")
        fpmpc(cls.default, "--quiet")
        fpmpc(cls.example2, "--example", "2", "--quiet")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_every_figure_of_a_run_with_negative_density_says_so_in_red(self):
        for name, fig in drawn_figures(self.example2):
            with self.subTest(name):
                [note] = red_texts(fig)
                self.assertTrue(note.startswith("Warning: the density went negative"), note)
                self.assertIn("its mass fell by", note)
            plt.close(fig)

    def test_the_default_run_has_no_note(self):
        for name, fig in drawn_figures(self.default):
            with self.subTest(name):
                self.assertEqual(red_texts(fig), [])
            plt.close(fig)

    def test_the_note_is_drawn_and_printed(self):
        result = plot(self.example2)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Warning: the density went negative", result.stdout)
        image = matplotlib.image.imread(os.path.join(self.example2, "figures", "density.png"))
        title = image[:80, :, :3]
        red = (title[..., 0] > 0.6) & (title[..., 1] < 0.4) & (title[..., 2] < 0.4)
        self.assertGreater(np.count_nonzero(red), 100)


class PlotResultsErrorTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.run_folder = os.path.join(self.scratch.name, "run")
        fpmpc(self.run_folder, *SMALL)

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_folder_that_is_not_a_runs_gets_one_line_naming_what_is_wrong(self):
        def empty(folder):
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))

        def without_control(folder):
            os.remove(os.path.join(folder, "control.txt"))

        def short_trajectory_line(folder):
            path = os.path.join(folder, "trajectory.txt")
            with open(path) as f:
                lines = f.readlines()
            lines[1] = "\t".join(lines[1].split("\t")[:-1]) + "\n"
            with open(path, "w") as f:
                f.writelines(lines)

        # Each case: a name, how the folder is spoiled, words the message holds.
        cases = (
            ("no result files", empty, ["missing config.txt", "trajectory.txt", "control.txt"]),
            ("control.txt missing", without_control, ["missing control.txt"]),
            ("a short line", short_trajectory_line, ["trajectory.txt: line 2", "expected 51"]),
        )
        for name, spoil, words in cases:
            with self.subTest(name):
                folder = os.path.join(self.scratch.name, name.replace(" ", "_"))
                shutil.copytree(self.run_folder, folder)
                spoil(folder)
                result = plot(folder)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "figures")))

    def test_a_bad_command_line_exits_2(self):
        self.assertEqual(plot("--no-such-option").returncode, 2)


class StoppedRunTest(unittest.TestCase):
    """A run that its guard stops: no line of the stopped step in the result
    files, and in runstats.csv a last row with its optimizers' summaries and
    "nan" for its results, which numpy, RunFolder, the figures and a study
    tell from the finished steps."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.folder = os.path.join(cls.scratch.name, "run")
        cls.result = run([FPMPC, *DIVERGING, "--quiet", "--output-dir", cls.folder])
        match = re.search(r"closed-loop step (\d+) ", cls.result.stderr)
        cls.stopped_step = int(match.group(1)) if match else None
        match = re.search(r"the optimizer ended: (\w+) after", cls.result.stderr)
        cls.named_outcome = match.group(1) if match else "converged"

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.assertEqual(self.result.returncode, 1, self.result.stderr)
        self.assertEqual(len(self.result.stderr.splitlines()), 1, self.result.stderr)
        self.assertIsNotNone(self.stopped_step, self.result.stderr)
        # The figures need a finished step before the stopped one.
        self.assertGreater(self.stopped_step, 1, self.result.stderr)

    def test_numpy_reads_the_stopped_step_as_the_last_row_without_values(self):
        table = np.genfromtxt(
            os.path.join(self.folder, "runstats.csv"), delimiter=",", names=True, dtype=None,
            encoding=None,
        )
        self.assertEqual(list(table["step"]), list(range(1, self.stopped_step + 1)))
        for column in ("stateCost", "controlCost", "mass", "minDensity"):
            self.assertTrue(np.all(np.isfinite(table[column][:-1])), column)
            self.assertTrue(np.isnan(table[column][-1]), column)
        self.assertEqual(table["optOutcome"][-1], self.named_outcome)
        self.assertGreater(table["optIterations"][-1], 0)
        self.assertGreaterEqual(table["stepProcessorSeconds"][-1], 0.0)

    def test_the_reader_keeps_the_finished_steps_and_the_stopped_one_apart(self):
        finished = self.stopped_step - 1
        for name, count in (("trajectory.txt", finished + 1), ("control.txt", finished)):
            with open(os.path.join(self.folder, name)) as f:
                self.assertEqual(len(f.readlines()), count, name)
        folder = RunFolder(self.folder)
        self.assertEqual(folder.steps, finished)
        self.assertEqual(len(folder.density), finished + 1)
        self.assertEqual(len(folder.stats["step"]), finished)
        self.assertEqual(folder.stopped["step"], self.stopped_step)
        self.assertEqual(folder.stopped["optOutcome"], self.named_outcome)
        self.assertTrue(np.isnan(folder.stopped["mass"]))

    def test_the_figures_are_drawn(self):
        result = plot(self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        for figure in FIGURES:
            assert_drawn(self, os.path.join(self.folder, "figures", figure), 1200, 800)

    def test_the_solvers_figure_marks_how_every_call_ended(self):
        folder_run = RunFolder(self.folder)
        fig = plot_results.solvers_figure(folder_run)
        iterations = fig.axes[0]
        markers = [line for line in iterations.get_lines() if line.get_linestyle() == "None"]
        # Both optimizers, every finished step and the stopped one.
        self.assertEqual(sum(len(line.get_xdata()) for line in markers), 2 * self.stopped_step)
        self.assertIn(f"the run stopped at step {self.stopped_step}", red_texts(fig)[0])
        plt.close(fig)

    def test_a_study_counts_the_finished_steps(self):
        out = os.path.join(self.scratch.name, "study")
        result = study("-o", out, "alpha=10", "--", *DIVERGING)
        self.assertEqual(result.returncode, 1)
        [row] = read_csv(os.path.join(out, "study.csv"))
        self.assertEqual(row["exitStatus"], "1")
        self.assertEqual(row["steps"], str(self.stopped_step - 1))
        stats = read_csv(os.path.join(out, "runs", row["run"], "runstats.csv"))[:-1]
        self.assertEqual(int(row["optIterations"]), sum(int(s["optIterations"]) for s in stats))


class StudyTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.scratch.name, "study")

    def tearDown(self):
        self.scratch.cleanup()

    def assert_row_matches_run(self, row):
        folder = os.path.join(self.out, "runs", row["run"])
        with open(os.path.join(folder, "totalcosts.txt")) as f:
            totals = f.read().split("\n")[1].split("\t")
        self.assertEqual([row["stageCosts"], row["stateCosts"], row["controlCosts"]], totals[:3])
        self.assertEqual(row["exitStatus"], "0")
        self.assertEqual(row["steps"], "2")
        stats = read_csv(os.path.join(folder, "runstats.csv"))
        for column in ("optIterations", "preGradientEvaluations", "optCgIterations"):
            self.assertEqual(int(row[column]), sum(int(s[column]) for s in stats), column)
        self.assertEqual(row["optConverged"], str(sum(s["optOutcome"] == "converged" for s in stats)))

    def test_every_combination_runs_in_its_own_folder_and_gets_one_row(self):
        result = study("-o", self.out, "-j", "4", "lambda=1e-3,1e-4", "horizon=1,2", "--", *SMALL)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = read_csv(os.path.join(self.out, "study.csv"))
        combinations = [(r["lambda"], r["horizon"]) for r in rows]
        self.assertEqual(combinations, [("1e-3", "1"), ("1e-3", "2"), ("1e-4", "1"), ("1e-4", "2")])
        self.assertEqual(sorted(os.listdir(os.path.join(self.out, "runs"))), sorted(r["run"] for r in rows))
        for row in rows:
            with self.subTest(row["run"]):
                self.assert_row_matches_run(row)
                with open(os.path.join(self.out, "runs", row["run"], "config.txt")) as f:
                    config = f.read().split("\n")
                # lambda and horizon are values 10 and 14 of config.txt.
                self.assertEqual(float(config[10]), float(row["lambda"]))
                self.assertEqual(config[14], row["horizon"])
        assert_drawn(self, os.path.join(self.out, "study.png"), 1200, 900)

    def test_a_failed_run_is_a_row_with_its_status_and_the_study_exits_1(self):
        # uInitFromFile=1 passes the check of the set, and the run fails: its
        # output folder holds no control history.
        result = study("-o", self.out, "uInitFromFile=0,1", "--", *SMALL)
        self.assertEqual(result.returncode, 1)
        self.assertIn("uInitFromFile=1", result.stderr)
        rows = {r["uInitFromFile"]: r for r in read_csv(os.path.join(self.out, "study.csv"))}
        self.assert_row_matches_run(rows["0"])
        self.assertEqual(rows["1"]["exitStatus"], "1")
        self.assertEqual(rows["1"]["stageCosts"], "")

    def test_a_study_without_a_finished_run_draws_no_figure(self):
        result = study("-o", self.out, "lambda=1e-3,1e-4", "--", *SMALL, "--set", "uInitFromFile=1")
        self.assertEqual(result.returncode, 1)
        rows = read_csv(os.path.join(self.out, "study.csv"))
        self.assertEqual([r["exitStatus"] for r in rows], ["1", "1"])
        self.assertFalse(os.path.exists(os.path.join(self.out, "study.png")))

    def test_a_set_the_program_refuses_stops_the_study_before_anything_runs(self):
        # Each case: a name, the lists, the words of the one line.
        cases = (
            ("a misspelt name", ["lamda=1e-3,1e-4"], ["run lamda=1e-3", '"lamda"', '"lambda"']),
            ("a value out of range", ["horizon=1,0"], ["run horizon=0", "horizon must be"]),
            ("values that do not fit together",
             ["controlLb=-1,2", "controlUb=1"], ["run controlLb=2_controlUb=1", "controlUb"]),
        )
        for name, lists, words in cases:
            with self.subTest(name):
                result = study("-o", self.out, *lists, "--", *SMALL, cwd=self.scratch.name)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("study.sh: fpmpc refuses "), result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                self.assertEqual(os.listdir(self.scratch.name), [])

    def test_the_job_list_runs_elsewhere_and_is_collected(self):
        result = study("--jobs-only", "-o", self.out, "lambda=1e-3,1e-4", "--", *SMALL)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "runs")))
        with open(os.path.join(self.out, "jobs.txt")) as jobs:
            self.assertEqual(len(jobs.readlines()), 2)
            jobs.seek(0)
            ran = subprocess.run(["parallel"], stdin=jobs, capture_output=True, text=True)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        result = study("--collect", "-o", self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = read_csv(os.path.join(self.out, "study.csv"))
        self.assertEqual([r["lambda"] for r in rows], ["1e-3", "1e-4"])
        for row in rows:
            self.assert_row_matches_run(row)

    def test_a_bad_command_line_exits_2_and_creates_nothing(self):
        cases = (
            ("not a list", ["horizon"]),
            ("an empty value", ["horizon=1,,2"]),
            ("a name twice", ["horizon=1", "horizon=2"]),
            ("no list", []),
            ("an unknown option", ["--frobnicate", "horizon=1"]),
            ("the output folder set by hand", ["horizon=1", "--", "--output-dir", "x"]),
        )
        for name, arguments in cases:
            with self.subTest(name):
                result = study("-o", self.out, *arguments, cwd=self.scratch.name)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("study.sh: "))
                self.assertEqual(os.listdir(self.scratch.name), [])


if __name__ == "__main__":
    unittest.main()
