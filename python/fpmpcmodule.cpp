// The Python module fpmpc: parameter sets, closed-loop runs, horizon
// problems and particle simulations of the core library, with numpy arrays.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>

#include "closedlooprun.h"
#include "ensemblesimulation.h"
#include "parameterset.h"
#include "pythonhorizonproblem.h"
#include "runresult.h"

namespace py = pybind11;

namespace {

// The docstrings here are raw literals: line breaks and quotes reach Python's help() as typed, and
// the text ends at the first closing parenthesis followed directly by a double quote. Example code
// inside them must not contain that pair.
constexpr const char* moduleDoc = R"(Model predictive control of the Fokker-Planck equation.

    import fpmpc
    result = fpmpc.run(fpmpc.parameters(example=1))
    result.trajectory          # the density after every step, one row each

parameters() builds and checks a parameter set as the command line does,
run() runs its closed loop, HorizonProblem() gives one horizon problem's cost,
gradient and bounds for an optimiser of one's own (scipy.optimize.minimize),
simulate() drives the process's sample paths by a control history.)";

// The signature in the first line is written by hand and repeats the defaults given with py::arg
// where the function is registered, so a changed default has to be changed in both places. The
// sources apply in the order listed, and a later one replaces an earlier one: with example=2, a
// file that sets stateDim to 100 and the keyword stateDim=200, the set ends up with 200.
constexpr const char* parametersDoc =
    R"(parameters(example=1, config=None, process=None, **values) -> Parameters

The parameter set of a run, built as the command line builds it: the set of
example 1, 2 or 3; then the parameter file `config` (a path of a TOML file,
a process file of examples/ say, or of a run's config.txt, or a Parameters
object to start from); then `process`, a dict of the entries of the table
[process] of a TOML file (drift, controlDrift, diffusion, initialDensity,
desiredDensity, and the dict constants); then each of `values` in order,
NAME=VALUE as --set NAME=VALUE (a bool, an integer, a float, or text read as
the command line reads it), the cost's controlRef and stageCostAt among
them. Parameters whose names are Python keywords go through a dict:
parameters(**{"lambda": 1e-4}).

The set is checked whole as the command line checks it: every value against
its range, the values against each other, the memory of the run and the step
of explicit Euler. ValueError otherwise, its message the command line's
lines, one per problem (also the list `problems` of the exception), each
naming where the value came from: the keyword argument, the file's line,
or the entry of the process, process["drift"].

str(set) is the detailed report (config-detailed.txt); set.value_list() the
value list (config.txt); set["stateDim"] a value; set.to_dict() all values;
set.process the process as the dict process= takes.)";

// The result names listed here are the Python attribute names bound on RunResult below,
// state_costs for the field stateCosts for instance; rename them together. A caller who catches
// one of the exceptions can read the finished steps from its attribute result, which is why totals
// may be None there: it covers a whole run only.
constexpr const char* runDoc = R"(run(params=None, output_dir=None, progress=None) -> RunResult

The closed loop of the set (example 1 when None) from time 0, as the program
runs it, without the GIL. The result holds numpy arrays of what the result
files hold, at full precision: grid, time, trajectory, adjoint, desired,
control, state_costs, control_costs, stage_costs, totals and runstats (a
structured array with the columns of runstats.csv), and the summary lines.

output_dir: the folder (made when missing) for the files of the program's
run, the same bytes as its own files; None writes nothing. The folder is
locked for the run, as the program locks it.

progress: a callable that receives each finished step as a dict (step, steps,
time, state_cost, control_cost, outcome, iterations, density).

A run that fails (a step that diverges, a file that cannot be written) raises
fpmpc.RunError; Ctrl-C raises KeyboardInterrupt within an optimizer
iteration. Either exception, and one the progress callable raises, carries
the finished steps as `.result`, and the files hold the same steps.)";

// The letter n has two meanings in this text: the length of u, and the number of interior grid
// values of x0. With horizon 10 and controlDim 2, u has 20 entries, and interval 3, counted from
// 0, takes entries 6 and 7. The weights matter when mixing routes: with derivative weight 0.1 and
// g = 3 at an entry, gradient(u) holds 0.3 there, the scale on which the finite differences
// already are.
constexpr const char* horizonDoc = R"(HorizonProblem(params, t0=0.0, x0=None, route=None)

