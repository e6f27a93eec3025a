// The two discretisations side by side on the default grid of example 1
// (399 points, distributed control): the operations of one time step that
// the integrators call, with the scheme (1 upwind-biased, 2 Chang-Cooper)
// and the vector path (0 baseline, 1 AVX2) as arguments; and one interval of
// implicit Euler with the banded LU (625 steps, the factorisation once),
// forward and with the exact discrete adjoint, by scheme.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/modelassembly.h"
#include "config/fpmpcconfig.h"
#include "les/bandedlusolver.h"
#include "model/fokkerplanck1d.h"
#include "ode/impleuler.h"
#include "support/benchsupport.h"

namespace {

// Example 1 with the scheme of the first argument, its loops on the path of
// the second (baseline when there is none), refreshed for a varying control.
struct Example1 {
  explicit Example1(const benchmark::State& state)
      : config(fpmpcbench::exampleWith(1, {{"scheme", std::int64_t{state.range(0)}}})),
        modelOwned(ModelAssembly::model(
            config, state.range(1) == 0 ? VectorPath::Baseline : VectorPath::Avx2)),
        model(*modelOwned),
        n(model.getStateDimension()),
        x(n),
        p(n),
        u(model.getControlDimension()),
        out(n),
        dJdu(model.getControlDimension()) {
    model.initialState(x.data());
    for (int i = 0; i < n; ++i) {
      p[i] = std::sin(0.05 * i);
    }
    for (std::size_t j = 0; j < u.size(); ++j) {
      u[j] = 2.0 * std::cos(0.1 * static_cast<double>(j));
    }
    model.scheme().refresh(0.0, u.data());
  }

  FPMPCConfig config;
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  int n;
  std::vector<double> x, p, u, out, dJdu;
};

// Registers a benchmark for both schemes on every vector path this
// processor supports.
void bothSchemes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scheme", "avx2"});
  for (const int scheme : {1, 2}) {
    b->Args({scheme, 0});
    if (vectorPathSupported(VectorPath::Avx2)) {
      b->Args({scheme, 1});
    }
  }
}

// The forward step of explicit Euler: x + dt A(u) x.
void BM_EulerStep(benchmark::State& state) {
  Example1 e(state);
  for (auto _ : state) {
    e.model.scheme().eulerStep(0.0008, e.x.data(), e.out.data());
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EulerStep)->Apply(bothSchemes);

// The backward step of the adjoint route with the distributed control's
// gradient density.
void BM_TransposedEulerStepWithGradient(benchmark::State& state) {
  Example1 e(state);
  for (auto _ : state) {
    e.model.scheme().transposedEulerStepWithGradient(0.0008, e.p.data(), e.out.data(), e.x.data(),
                                                     e.dJdu.data());
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TransposedEulerStepWithGradient)->Apply(bothSchemes);

// The backward step of the exact discrete adjoint of explicit Euler.
void BM_TransposedEulerStepWithControlDerivative(benchmark::State& state) {
  Example1 e(state);
  for (auto _ : state) {
    e.model.scheme().transposedEulerStepWithControlDerivative(0.0008, e.p.data(), e.out.data(),
                                                              e.x.data(), e.dJdu.data());
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TransposedEulerStepWithControlDerivative)->Apply(bothSchemes);

// The tables of a new control: once per integration call.
void BM_Refresh(benchmark::State& state) {
  Example1 e(state);
  for (auto _ : state) {
    e.model.scheme().refresh(0.0, e.u.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Refresh)->Apply(bothSchemes);

// One interval of implicit Euler with the banded LU: 625 solves with the
// factors of one step matrix (five or three bands), then the exact discrete
// adjoint (625 transposed solves and control derivatives).
void BM_ImplEulerBandedLUInterval(benchmark::State& state) {
  Example1 e(state);
  BandedLUSolver lu;
  ImplEuler euler(&e.model, &lu, {e.config.getDt()});
  const double T = e.config.getMpcStepsize();
  const int steps = euler.stepCount(T);
  std::vector<double> states(static_cast<std::size_t>(steps + 1) * e.n);
  std::vector<double> x(e.n), lambda(e.n);
  for (auto _ : state) {
    std::copy(e.x.begin(), e.x.end(), states.begin());
    x = e.x;
    euler.calc(0.0, T, x.data(), e.u.data(), states.data() + e.n);
    lambda = e.p;
    euler.calcExactAdjointAndGradient(T, T, lambda.data(), e.u.data(), states.data(),
                                      e.dJdu.data());
    benchmark::DoNotOptimize(e.dJdu.data());
    benchmark::ClobberMemory();
  }
  state.counters["steps"] = steps;
}
BENCHMARK(BM_ImplEulerBandedLUInterval)
    ->ArgNames({"scheme", "avx2"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
