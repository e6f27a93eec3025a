// The largest time step each integrator may take for a stated accuracy on
// example 1's grid family: the error is the largest deviation from the
// exact Ornstein-Uhlenbeck density after one sampling interval (T = 0.5)
// from the initial density, both uncontrolled and with the constant control
// u = 2. Steps are tried from 0.0008 * 2^6 down in factors of sqrt(2), to
// h^2 / 16 for explicit Euler and 1e-5 for implicit Euler and Crank-Nicolson
// (banded LU for both), below which the
// error is that of the grid; the one reported is the largest that meets the
// tolerance together with the next two smaller ones (so that a lucky
// cancellation of the time and space errors does not count). The time is that of one interval's
// sweep at the step found; "steps" the steps per interval.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/modelassembly.h"
#include "les/bandedlusolver.h"
#include "model/fokkerplanck1d.h"
#include "model/ornsteinuhlenbeckdensity.h"
#include "ode/cranknicolson.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"
#include "support/benchsupport.h"

namespace {

constexpr double T = 0.5;

enum Integrator { Explicit = 0, Implicit = 1, CrankNicolsonRule = 2 };

struct Run {
  explicit Run(int n)
      : n(n),
        modelOwned(ModelAssembly::model(fpmpcbench::exampleWith(
            1, {{"stateDim", std::int64_t{n}}, {"controlDim", std::int64_t{1}}}))),
        model(*modelOwned) {}

  std::unique_ptr<OdeSolver> integrator(int which, double dt) {
    switch (which) {
      case Implicit:
        return std::make_unique<ImplEuler>(&model, &lu, ImplEuler::Settings{dt});
      case CrankNicolsonRule:
        return std::make_unique<CrankNicolson>(&model, &lu, CrankNicolson::Settings{dt});
      default:
        return std::make_unique<ExplEuler>(&model, ExplEuler::Settings{dt});
    }
  }

  // The error after [0, T] with control u; infinite when the sweep blew up.
  double error(int which, double dt, double u) {
    std::vector<double> x(n);
    model.initialState(x.data());
    auto solver = integrator(which, dt);
    const double control[1] = {u};
    solver->calc(0.0, T, x.data(), control, nullptr);
    const OrnsteinUhlenbeckDensity exact(1.0, 0.8, u);
    const double t = solver->stepCount(T) * dt;
    double e = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = std::abs(x[i] - exact(model.grid().point(i), t));
      if (!(d <= e)) {
        e = std::isfinite(d) ? d : INFINITY;
      }
    }
    return e;
  }

  double worstError(int which, double dt) {
    return std::max(error(which, dt, 0.0), error(which, dt, 2.0));
  }

  int n;
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  BandedLUSolver lu;
};

// Arguments: integrator (0 explicit Euler, 1 implicit Euler, 2
// Crank-Nicolson), grid points, tolerance 10^-k.
void BM_LargestStepForAccuracy(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const double tolerance = std::pow(10.0, -static_cast<double>(state.range(2)));
  Run run(n);
  double found = 0.0;
  double foundError = 0.0;
  const double h = 10.0 / (n + 1);
  const double smallest = which == Explicit ? h * h / 16 : 1e-5;
  int passedInARow = 0;
  for (int k = 12; passedInARow < 3; --k) {
    const double dt = 0.0008 * std::pow(2.0, 0.5 * k);
    if (dt < smallest) {
      break;
    }
    const double e = run.worstError(which, dt);
    if (e <= tolerance) {
      if (passedInARow == 0) {
        found = dt;
        foundError = e;
      }
      ++passedInARow;
    } else {
      passedInARow = 0;
    }
  }
  if (passedInARow < 3) {
    state.SkipWithError("no step of the sequence reaches the tolerance on this grid");
    return;
  }
  auto solver = run.integrator(which, found);
  std::vector<double> x(n);
  const double control[1] = {2.0};
  for (auto _ : state) {
    run.model.initialState(x.data());
    solver->calc(0.0, T, x.data(), control, nullptr);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["dt"] = found;
  state.counters["steps"] = solver->stepCount(T);
  state.counters["error"] = foundError;
}
BENCHMARK(BM_LargestStepForAccuracy)
    ->ArgNames({"integrator", "n", "tol_exp"})
    ->ArgsProduct({{Explicit, Implicit, CrankNicolsonRule}, {199, 399, 799, 1599, 3199}, {3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
