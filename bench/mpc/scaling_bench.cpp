// Example 1 on finer grids (99 to 6399 points, distributed control): the
// cost of one gradient evaluation of the first horizon problem and of the
// first closed-loop step (BFGS after at most 20 projected-gradient
// iterations, or L-BFGS-B alone), for explicit Euler at dt = h^2 (its
// stability limit lies between 1.06 h^2 and 1.47 h^2 on these grids, so its
// step count grows as n^2; up to 1599 points), implicit Euler with the
// banded LU at the default dt = 0.0008 (625 steps per interval on every
// grid) and Crank-Nicolson with the banded LU and the exact gradient at
// dt = 0.025 (20 steps per interval), the step that keeps its error against
// the exact Ornstein-Uhlenbeck density below 1e-3 (bench_ode's accuracy
// table); and the ten closed-loop steps of example 1 with L-BFGS-B.
//
// Memory: "setup_MiB" is what building the components allocated (the
// trajectories dominate: one state per time step of the horizon), and
// "alloc_per_eval" what an evaluation allocates (nothing: the work arrays
// are sized once). L-BFGS-B keeps 2 x 20 vectors of the control's size
// instead of BFGS's matrix.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "common/progresssink.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "les/bandedlusolver.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "mpc/mpc.h"
#include "ode/cranknicolson.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/projectedgradient.h"
#include "support/benchsupport.h"

// Every allocation of the benchmark program is counted. (Not inlined, so
// that the compiler does not pair the standard operator new it knows with
// the free below.)
namespace {
std::atomic<long long> allocatedBytes{0};
}

__attribute__((noinline)) void* operator new(std::size_t size) {
  allocatedBytes += static_cast<long long>(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using fpmpcbench::Quiet;

// The integrator argument of the benchmarks.
enum Integrator { Explicit = 0, Implicit = 1, CrankNicolsonRule = 2 };

// Example 1's parameter set on n interior points with the chosen integrator
// and optimizer.
FPMPCConfig scalingConfig(int n, int integrator, bool lbfgsb) {
  const double h = 10.0 / (n + 1);
  const std::int64_t optMethod = lbfgsb ? 3 : 2;
  switch (integrator) {
    case Implicit:
      return fpmpcbench::exampleWith(1, {{"stateDim", std::int64_t{n}},
                                         {"odeMethod", std::int64_t{2}},
                                         {"lesOdeSolver", std::int64_t{3}},
                                         {"optMethod", optMethod}});
    case CrankNicolsonRule:
      return fpmpcbench::exampleWith(1, {{"stateDim", std::int64_t{n}},
                                         {"odeMethod", std::int64_t{3}},
                                         {"dt", 0.025},
                                         {"optMethod", optMethod}});
    default:
      return fpmpcbench::exampleWith(
          1, {{"stateDim", std::int64_t{n}}, {"dt", h * h}, {"optMethod", optMethod}});
  }
}

// The components of a run, built as the program builds them: BFGS after at
// most 20 projected-gradient iterations (the default), or L-BFGS-B alone.
struct Assembly {
  Assembly(int n, int which, bool lbfgsb)
      : config(scalingConfig(n, which, lbfgsb)),
        modelOwned(ModelAssembly::model(config)),
        model(*modelOwned),
        cg(ComponentSettings::iterativeSolver(config)),
        x0(static_cast<std::size_t>(n)) {
    const long long before = allocatedBytes;
    if (which == Implicit) {
      integrator = std::make_unique<ImplEuler>(&model, &lu, ComponentSettings::implEuler(config));
    } else if (which == CrankNicolsonRule) {
      integrator =
          std::make_unique<CrankNicolson>(&model, &lu, ComponentSettings::crankNicolson(config));
    } else {
      integrator = std::make_unique<ExplEuler>(&model, ComponentSettings::explEuler(config));
    }
    problem = std::make_unique<HorizonProblem>(model, *integrator,
                                               ComponentSettings::horizonProblem(config));
    if (lbfgsb) {
      optimizer = std::make_unique<LBFGSB>(*problem, ComponentSettings::lbfgsb(config));
    } else {
      optimizer = std::make_unique<BFGS>(*problem, cg, ComponentSettings::bfgs(config));
      preOptimizer =
          std::make_unique<ProjectedGradient>(*problem, ComponentSettings::preOptimizer(config));
    }
    setupBytes = allocatedBytes - before;
    model.initialState(x0.data());
  }

  FPMPCConfig config;
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  BandedLUSolver lu;
  CGMethod cg;
  std::unique_ptr<OdeSolver> integrator;
  std::unique_ptr<HorizonProblem> problem;
  std::unique_ptr<Optimizer> optimizer;
  std::unique_ptr<Optimizer> preOptimizer;
  std::vector<double> x0;
  long long setupBytes = 0;
};

void report(benchmark::State& state, const Assembly& a) {
  state.counters["n"] = a.config.getStateDim();
  state.counters["steps"] = a.integrator->stepCount(a.config.getMpcStepsize());
  state.counters["setup_MiB"] = static_cast<double>(a.setupBytes) / (1 << 20);
}

// Arguments: integrator (0 explicit Euler, 1 implicit Euler, 2
// Crank-Nicolson), grid points.
void BM_ScalingGradient(benchmark::State& state) {
  Assembly a(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), false);
  const int m = a.config.getControlDim();
  std::vector<double> u(m, 0.0), grad(m);
  a.problem->start(0.0, a.x0.data());
  a.problem->gradient(u.data(), grad.data());
  const long long before = allocatedBytes;
  // Two controls in turn, so that no evaluation finds the last gradient kept.
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    u[0] = flip ? 1e-9 : 0.0;
    a.problem->gradient(u.data(), grad.data());
    benchmark::DoNotOptimize(grad.data());
  }
  state.counters["alloc_per_eval"] =
      static_cast<double>(allocatedBytes - before) / static_cast<double>(state.iterations());
  report(state, a);
}

