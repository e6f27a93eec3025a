#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "app/program.h"

class ControlSpace;
class ParameterSet;

// fpmpc.HorizonProblem: the optimal control problem of one horizon of a
// parameter set, started at t0 from x0, as functions of a numpy control
// sequence (n = horizon * controlDim values, interval by interval).
//
// The problem's own gradient g represents the derivative in the inner
// product of one interval, dJ(u)[d] = sum_e V_e g_e d_e (ControlSpace); an
// optimizer that works in the Euclidean inner product, as SciPy's do, needs
// dJ/du_e = V_e g_e, which gradient() returns (the finite differences give
// dJ/du_e themselves). The route is the set's
// (exactGradient, computeGradientNumerically) unless `route` names one:
// "adjoint", "exact" or "finite_differences".
class PythonHorizonProblem {
 public:
  // x0: None for the set's initial density, or a state of n interior
  // values or of n + 2 with its boundary values (a row of a run's
  // trajectory).
  PythonHorizonProblem(const ParameterSet& parameters, double t0, const pybind11::object& x0,
                       const pybind11::object& route);

  int size() const;
  double t0() const { return start; }
  std::string route() const { return routeName; }
  pybind11::array_t<double> initialState() const;
  pybind11::array_t<double> initialGuess() const;
  pybind11::array_t<double> lowerBounds() const;
  pybind11::array_t<double> upperBounds() const;
  // (lb, ub) of every entry, as scipy.optimize.minimize takes them.
  pybind11::list bounds() const;
  // The weights W of the inner product and V of the derivative, entry by
  // entry.
  pybind11::array_t<double> innerProductWeights() const;
  pybind11::array_t<double> derivativeWeights() const;

  double cost(const pybind11::array_t<double>& u);
  // dJ/du, the Euclidean gradient.
  pybind11::array_t<double> gradient(const pybind11::array_t<double>& u);
  std::pair<double, pybind11::array_t<double>> costAndGradient(const pybind11::array_t<double>& u);

 private:
  // u as a vector of n values, or ValueError.
  std::vector<double> controlOf(const pybind11::array_t<double>& u) const;
  pybind11::array_t<double> perEntry(double (*bound)(const ControlSpace&, int)) const;

  Program::Horizon parts;
  double start;
  std::string routeName;
  std::vector<double> state;
  std::vector<double> weightsV;
  std::vector<double> work;
};
