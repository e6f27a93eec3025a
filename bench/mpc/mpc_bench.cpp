// The closed loop of example 1 (399 grid points, explicit Euler): the default
// run (BFGS with CG after at most 20 projected-gradient iterations), its
// first step alone and all ten steps, beside the ten steps with L-BFGS-B
// (no pre-optimizer) with the adjoint and with the exact gradient. The
// counters come from the optimizers' summaries, per closed loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "common/progresssink.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "mpc/mpc.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/projectedgradient.h"
#include "support/benchsupport.h"

namespace {

using fpmpcbench::Quiet;

// Passes every call on and adds up what the summaries report.
class CountingOptimizer : public Optimizer {
 public:
  explicit CountingOptimizer(Optimizer& inner) : Optimizer(0), inner(inner) {}
  OptimizerSummary calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut,
                        double t0, int nImpl, int costIndex, double* adjointOut,
                        double* desiredOut) override {
    const OptimizerSummary s = inner.calc(x, u, stateCostsOut, controlCostsOut, t0, nImpl,
                                          costIndex, adjointOut, desiredOut);
    gradientEvaluations += s.gradientEvaluations;
    cgIterations += s.cgIterations;
    return s;
  }

  long gradientEvaluations = 0;
  long cgIterations = 0;

 private:
  Optimizer& inner;
};

void closedLoop(benchmark::State& state, int steps, int method, bool exact) {
  // Example 1's parameter set with another main optimizer and gradient.
  const FPMPCConfig config =
      fpmpcbench::exampleWith(1, {{"optMethod", std::int64_t{method}}, {"exactGradient", exact}});
  const std::unique_ptr<FokkerPlanck1D> modelOwned = ModelAssembly::model(config);
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler integrator(&model, {config.getDt()});
  CGMethod lesSolver({config.getIterativeLESMaxSteps(), config.getIterativeLESTol()});
  HorizonProblem problem(model, integrator, ComponentSettings::horizonProblem(config));
  BFGS bfgs(problem, lesSolver, ComponentSettings::bfgs(config));
  LBFGSB lbfgsb(problem, ComponentSettings::lbfgsb(config));
  ProjectedGradient preOptimizer(problem, ComponentSettings::preOptimizer(config));
  CountingOptimizer optimizer(method == 3 ? static_cast<Optimizer&>(lbfgsb) : bfgs);
  CountingOptimizer pre(preOptimizer);
  const int n = config.getStateDim();
  const int m = config.getControlDim();
  MPC::Settings loop = ComponentSettings::mpc(config);
  loop.mpcSteps = steps;
  MPC mpc(&optimizer, &pre, loop, ProgressSink::none());
  std::vector<double> x0(n);
  model.initialState(x0.data());

  Quiet quiet;
  std::vector<double> x(n);
  std::vector<double> u(m);
  for (auto _ : state) {
    x = x0;
    std::fill(u.begin(), u.end(), 0.0);
    mpc.calc(0.0, x.data(), u.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  const double loops = static_cast<double>(state.iterations());
  state.counters["gradient_evaluations"] =
      static_cast<double>(optimizer.gradientEvaluations + pre.gradientEvaluations) / loops;
  state.counters["cg_iterations"] = static_cast<double>(optimizer.cgIterations) / loops;
}

void BM_FirstClosedLoopStep(benchmark::State& state) { closedLoop(state, 1, 2, false); }
void BM_DefaultClosedLoop(benchmark::State& state) { closedLoop(state, 10, 2, false); }
void BM_LbfgsbClosedLoop(benchmark::State& state) { closedLoop(state, 10, 3, false); }
void BM_LbfgsbExactClosedLoop(benchmark::State& state) { closedLoop(state, 10, 3, true); }

BENCHMARK(BM_FirstClosedLoopStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultClosedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LbfgsbClosedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LbfgsbExactClosedLoop)->Unit(benchmark::kMillisecond);

}  // namespace
