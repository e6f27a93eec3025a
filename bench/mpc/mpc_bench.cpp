// The closed loop of the default run (example 1: 399 grid points, explicit
// Euler, BFGS with CG after at most 20 projected-gradient iterations): its
// first step alone and all ten steps.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fpmpcconfig.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "mpc/mpc.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/projectedgradient.h"

namespace {

namespace fs = std::filesystem;

// The result files go to a scratch directory and the progress lines to
// nowhere while the benchmark runs.
class Quiet {
 public:
  Quiet() : previous(fs::current_path()), coutBuffer(std::cout.rdbuf(sink.rdbuf())) {
    std::string pattern = (fs::temp_directory_path() / "fpmpc-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      dir = pattern;
      fs::current_path(dir);
    }
  }
  ~Quiet() {
    std::cout.rdbuf(coutBuffer);
    std::error_code ignored;
    fs::current_path(previous, ignored);
    if (!dir.empty()) {
      fs::remove_all(dir, ignored);
    }
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  fs::path previous;
  fs::path dir;
  std::ostringstream sink;
  std::streambuf* coutBuffer;
};

void closedLoop(benchmark::State& state, int steps) {
  FPMPCConfig config(1, 1);
  FokkerPlanck1D model(&config);
  ExplEuler integrator(&model, &config);
  CGMethod lesSolver(&config);
  HorizonProblem problem(model, integrator, HorizonProblem::settings(config));
  BFGS optimizer(problem, lesSolver, config);
  ProjectedGradient preOptimizer(problem, config);
  preOptimizer.setMaxSteps(static_cast<int>(config.getPreOptimizerMaxSteps()));
  const int n = config.getStateDim();
  const int m = config.getControlDim();
  MPC mpc(&optimizer, &preOptimizer, config.getHorizon(), steps, config.getMpcStepsize(),
          config.getMpcStepsToImplement(), n, m, false, false, false, config.getPreOptimize());
  std::vector<double> x0(n);
  model.getInitialState(x0.data());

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
}

void BM_FirstClosedLoopStep(benchmark::State& state) { closedLoop(state, 1); }
void BM_DefaultClosedLoop(benchmark::State& state) { closedLoop(state, 10); }

BENCHMARK(BM_FirstClosedLoopStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultClosedLoop)->Unit(benchmark::kMillisecond);

}  // namespace