The optimal control problem of one horizon of the set, started at t0 from the
state x0 (None: the set's initial density; n interior values, or n + 2 with
the boundary values as in a run's trajectory), over control sequences u of
n = horizon * controlDim values, interval by interval.

cost(u) is J(u); gradient(u) is dJ/du, the Euclidean gradient that SciPy's
optimisers take; cost_and_gradient(u) gives both with one forward sweep (for
minimize(..., jac=True)); bounds the (lb, ub) pair of every entry. The route
of the gradient is the set's (exactGradient, computeGradientNumerically)
unless route is "adjoint", "exact" or "finite_differences"; "exact" is the
derivative of J as computed, the adjoint route that of the continuous
problem. The gradient g of the adjoint and exact routes represents the
derivative in the inner product of one interval, gradient(u) =
derivative_weights * g; the finite differences are dJ/du themselves.

    from scipy.optimize import minimize
    p = fpmpc.HorizonProblem(fpmpc.parameters(exactGradient=True))
    minimize(p.cost_and_gradient, p.initial_guess, jac=True,
             method="L-BFGS-B", bounds=p.bounds))";

// One row of control belongs to an interval and one row of the result to an instant, so the result
// is one row longer: three control rows with mpcStepsize 0.5 give rows at 0, 0.5, 1 and 1.5. The
// argument particles replaces the set's number for this call only; params itself is not changed.
constexpr const char* simulateDoc = R"(simulate(params, control, particles=None) -> SimulationResult

The sample paths of the set's process (Euler-Maruyama with the set's
particleDt, seed particleSeed, particleThreads threads), started from the
initial law at time 0 and driven over each interval of length mpcStepsize by
one row of `control` (shape (steps, controlDim), or (steps,) when controlDim
is 1: result.control of a run, say). particles: the number of paths (None:
the set's). At every instant t_k = k Ts: the histogram of the surviving
paths on the grid, the kernel estimate of their density (particleKernelWidth)
and their moments. The paths advance without the GIL.)";

}  // namespace

