// The largest time step each integrator may take for a stated accuracy on
// example 1's grid family: the error is the largest deviation from the
// exact Ornstein-Uhlenbeck density after one sampling interval (T = 0.5)
// from the initial density, both uncontrolled and with the constant control
// u = 2. Steps are tried from 0.0008 * 2^6 down in factors of sqrt(2), to
// h^2 / 16 for explicit Euler and 1e-5 for implicit Euler, below which the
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
#include "ode/expleuler.h"
#include "ode/impleuler.h"
#include "support/benchsupport.h"

namespace {

constexpr double T = 0.5;

struct Run {
  explicit Run(int n)
      : n(n),
        modelOwned(ModelAssembly::model(fpmpcbench::exampleWith(
            1, {{"stateDim", std::int64_t{n}}, {"controlDim", std::int64_t{1}}}))),
        model(*modelOwned) {}

  std::unique_ptr<OdeSolver> integrator(bool implicit, double dt) {
    if (implicit) {
      return std::make_unique<ImplEuler>(&model, &lu, ImplEuler::Settings{dt});
    }
    return std::make_unique<ExplEuler>(&model, ExplEuler::Settings{dt});
  }

  // The error after [0, T] with control u; infinite when the sweep blew up.
  double error(bool implicit, double dt, double u) {
    std::vector<double> x(n);
    model.initialState(x.data());
    auto solver = integrator(implicit, dt);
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

  double worstError(bool implicit, double dt) {
    return std::max(error(implicit, dt, 0.0), error(implicit, dt, 2.0));
  }

  int n;
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  BandedLUSolver lu;
};

// Arguments: implicit (0 or 1), grid points, tolerance 10^-k.
void BM_LargestStepForAccuracy(benchmark::State& state) {
  const bool implicit = state.range(0) == 1;
  const int n = static_cast<int>(state.range(1));
  const double tolerance = std::pow(10.0, -static_cast<double>(state.range(2)));
  Run run(n);
  double found = 0.0;
  double foundError = 0.0;
  const double h = 10.0 / (n + 1);
  const double smallest = implicit ? 1e-5 : h * h / 16;
  int passedInARow = 0;
  for (int k = 12; passedInARow < 3; --k) {
    const double dt = 0.0008 * std::pow(2.0, 0.5 * k);
    if (dt < smallest) {
      break;
    }
    const double e = run.worstError(implicit, dt);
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
  auto solver = run.integrator(implicit, found);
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
    ->ArgNames({"implicit", "n", "tol_exp"})
    ->ArgsProduct({{0, 1}, {199, 399, 799, 1599}, {3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
