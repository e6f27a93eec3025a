// The predator-prey example of the plane (examples/plane-predator-prey.toml:
// a control at every grid point, Ts = 0.5, dt = 0.02, horizon 2) on n x n
// interior points, n = 81, 161, 321 and 641, with the line sweeps on one
// thread or on one thread per core (threads 0):
//
//   BM_PlaneInterval   one sampling interval of the alternating-direction
//                      integrator (25 steps, the line matrices factored at
//                      the first), for odeMethod 2 (implicit Euler) and 3
//                      (Peaceman-Rachford); "step" is the time per step;
//   BM_PlaneGradient   one exact gradient evaluation of the first horizon
//                      problem (two intervals forward, two back), for both
//                      odeMethods.
//
// "setup_MiB" is the memory the model, the integrator and the horizon
// problem hold once built (malloc's bytes in use after building them less
// before), mostly the horizon's trajectories of 2 x 25 + 1 states of n^2
// values.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "common/linepool.h"
#include "config/configbuilder.h"
#include "config/configfile.h"
#include "config/fpmpcconfig.h"
#include "model/fokkerplanck2d.h"
#include "ode/adiintegrator.h"
#include "optim/horizonproblem.h"

namespace {

// The example's set on n x n points with the sweeping threads and the
// integrator given.
FPMPCConfig predatorPrey(int n, int threads, int odeMethod) {
  ConfigBuilder builder;
  std::ifstream in(std::filesystem::path(FPMPC_SOURCE_DIR) / "examples" /
                   "plane-predator-prey.toml");
  std::stringstream text;
  text << in.rdbuf();
  for (const Setting& setting : ConfigFile::read(text.str(), "plane-predator-prey.toml").settings) {
    builder.set(setting);
  }
  builder.set({"stateDim", std::int64_t{n}, "benchmark"});
  builder.set({"stateDimY", std::int64_t{n}, "benchmark"});
  builder.set({"sweepThreads", std::int64_t{threads}, "benchmark"});
  builder.set({"odeMethod", std::int64_t{odeMethod}, "benchmark"});
  if (!builder.problems().empty()) {
    throw std::runtime_error(builder.problems().front());
  }
  return builder.build();
}

long long bytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

// The model, its integrator and the horizon problem of a set, the initial
// state and a control of one value per point (u_1 = 1, u_2 = -1, inside
// the bounds).
struct PlaneAssembly {
  explicit PlaneAssembly(const FPMPCConfig& set)
      : config(set),
        before(bytesInUse()),
        model(ModelAssembly::planeModel(config)),
        adi(model.get(), ComponentSettings::adiIntegrator(config)),
        problem(*model, adi, ComponentSettings::horizonProblem(config)),
        x0(static_cast<std::size_t>(model->grid().size())),
        u(static_cast<std::size_t>(config.getHorizon() * config.getControlDim())),
        grad(u.size()) {
    model->initialState(x0.data());
    const std::size_t half = static_cast<std::size_t>(config.getControlDim() / 2);
    for (std::size_t e = 0; e < u.size(); ++e) {
      u[e] = (e / half) % 2 == 0 ? 1.0 : -1.0;
    }
    problem.start(0.0, x0.data());
    setupBytes = bytesInUse() - before;
  }

  void report(benchmark::State& state) const {
    state.counters["n"] = config.getStateDim();
    state.counters["threads"] = model->pool().threads();
    state.counters["setup_MiB"] = static_cast<double>(setupBytes) / (1 << 20);
  }

  FPMPCConfig config;
  long long before;
  std::unique_ptr<FokkerPlanck2D> model;
  AdiIntegrator adi;
  HorizonProblem problem;
  std::vector<double> x0;
  std::vector<double> u;
  std::vector<double> grad;
  long long setupBytes = 0;
};

// Arguments: odeMethod, n, threads.
void BM_PlaneInterval(benchmark::State& state) {
  PlaneAssembly a(predatorPrey(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                               static_cast<int>(state.range(0))));
  const double Ts = a.config.getMpcStepsize();
  const int steps = a.adi.stepCount(Ts);
  std::vector<double> x = a.x0;
  for (auto _ : state) {
    std::copy(a.x0.begin(), a.x0.end(), x.begin());
    a.adi.calc(0.0, Ts, x.data(), a.u.data(), nullptr);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * steps,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  a.report(state);
}

// Arguments: odeMethod, n, threads.
void BM_PlaneGradient(benchmark::State& state) {
  PlaneAssembly a(predatorPrey(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                               static_cast<int>(state.range(0))));
  // Two controls in turn, so that no evaluation finds the last gradient kept.
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    a.u[0] = flip ? 1.0 + 1e-9 : 1.0;
    a.problem.gradient(a.u.data(), a.grad.data());
    benchmark::DoNotOptimize(a.grad.data());
  }
  a.report(state);
}

void planeGrids(benchmark::internal::Benchmark* b) {
  for (const int odeMethod : {2, 3}) {
    for (const int n : {81, 161, 321, 641}) {
      for (const int threads : {1, 0}) {
        b->Args({odeMethod, n, threads});
      }
    }
  }
}

BENCHMARK(BM_PlaneInterval)
    ->ArgNames({"odeMethod", "n", "threads"})
    ->Apply(planeGrids)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlaneGradient)
    ->ArgNames({"odeMethod", "n", "threads"})
    ->Apply(planeGrids)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
