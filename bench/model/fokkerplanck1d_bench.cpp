// Per-step cost of the model operations an explicit Euler sweep calls, on the
// default grid of example 1 (399 points, distributed control).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "model/fokkerplanck1d.h"
#include "support/benchsupport.h"

namespace {

struct Example1 {
  FPMPCConfig config = ParameterTable::exampleSet(1);
  std::unique_ptr<FokkerPlanck1D> modelOwned = ModelAssembly::model(config);
  FokkerPlanck1D& model = *modelOwned;
  int n = model.getStateDimension();
  std::vector<double> x, p, u, out;

  Example1()
      : x(static_cast<std::size_t>(n)),
        p(static_cast<std::size_t>(n)),
        u(static_cast<std::size_t>(model.getControlDimension())),
        out(static_cast<std::size_t>(n)) {
    model.initialState(x.data());
    for (int i = 0; i < n; ++i) {
      p[i] = std::sin(0.05 * i);
    }
    for (std::size_t j = 0; j < u.size(); ++j) {
      u[j] = 2.0 * std::cos(0.1 * static_cast<double>(j));
    }
    model.scheme().refresh(0.0, u.data());
  }
};

// A later step of an interval: the cached coefficients are reused.
void BM_ApplyStateOperator(benchmark::State& state) {
  Example1 e;
  for (auto _ : state) {
    e.model.applyStateOperator(0.0, e.x.data(), e.out.data(), e.u.data(), false);
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ApplyStateOperator);

// The first step of an interval: coefficients refreshed from the control.
void BM_ApplyStateOperatorFirstStep(benchmark::State& state) {
  Example1 e;
  for (auto _ : state) {
    e.model.applyStateOperator(0.0, e.x.data(), e.out.data(), e.u.data(), true);
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ApplyStateOperatorFirstStep);

void BM_ApplyAdjointOperator(benchmark::State& state) {
  Example1 e;
  for (auto _ : state) {
    e.model.applyAdjointOperator(0.0, e.p.data(), e.out.data(), e.u.data(), e.x.data(), false);
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ApplyAdjointOperator);

void BM_GradientDensity(benchmark::State& state) {
  Example1 e;
  for (auto _ : state) {
    e.model.gradientDensity(0.0, e.x.data(), e.p.data(), e.u.data(), e.out.data());
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GradientDensity);

// Terminal adjoint and stage cost: one target evaluation each.
void BM_StateCosts(benchmark::State& state) {
  Example1 e;
  std::vector<double> traj(static_cast<std::size_t>(2 * e.n));
  e.model.initialState(traj.data() + e.n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.model.stateCosts(0.0, 0.5, traj.data()));
  }
}
BENCHMARK(BM_StateCosts);

}  // namespace
