// The particle ensemble of example 1 (399 grid points, distributed control,
// dt = 0.0008, 625 steps per interval of 0.5): the cost of one particle step
// and its scaling over threads, a million paths over the ten intervals of
// the default run, and the density estimate of a million paths. Beside it
// the plane's: the Ornstein-Uhlenbeck benchmark on its grid of 223 x 171
// points with a control per point (bilinear interpolation) at the same step,
// for the ratio of a step in the plane to one on the interval.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "model/fokkerplanck1d.h"
#include "model/planegrid.h"
#include "model/planeornsteinuhlenbeck.h"
#include "sde/densityestimator.h"
#include "sde/particleensemble.h"
#include "sde/planedensityestimator.h"
#include "sde/planeparticleensemble.h"

namespace {

struct Example1 {
  FPMPCConfig config = ParameterTable::exampleSet(1);
  std::unique_ptr<FokkerPlanck1D> modelOwned = ModelAssembly::model(config);
  FokkerPlanck1D& model = *modelOwned;
  ControlledSde sde{model.process(), model.grid(), model.getControlDimension()};
  int n = model.getStateDimension();

  // The control of interval k: the shift of the equilibrium to the mean
  // 2 sin(pi t / 5) of the desired density at its end, with a ripple along
  // the grid so that the interpolation reads different values.
  std::vector<double> control(int k) const {
    const double target = 2.0 * std::sin(std::numbers::pi * 0.5 * (k + 1) / 5.0);
    std::vector<double> u(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      u[i] = target + 0.1 * std::sin(0.05 * i);
    }
    return u;
  }
};

void reportParticleSteps(benchmark::State& state, double steps) {
  state.counters["particleStep"] = benchmark::Counter(
      steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One interval of 131 072 paths on state.range(0) threads.
void BM_AdvanceInterval(benchmark::State& state) {
  Example1 e;
  const long long paths = 1 << 17;
  ParticleEnsemble ensemble(e.sde, {.paths = paths,
                                    .seed = 1,
                                    .dt = e.config.getDt(),
                                    .threads = static_cast<int>(state.range(0))});
  ensemble.reset();
  const std::vector<double> u = e.control(0);
  for (auto _ : state) {
    ensemble.advance(0.0, u, e.config.getMpcStepsize());
  }
  reportParticleSteps(state,
                      static_cast<double>(paths) * static_cast<double>(ensemble.stepCount(0.5)));
}
BENCHMARK(BM_AdvanceInterval)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The plane's benchmark process on the grid of examples/plane-ou.toml, with
// the reference control Theta (1.5, 1) and a ripple at every point.
struct PlaneBenchmark {
  PlaneOrnsteinUhlenbeck process{PlaneOrnsteinUhlenbeck::Settings{}};
  PlaneGrid grid{PlaneGrid::Settings{{.xLeft = -2.6, .lengthX = 5.6, .points = 223},
                                     {.xLeft = -2.1, .lengthX = 4.3, .points = 171}}};
  PlaneSde sde{process, grid, 2 * grid.size()};

  std::vector<double> control() const {
    const int n = grid.size();
    std::vector<double> u(2 * static_cast<std::size_t>(n));
    for (int e = 0; e < n; ++e) {
      u[e] = 2.0 + 0.1 * std::sin(0.05 * e);
      u[n + e] = 0.25 + 0.1 * std::cos(0.03 * e);
    }
    return u;
  }
};

// One interval of 0.5 (625 steps of 0.0008) of 131 072 paths in the plane
// on state.range(0) threads.
void BM_AdvanceIntervalPlane(benchmark::State& state) {
  PlaneBenchmark e;
  const long long paths = 1 << 17;
  PlaneParticleEnsemble ensemble(
      e.sde,
      {.paths = paths, .seed = 1, .dt = 0.0008, .threads = static_cast<int>(state.range(0))});
  ensemble.reset();
  const std::vector<double> u = e.control();
  for (auto _ : state) {
    ensemble.advance(0.0, u, 0.5);
  }
  reportParticleSteps(state,
                      static_cast<double>(paths) * static_cast<double>(ensemble.stepCount(0.5)));
}
BENCHMARK(BM_AdvanceIntervalPlane)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A million paths from the initial density over the ten intervals, on one
// thread per core.
void BM_MillionPathsTenIntervals(benchmark::State& state) {
  Example1 e;
  const long long paths = 1000000;
  ParticleEnsemble ensemble(e.sde,
                            {.paths = paths, .seed = 1, .dt = e.config.getDt(), .threads = 0});
  std::vector<std::vector<double>> controls;
  for (int k = 0; k < 10; ++k) {
    controls.push_back(e.control(k));
  }
  for (auto _ : state) {
    ensemble.reset();
    for (const std::vector<double>& u : controls) {
      ensemble.advance(0.0, u, e.config.getMpcStepsize());
    }
  }
  state.counters["threads"] = ensemble.getThreads();
  reportParticleSteps(
      state, static_cast<double>(paths) * 10.0 * static_cast<double>(ensemble.stepCount(0.5)));
}
BENCHMARK(BM_MillionPathsTenIntervals)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Histogram, kernel of two grid spacings and renormalisation of a million
// paths after one interval; the moments of the paths.
void BM_EstimateMillionPaths(benchmark::State& state) {
  Example1 e;
  ParticleEnsemble ensemble(e.sde,
                            {.paths = 1000000, .seed = 1, .dt = e.config.getDt(), .threads = 0});
  ensemble.reset();
  ensemble.advance(0.0, e.control(0), e.config.getMpcStepsize());
  DensityEstimator estimator(e.model.grid(), {2.0 * e.model.grid().spacing()});
  std::vector<double> rho(static_cast<std::size_t>(e.n));
  for (auto _ : state) {
    estimator.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), rho);
    benchmark::DoNotOptimize(rho.data());
    benchmark::DoNotOptimize(ensemble.moments());
  }
}
BENCHMARK(BM_EstimateMillionPaths)->Unit(benchmark::kMillisecond);

// The plane's histogram, product kernel of two grid spacings and
// renormalisation of a million paths after one interval; their moments.
void BM_EstimateMillionPathsPlane(benchmark::State& state) {
  PlaneBenchmark e;
  PlaneParticleEnsemble ensemble(e.sde, {.paths = 1000000, .seed = 1, .dt = 0.0008, .threads = 0});
  ensemble.reset();
  ensemble.advance(0.0, e.control(), 0.1);
  PlaneDensityEstimator estimator(e.grid, {2.0 * e.grid.x().spacing()});
  std::vector<double> rho(static_cast<std::size_t>(e.grid.size()));
  for (auto _ : state) {
    estimator.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), rho);
    benchmark::DoNotOptimize(rho.data());
    benchmark::DoNotOptimize(ensemble.moments());
  }
}
BENCHMARK(BM_EstimateMillionPathsPlane)->Unit(benchmark::kMillisecond);

}  // namespace
