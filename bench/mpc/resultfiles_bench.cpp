// Writing the result files of the plane: ten closed-loop steps on a 321 x
// 321 grid with a control per point (103 041 state values, 206 082 control
// values per step) with stateFormat text and npy. The loop runs with an
// optimizer that does no work (it hands back a density, an adjoint, a
// desired density and a control of the digits a run has), so that what is
// timed is formatting the four state and control files and writing them
// through OutputFile. The counter is the bytes of the four files.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/progresssink.h"
#include "mpc/mpc.h"
#include "optim/optimizer.h"
#include "support/benchsupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPoints = 321;
constexpr int kSteps = 10;

// A Gaussian field on the grid, centred at (cx, cy) in units of the grid,
// with its tails down to the smallest doubles: the digits of a density.
std::vector<double> gaussian(double cx, double cy, double scale) {
  std::vector<double> field(static_cast<std::size_t>(kPoints) * kPoints);
  for (int j = 0; j < kPoints; ++j) {
    for (int i = 0; i < kPoints; ++i) {
      const double dx = (i - cx) / 20.0;
      const double dy = (j - cy) / 20.0;
      field[static_cast<std::size_t>(j) * kPoints + i] = scale * std::exp(-(dx * dx + dy * dy));
    }
  }
  return field;
}

// Leaves the state as it is and gives every output the fields above.
class FieldsOptimizer : public Optimizer {
 public:
  FieldsOptimizer()
      : Optimizer(0),
        adjoint(gaussian(100.0, 160.0, -0.37)),
        desired(gaussian(107.0, 107.0, 15.9)),
        control(gaussian(150.0, 120.0, 3.3)) {
    const std::vector<double> second = gaussian(180.0, 140.0, -2.1);
    control.insert(control.end(), second.begin(), second.end());
  }
  OptimizerSummary calc(double* /*x*/, double* u, double* stateCostsOut, double* controlCostsOut,
                        double /*t0*/, int /*nImpl*/, int costIndex, double* adjointOut,
                        double* desiredOut) override {
    std::copy(adjoint.begin(), adjoint.end(), adjointOut);
    std::copy(desired.begin(), desired.end(), desiredOut);
    std::copy(control.begin(), control.end(), u);
    stateCostsOut[costIndex] = 0.125;
    controlCostsOut[costIndex] = 0.0625;
    return {};
  }

 private:
  std::vector<double> adjoint;
  std::vector<double> desired;
  std::vector<double> control;
};

void resultFiles(benchmark::State& state, bool arrays) {
  const long long n = static_cast<long long>(kPoints) * kPoints;
  FieldsOptimizer optimizer;
  MPC::Settings loop;
  loop.horizon = 1;
  loop.mpcSteps = kSteps;
  loop.stateDim = static_cast<int>(n);
  loop.controlDim = static_cast<int>(2 * n);
  loop.preOptimize = false;
  loop.boundaryZeros = false;
  if (arrays) {
    loop.arrayStateShape = {kPoints, kPoints};
    loop.arrayControlShape = {2, kPoints, kPoints};
  }
  fpmpcbench::Quiet quiet;
  MPC mpc(&optimizer, nullptr, loop, ProgressSink::none());
  const std::vector<double> x0 = gaussian(230.0, 160.0, 15.9);
  std::vector<double> x;
  std::vector<double> u(static_cast<std::size_t>(2 * n));
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    x = x0;
    mpc.calc(0.0, x.data(), u.data());
    bytes = 0;
    for (const char* name : {MPC::trajectoryFileName, MPC::adjTrajectoryFileName,
                             MPC::desiredTrajectoryFileName, MPC::controlFileName}) {
      bytes += fs::file_size(MPC::fileName(name, arrays));
    }
  }
  state.counters["fileBytes"] = static_cast<double>(bytes);
}

void textFiles(benchmark::State& state) { resultFiles(state, false); }
void npyFiles(benchmark::State& state) { resultFiles(state, true); }

}  // namespace

BENCHMARK(textFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(npyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
