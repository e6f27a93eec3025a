#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "common/vectorpath.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "model/fokkerplanck1d.h"
#include "ode/expleuler.h"
#include "support/benchsupport.h"

namespace {

using fpmpcbench::forEachPath;
using fpmpcbench::pathArgument;

// Example 1 with its parameter set: stateDim 399, distributed control,
// dt 0.0008, one control interval of 0.5 (625 steps).
struct ExampleOne {
  explicit ExampleOne(const benchmark::State& state)
      : modelOwned(ModelAssembly::model(config, pathArgument(state))) {
    model.initialState(x0.data());
  }
  FPMPCConfig config = ParameterTable::exampleSet(1);
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler euler{&model, {config.getDt()}};
  const int n = config.getStateDim();
  const double T = config.getMpcStepsize();
  std::vector<double> x0 = std::vector<double>(n);
  std::vector<double> u = std::vector<double>(config.getControlDim(), 1.5);
};

void BM_ExplEulerForwardSweep(benchmark::State& state) {
  ExampleOne ex(state);
  std::vector<double> traj(ex.euler.stepCount(ex.T) * ex.n);
  std::vector<double> x(ex.n);
  for (auto _ : state) {
    x = ex.x0;
    ex.euler.calc(32.0, ex.T, x.data(), ex.u.data(), traj.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  state.counters["steps"] = ex.euler.stepCount(ex.T);
}
BENCHMARK(BM_ExplEulerForwardSweep)->Apply(forEachPath)->Unit(benchmark::kMicrosecond);

// The states of a forward sweep over one interval (the start first) and the
// adjoint at its end; backward(ex, p, states, grad) sweeps back from it.
template <class Backward>
void backwardSweep(benchmark::State& state, Backward backward) {
  ExampleOne ex(state);
  const int steps = ex.euler.stepCount(ex.T);
  std::vector<double> states((steps + 1) * ex.n);
  std::copy(ex.x0.begin(), ex.x0.end(), states.begin());
  std::vector<double> x = ex.x0;
  ex.euler.calc(32.0, ex.T, x.data(), ex.u.data(), states.data() + ex.n);
  std::vector<double> pEnd(ex.n);
  ex.model.adjointSource(32.0 + ex.T, x.data(), pEnd.data());
  std::vector<double> p(ex.n);
  std::vector<double> grad(ex.u.size());
  for (auto _ : state) {
    p = pEnd;
    backward(ex, p.data(), states.data(), grad.data());
    benchmark::DoNotOptimize(grad.data());
    benchmark::ClobberMemory();
  }
  state.counters["steps"] = steps;
}

// The adjoint route: the trajectory after the start.
void BM_ExplEulerBackwardSweepWithGradient(benchmark::State& state) {
  backwardSweep(state, [](ExampleOne& ex, double* p, const double* states, double* grad) {
    ex.euler.calcAdjointAndGradient(32.0 + ex.T, ex.T, p, ex.u.data(), states + ex.n, grad);
  });
}
BENCHMARK(BM_ExplEulerBackwardSweepWithGradient)->Apply(forEachPath)->Unit(benchmark::kMicrosecond);

// The discrete adjoint of the forward sweep with the exact derivative of the
// control (the exact gradient's backward sweep).
void BM_ExplEulerExactBackwardSweep(benchmark::State& state) {
  backwardSweep(state, [](ExampleOne& ex, double* p, const double* states, double* dJdu) {
    ex.euler.calcExactAdjointAndGradient(32.0 + ex.T, ex.T, p, ex.u.data(), states, dJdu);
  });
}
BENCHMARK(BM_ExplEulerExactBackwardSweep)->Apply(forEachPath)->Unit(benchmark::kMicrosecond);

}  // namespace
