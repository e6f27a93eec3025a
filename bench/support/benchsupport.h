#pragma once

// Helpers shared by the benchmark programs.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>

#include "common/vectorpath.h"
#include "config/configbuilder.h"
#include "config/fpmpcconfig.h"
#include "model/fokkerplanck1d.h"

namespace fpmpcbench {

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

// The vector path of a benchmark's first argument (0 baseline, 1 AVX2).
inline VectorPath pathArgument(const benchmark::State& state) {
  return state.range(0) == 0 ? VectorPath::Baseline : VectorPath::Avx2;
}

// The parameter set of an example with some values set, as the command line
// would set them.
struct BenchSetting {
  const char* name;
  SettingValue value;
};
inline FPMPCConfig exampleWith(int example, std::initializer_list<BenchSetting> settings) {
  ConfigBuilder builder(example);
  for (const BenchSetting& s : settings) {
    builder.set({s.name, s.value, "benchmark"});
  }
  return builder.build();
}

// Registers a benchmark once per vector path this processor supports.
inline void forEachPath(benchmark::internal::Benchmark* b) {
  b->ArgName("avx2")->Arg(0);
  if (vectorPathSupported(VectorPath::Avx2)) {
    b->Arg(1);
  }
}

}  // namespace fpmpcbench