// The first `steps` closed-loop steps on the grid. Arguments: integrator (as
// above), grid points, L-BFGS-B (0 or 1).
void closedLoop(benchmark::State& state, int steps) {
  Assembly a(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)),
             state.range(2) == 1);
  const int n = a.config.getStateDim();
  const int m = a.config.getControlDim();
  MPC::Settings loop = ComponentSettings::mpc(a.config);
  loop.mpcSteps = steps;
  MPC mpc(a.optimizer.get(), a.preOptimizer.get(), loop, ProgressSink::none());
  Quiet quiet;
  std::vector<double> x(n), u(m);
  const long evaluationsBefore = a.problem->gradientEvaluations();
  for (auto _ : state) {
    x = a.x0;
    std::fill(u.begin(), u.end(), 0.0);
    mpc.calc(0.0, x.data(), u.data());
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["gradient_evaluations"] =
      static_cast<double>(a.problem->gradientEvaluations() - evaluationsBefore) /
      static_cast<double>(state.iterations());
  report(state, a);
}

void BM_ScalingFirstStep(benchmark::State& state) { closedLoop(state, 1); }
void BM_ScalingTenSteps(benchmark::State& state) { closedLoop(state, 10); }

// Explicit Euler up to 1599 points (its trajectory at dt = h^2 takes 166 MiB
// there and grows as n^3), the implicit integrators up to 6399.
void scalingGrids(benchmark::internal::Benchmark* b, bool withOptimizer) {
  for (const int integrator : {Explicit, Implicit, CrankNicolsonRule}) {
    for (const int n : {99, 199, 399, 799, 1599, 3199, 6399}) {
      if (integrator == Explicit && n > 1599) {
        continue;
      }
      for (const int lbfgsb : {0, 1}) {
        if (withOptimizer) {
          b->Args({integrator, n, lbfgsb});
        } else if (lbfgsb == 0) {
          b->Args({integrator, n});
        }
      }
    }
  }
}

BENCHMARK(BM_ScalingGradient)
    ->ArgNames({"integrator", "n"})
    ->Apply([](benchmark::internal::Benchmark* b) { scalingGrids(b, false); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingFirstStep)
    ->ArgNames({"integrator", "n", "lbfgsb"})
    ->Apply([](benchmark::internal::Benchmark* b) { scalingGrids(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Example 1's whole run with L-BFGS-B: implicit Euler on 1 599 points,
// Crank-Nicolson on 1 599 to 6 399, and beside them on 399 points with each
// optimizer.
BENCHMARK(BM_ScalingTenSteps)
    ->ArgNames({"integrator", "n", "lbfgsb"})
    ->Args({Implicit, 1599, 1})
    ->Args({CrankNicolsonRule, 1599, 1})
    ->Args({CrankNicolsonRule, 3199, 1})
    ->Args({CrankNicolsonRule, 6399, 1})
    ->Args({Explicit, 399, 0})
    ->Args({Explicit, 399, 1})
    ->Args({Implicit, 399, 1})
    ->Args({CrankNicolsonRule, 399, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