// The body runs when Python imports the module, and the name given here must equal the name of the
// built extension, or the import finds no init function. Each class is registered before the
// functions that return or take it, because pybind11 writes the signature into a docstring at
// registration and would show the raw C++ type name for a class it does not know yet.
PYBIND11_MODULE(fpmpc, m) {
  m.doc() = moduleDoc;
  // The macro must expand to a value that pybind11 can turn into a Python object, such as a string
  // literal.
  m.attr("__version__") = FPMPC_VERSION;
  // PyErr_NewExceptionWithDoc returns a new reference, so it is stolen rather than borrowed;
  // borrowing would leak one. The part of the name before the dot becomes the class's __module__.
  // RuntimeError as the base lets callers catch a failed run with a plain except RuntimeError.
  m.attr("RunError") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "fpmpc.RunError",
      "A run that failed: its message is the program's line; .result holds the finished steps.",
      PyExc_RuntimeError, nullptr));

  // No py::init is bound, so calling fpmpc.Parameters() from Python raises TypeError and a set
  // comes from parameters(), which runs the checks. No setter is bound either: to vary a set, pass
  // it as config= with the values to change.
  py::class_<ParameterSet>(m, "Parameters", "A checked parameter set; made by fpmpc.parameters().")
      .def("__str__", &ParameterSet::report)
      .def("__repr__",
           [](const ParameterSet& p) {
             // config() skips the dimension test of intervalConfig, so a set of dimension 2 can be
             // printed too.
             const FPMPCConfig& c = p.config();
             std::ostringstream os;
             // The parentheses around the choice are needed because << binds more tightly than the
             // conditional operator. A set with formulas has no example number worth showing;
             // otherwise the text reads like <fpmpc.Parameters example 1, stateDim 100, mpcSteps
             // 50>.
             os << "<fpmpc.Parameters "
                << (c.getProcess().statesProcess() ? std::string("process by formulas")
                                                   : "example " + std::to_string(c.getExampleNo()))
                << ", stateDim " << c.getStateDim() << ", mpcSteps " << c.getMpcSteps() << ">";
             return os.str();
           })
      .def("value_list", &ParameterSet::valueList, "The value list, the text of config.txt.")
      .def("__getitem__", &ParameterSet::value, py::arg("name"))
      .def("to_dict", &ParameterSet::values, "Every parameter by name, in the reports' order.")
      .def_property_readonly("process", &ParameterSet::process,
                             "The process stated by formulas as the dict process= takes; {} "
                             "for an example's own.");

  // The first three arguments are plain objects, so that build judges their types and words the
  // error itself, instead of pybind11 reporting a signature that does not match. Keywords other
  // than these three land in values, in the order in which the caller wrote them.
  m.def(
      "parameters",
      [](const py::object& example, const py::object& config, const py::object& process,
         const py::kwargs& values) {
        return ParameterSet::build(example, config, process, values);
      },
      parametersDoc, py::arg("example") = 1, py::arg("config") = py::none(),
      py::arg("process") = py::none());

  // No constructor is bound, so results come from a run. Where a field corresponds to a file of
  // the program, its docstring names that file. completed is computed by a method, hence
  // def_property_readonly instead of def_readonly.
  py::class_<RunResult>(m, "RunResult", "The results of fpmpc.run.")
      .def_readonly("grid", &RunResult::grid, "xCoords.txt: the n + 2 points, both ends included")
      .def_readonly("time", &RunResult::time, "the sampling instants 0, Ts, ..., steps Ts")
      .def_readonly("trajectory", &RunResult::trajectory,
                    "trajectory.txt: the density at 0 and after every step, rows of n + 2")
      .def_readonly("adjoint", &RunResult::adjoint,
                    "adjTrajectory.txt: the adjoint at the start of every step")
      .def_readonly("desired", &RunResult::desired,
                    "desiredTrajectory.txt: the desired density at the end of every step")
      .def_readonly("control", &RunResult::control,
                    "control.txt: the control applied in every step, rows of controlDim")
      .def_readonly("state_costs", &RunResult::stateCosts, "statecosts.txt")
      .def_readonly("control_costs", &RunResult::controlCosts, "controlcosts.txt")
      .def_readonly("stage_costs", &RunResult::stageCosts, "stagecosts.txt")
      .def_readonly("totals", &RunResult::totals,
                    "totalcosts.txt as a structured scalar (None when the run stopped early)")
      .def_readonly("runstats", &RunResult::runstats,
                    "runstats.csv as a structured array, its columns by name")
      .def_readonly("predicted", &RunResult::predicted,
                    "predictedTrajectory.txt on a stochastic plant, else None")
      .def_readonly("summary", &RunResult::summary, "the summary lines the program prints")
      .def_readonly("steps", &RunResult::steps, "the finished steps")
      .def_readonly("planned_steps", &RunResult::plannedSteps, "mpcSteps")
      .def_readonly("output_dir", &RunResult::outputDir, "the folder of the files, or None")
      .def_property_readonly("completed", &RunResult::completed, "every step finished")
      .def("__repr__", [](const RunResult& r) {
        // The first number is the finished steps, so a run that stopped early shows it, as in
        // <fpmpc.RunResult 12 of 50 steps>.
        return "<fpmpc.RunResult " + std::to_string(r.steps) + " of " +
               std::to_string(r.plannedSteps) + " steps>";
      });

  // params is taken as a plain object because None must be accepted as its default; a parameter of
  // type const ParameterSet& could not take it.
  m.def(
      "run",
      [](const py::object& params, const py::object& outputDir, const py::object& progress) {
        if (params.is_none()) {
          // The default set goes through the same build as parameters(example=1), with an empty
          // dict for the values. It is a temporary, which lives until the full expression ends and
          // so outlasts the run that reads it.
          return ClosedLoopRun::run(ParameterSet::build(py::int_(1), py::none(), py::none(), {}),
                                    outputDir, progress);
        }
        // The cast to a reference reaches the set inside the Python object without copying it; the
        // argument params keeps that object alive for the call. An object of another type makes
        // the cast throw before the run starts.
        return ClosedLoopRun::run(params.cast<const ParameterSet&>(), outputDir, progress);
      },
      runDoc, py::arg("params") = py::none(), py::arg("output_dir") = py::none(),
      py::arg("progress") = py::none());

  // Unlike the result classes, this one is constructed from Python. x0 and route are plain objects
  // so that None can select the set's own choice. The methods fit SciPy's calling forms: cost with
  // gradient as a separate jac, or cost_and_gradient with jac=True, which expects the pair of
  // value and gradient from one call and spares a second forward sweep.
  py::class_<PythonHorizonProblem>(m, "HorizonProblem", horizonDoc)
      .def(py::init<const ParameterSet&, double, const py::object&, const py::object&>(),
           py::arg("params"), py::arg("t0") = 0.0, py::arg("x0") = py::none(),
           py::arg("route") = py::none())
      .def_property_readonly("size", &PythonHorizonProblem::size, "n = horizon * controlDim")
      .def_property_readonly("t0", &PythonHorizonProblem::t0)
      .def_property_readonly("route", &PythonHorizonProblem::route, "the gradient's route")
      .def_property_readonly("x0", &PythonHorizonProblem::initialState,
                             "the initial state (n interior values)")
      .def_property_readonly("initial_guess", &PythonHorizonProblem::initialGuess,
                             "the first step's initial guess of a run of the set")
      .def_property_readonly("lower_bounds", &PythonHorizonProblem::lowerBounds)
      .def_property_readonly("upper_bounds", &PythonHorizonProblem::upperBounds)
      .def_property_readonly("bounds", &PythonHorizonProblem::bounds,
                             "(lb, ub) of every entry, for scipy.optimize.minimize")
      .def_property_readonly("inner_product_weights", &PythonHorizonProblem::innerProductWeights,
                             "W: <a, b> = sum W_e a_e b_e")
      .def_property_readonly("derivative_weights", &PythonHorizonProblem::derivativeWeights,
                             "V: dJ/du_e = V_e g_e for fpmpc's gradient g")
      .def("cost", &PythonHorizonProblem::cost, py::arg("u"), "J(u)")
      .def("gradient", &PythonHorizonProblem::gradient, py::arg("u"), "dJ/du (Euclidean)")
      .def("cost_and_gradient", &PythonHorizonProblem::costAndGradient, py::arg("u"),
           "(J(u), dJ/du)");

  // Read-only applies to the attributes, not to the numbers: the getters return the same numpy
  // array each time, so a caller who writes into result.mean changes what later reads of it see.
  // Take a copy before editing.
  py::class_<SimulationResult>(m, "SimulationResult", "The results of fpmpc.simulate.")
      .def_readonly("grid", &SimulationResult::grid, "the n + 2 points, both ends included")
      .def_readonly("time", &SimulationResult::time, "the instants 0, Ts, ..., steps Ts")
      .def_readonly("histogram", &SimulationResult::histogram,
                    "the histogram density of the surviving paths, rows of n + 2")
      .def_readonly("density", &SimulationResult::density, "its kernel estimate")
      .def_readonly("mean", &SimulationResult::mean, "the mean of the surviving paths")
      .def_readonly("variance", &SimulationResult::variance, "their unbiased variance")
      .def_readonly("mean_stderr", &SimulationResult::meanStandardError)
      .def_readonly("variance_stderr", &SimulationResult::varianceStandardError)
      .def_readonly("survivors", &SimulationResult::survivors, "surviving paths")
      .def_readonly("absorbed", &SimulationResult::absorbed, "the absorbed fraction")
      .def_readonly("paths", &SimulationResult::paths);

  // The function is bound directly, without a call guard that releases the GIL, because it handles
  // Python objects before and after its loop and releases the lock itself around the loop. params
  // has no default, and None does not stand for example 1 as it does in run: it cannot bind to the
  // reference and raises TypeError.
  m.def("simulate", &EnsembleSimulation::run, simulateDoc, py::arg("params"), py::arg("control"),
        py::arg("particles") = py::none());
}
