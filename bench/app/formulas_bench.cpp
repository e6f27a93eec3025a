// Example 1 stated by formulas (examples/example1.toml, the same bits)
// beside the built-in example 1: the first three steps of the default run,
// and one interval of 131 072 sample paths on one thread. Argument 0 is the
// built-in process, 1 the formulas.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modelassembly.h"
#include "app/program.h"
#include "common/progresssink.h"
#include "config/configbuilder.h"
#include "config/configfile.h"
#include "config/fpmpcconfig.h"
#include "model/fokkerplanck1d.h"
#include "sde/particleensemble.h"
#include "support/benchsupport.h"

namespace {

// Example 1's set, with the process of examples/example1.toml when
// `formulas`, and `steps` closed-loop steps.
FPMPCConfig example1(bool formulas, int steps) {
  ConfigBuilder builder(1);
  if (formulas) {
    std::ifstream in(std::filesystem::path(FPMPC_SOURCE_DIR) / "examples" / "example1.toml");
    std::stringstream text;
    text << in.rdbuf();
    for (const Setting& setting : ConfigFile::read(text.str(), "example1.toml").settings) {
      builder.set(setting);
    }
  }
  builder.set({"mpcSteps", std::int64_t{steps}, "benchmark"});
  if (!builder.problems().empty()) {
    throw std::runtime_error(builder.problems().front());
  }
  return builder.build();
}

void BM_ClosedLoopThreeSteps(benchmark::State& state) {
  const FPMPCConfig config = example1(state.range(0) == 1, 3);
  fpmpcbench::Quiet quiet;
  for (auto _ : state) {
    if (Program::run(config, ProgressSink::none()) != 0) {
      state.SkipWithError("the run failed");
    }
  }
}
BENCHMARK(BM_ClosedLoopThreeSteps)
    ->ArgName("formulas")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_ParticleInterval(benchmark::State& state) {
  const FPMPCConfig config = example1(state.range(0) == 1, 1);
  const std::unique_ptr<FokkerPlanck1D> model = ModelAssembly::model(config);
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  ParticleEnsemble ensemble(sde, {.paths = 1 << 17, .seed = 1, .dt = config.getDt(), .threads = 1});
  ensemble.reset();
  const std::vector<double> u(static_cast<std::size_t>(model->getControlDimension()), 1.0);
  for (auto _ : state) {
    ensemble.advance(0.0, u, config.getMpcStepsize());
  }
}
BENCHMARK(BM_ParticleInterval)->ArgName("formulas")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
