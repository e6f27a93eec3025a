/*
 * Poses the control problem of one horizon to Python as a cost and a gradient over a flat numpy
 * array. The constructor settles the route, builds the problem, starts it from the chosen state
 * and stores the derivative weights, so that later calls need only a control sequence. Sequences
 * from Python pass through controlOf, which checks their length and copies them. The cost and
 * gradient calls run on the one problem held in parts, and the gradient goes through the shared
 * buffer work.
 */
#include "pythonhorizonproblem.h"

#include <algorithm>

#include "common/progresssink.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "model/fokkerplanck1d.h"
#include "optim/horizonproblem.h"
#include "ownedarray.h"
#include "parameterset.h"

namespace py = pybind11;

namespace {

// The set with the route of `route` (None: the set's own), and its name.
std::pair<FPMPCConfig, std::string> withRoute(const FPMPCConfig& config, const py::object& route) {
  // The assignments below go into this copy, so the caller's set keeps its own route.
  FPMPCConfig set = config;
  if (route.is_none()) {
    // The numerical flag is asked first: a set with both flags on runs, and is named, as
    // finite_differences.
    const char* name = set.getComputeGradientNumerically() ? "finite_differences"
                       : set.getExactGradient()            ? "exact"
                                                           : "adjoint";
    return {set, name};
  }
  // str() accepts any object, so the route is judged by its text: the number 1 is refused as "1".
  const std::string name = py::str(route);
  if (name != "adjoint" && name != "exact" && name != "finite_differences") {
    throw py::value_error("route: \"adjoint\", \"exact\" or \"finite_differences\", not \"" + name +
                          "\"");
  }
  // Both flags are written, whatever the set had: "adjoint" clears the two, "exact" sets the first
  // and clears the second. The pointers are used without a test, so both names must remain rows of
  // ParameterTable.
  ParameterTable::find("exactGradient")->assign(set, name == "exact");
  ParameterTable::find("computeGradientNumerically")->assign(set, name == "finite_differences");
  return {set, name};
}

}  // namespace

PythonHorizonProblem::PythonHorizonProblem(const ParameterSet& parameters, double t0,
                                           const py::object& x0, const py::object& route)
    : start(t0) {
  auto [config, name] = withRoute(parameters.intervalConfig("fpmpc.HorizonProblem"), route);
  routeName = name;
  parts = Program::horizonProblem(config, ProgressSink::none());
  const int n = config.getStateDim();
  state = parts.state;
  if (!x0.is_none()) {
    // ensure() gives an empty handle instead of throwing when x0 cannot be converted, hence the
    // test of `given`. The flags make the data contiguous doubles, which the plain pointer below
    // relies on.
    const auto given = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(x0);
    if (!given || given.ndim() != 1 || (given.size() != n && given.size() != n + 2)) {
      throw py::value_error("x0: a state of " + std::to_string(n) + " interior values or " +
                            std::to_string(n + 2) + " with the boundary values");
    }
    // Of n + 2 values the first and last are dropped: with n = 99, a row of 101 values gives its
    // entries 1 to 99.
    const double* values = given.data() + (given.size() == n + 2 ? 1 : 0);
    std::copy_n(values, n, state.begin());
  }
  parts.problem->start(start, state.data());
  // size() asks the problem, so the buffers can be sized only once parts is filled.
  weightsV.resize(static_cast<std::size_t>(size()));
  parts.problem->space().derivativeWeights(weightsV);
  work.resize(weightsV.size());
}

int PythonHorizonProblem::size() const { return parts.problem->size(); }

py::array_t<double> PythonHorizonProblem::initialState() const {
  // A copy is handed over, so writing into the array in Python leaves the stored state alone.
  return ownedArray(std::vector<double>(state), {static_cast<py::ssize_t>(state.size())});
}

py::array_t<double> PythonHorizonProblem::initialGuess() const {
  return ownedArray(std::vector<double>(parts.control), {size()});
}

// The sequence runs interval by interval, so entry e belongs to component e % controlDim: with
// controlDim = 2, entry 5 is component 1 of interval 2. `bound` is a plain function pointer, so
// the lambdas passed to it cannot capture anything.
py::array_t<double> PythonHorizonProblem::perEntry(double (*bound)(const ControlSpace&,
                                                                   int)) const {
  const ControlSpace& space = parts.problem->space();
  std::vector<double> values(static_cast<std::size_t>(size()));
  for (int e = 0; e < size(); ++e) {
    values[static_cast<std::size_t>(e)] = bound(space, e % space.controlDim());
  }
  return ownedArray(std::move(values), {size()});
}

py::array_t<double> PythonHorizonProblem::lowerBounds() const {
  return perEntry([](const ControlSpace& s, int j) { return s.lowerBound(j); });
}

py::array_t<double> PythonHorizonProblem::upperBounds() const {
  return perEntry([](const ControlSpace& s, int j) { return s.upperBound(j); });
}

py::list PythonHorizonProblem::bounds() const {
  const ControlSpace& space = parts.problem->space();
  py::list pairs;
  for (int e = 0; e < size(); ++e) {
    const int j = e % space.controlDim();
    pairs.append(py::make_tuple(space.lowerBound(j), space.upperBound(j)));
  }
  return pairs;
}

py::array_t<double> PythonHorizonProblem::innerProductWeights() const {
  std::vector<double> w(static_cast<std::size_t>(size()));
  parts.problem->space().innerProductWeights(w);
  return ownedArray(std::move(w), {size()});
}

py::array_t<double> PythonHorizonProblem::derivativeWeights() const {
  return ownedArray(std::vector<double>(weightsV), {size()});
}

std::vector<double> PythonHorizonProblem::controlOf(const py::array_t<double>& u) const {
  const auto given = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(u);
  // Only the total number of values counts, not the shape: an array of horizon rows by controlDim
  // columns passes too and is read row by row.
  if (!given || given.size() != size()) {
    throw py::value_error("u: a control sequence of " + std::to_string(size()) +
                          " values (horizon * controlDim), not " +
                          (given ? std::to_string(given.size()) : std::string("that")));
  }
  return std::vector<double>(given.data(), given.data() + given.size());
}

double PythonHorizonProblem::cost(const py::array_t<double>& u) {
  std::vector<double> v = controlOf(u);
  return parts.problem->trialCost(v.data());
}

py::array_t<double> PythonHorizonProblem::gradient(const py::array_t<double>& u) {
  // Costs as much as costAndGradient, whose cost is dropped here.
  return costAndGradient(u).second;
}

std::pair<double, py::array_t<double>> PythonHorizonProblem::costAndGradient(
    const py::array_t<double>& u) {
  std::vector<double> v = controlOf(u);
  // The gradient may change v while it runs, which is why v is a copy of the caller's array and is
  // not used again for the cost.
  parts.problem->gradient(v.data(), work.data());
  // The trajectories are those of u now (finite differences restore u by
  // adding the increment back; the cost is taken at u as given).
  const std::vector<double> given = controlOf(u);
  const double J = parts.problem->cost(given.data());
  // The finite differences are the partial derivatives dJ/du_e already;
  // the adjoint and exact routes represent the derivative with the weights
  // V.
  std::vector<double> euclidean(work);
  // The product goes into the copy, so work keeps the gradient as the problem gave it. With V_e =
  // 0.1 and g_e = 3 the entry becomes 0.3; a finite difference of 0.3 stays 0.3.
  if (routeName != "finite_differences") {
    for (std::size_t e = 0; e < work.size(); ++e) {
      euclidean[e] = weightsV[e] * work[e];
    }
  }
  return {J, ownedArray(std::move(euclidean), {size()})};
}
