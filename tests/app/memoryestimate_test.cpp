// The memory estimate of a run against what the run allocates: the peak of
// the bytes held through operator new while Program::run builds and runs a
// small set, for each optimizer, integrator and solver and for the sample
// paths. The sets are chosen so that the buffers that grow with the run
// (trajectories, the BFGS matrix, the L-BFGS-B workspace, the paths) dwarf
// the fixed ones.

#include "app/memoryestimate.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "common/progresssink.h"
#include "config/configbuilder.h"
#include "support/scratchdir.h"

// Every allocation of this test program through operator new is counted:
// the bytes held (as the allocator gives them) and their peak.
namespace {

std::atomic<long long> heldBytes{0};
std::atomic<long long> peakBytes{0};

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  const long long held = heldBytes += static_cast<long long>(malloc_usable_size(p));
  long long peak = peakBytes.load();
  while (held > peak && !peakBytes.compare_exchange_weak(peak, held)) {
  }
  return p;
}

void* countedOrNull(std::size_t size) noexcept {
  try {
    return counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void released(void* p) noexcept {
  if (p != nullptr) {
    heldBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return countedOrNull(size);
}
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { released(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { released(p); }

namespace {

using fpmpctest::ScratchDir;

struct MemoryCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> settings;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.label; }

class MemoryEstimateTest : public testing::TestWithParam<MemoryCase> {
 protected:
  ScratchDir scratch;
};

// One closed-loop step with a few iterations reaches the peak: every buffer
// is sized by then. The estimate is within 10% of it (the estimate as
// first written counted the trajectories twice and the BFGS matrix as
// dense, 1.35 to 1.9 times the peak, and missed the L-BFGS-B workspace).
TEST_P(MemoryEstimateTest, IsWhatTheRunAllocates) {
  ConfigBuilder builder;
  for (const auto& [name, value] : GetParam().settings) {
    builder.set({name, value, "the test"});
  }
  builder.set({"preOptimizerMaxSteps", std::string("2"), "the test"});
  builder.set({"optimizerMaxSteps", std::string("2"), "the test"});
  ASSERT_EQ(builder.problems(), std::vector<std::string>{});
  FPMPCConfig config = builder.build();
  config.setOutputFolder(scratch.path());

  testing::internal::CaptureStdout();
  const long long before = heldBytes;
  peakBytes = before;
  const int status = Program::run(config, ProgressSink::none());
  const double peak = static_cast<double>(peakBytes - before);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(MemoryEstimate::bytes(config) / peak, 1.0, 0.1) << "peak " << peak << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MemoryEstimateTest,
    testing::Values(
        MemoryCase{"BfgsAfterPreOptimizer", {{"mpcSteps", "1"}}},
        // H = 792 and 50 steps per interval: the matrix, 2.5 MB, outweighs
        // the trajectory.
        MemoryCase{"BfgsMatrix",
                   {{"stateDim", "99"}, {"horizon", "8"}, {"mpcSteps", "8"}, {"dt", "0.01"}}},
        MemoryCase{"BfgsPreconditionedNewtonSolves",
                   {{"stateDim", "99"},
                    {"horizon", "8"},
                    {"mpcSteps", "8"},
                    {"dt", "0.01"},
                    {"lesOptSolver", "2"}}},
        // Formulas whose drift changes with time: the coefficient tables of
        // the 1252 step times of a closed-loop step, 12 MB.
        MemoryCase{"FormulasChangingWithTime",
                   {{"mpcSteps", "1"},
                    {"drift", "-x + t"},
                    {"controlDrift", "1"},
                    {"diffusion", "0.64"},
                    {"initialDensity", "normal(x, 0, 0.2)"},
                    {"desiredDensity", "normal(x, t, 0.2)"}}},
        MemoryCase{"LbfgsbWorkspace",
                   {{"horizon", "4"},
                    {"mpcSteps", "4"},
                    {"optMethod", "3"},
                    {"lbfgsMemory", "50"},
                    {"odeMethod", "2"},
                    {"lesOdeSolver", "3"},
                    {"dt", "0.01"}}},
        MemoryCase{"LbfgsbExactGradient",
                   {{"stateDim", "99"},
                    {"horizon", "8"},
                    {"mpcSteps", "8"},
                    {"optMethod", "3"},
                    {"exactGradient", "1"},
                    {"dt", "0.01"}}},
        MemoryCase{"ImplicitEulerBandedLU",
                   {{"mpcSteps", "1"}, {"odeMethod", "2"}, {"lesOdeSolver", "3"}}},
        MemoryCase{"ChangCooperImplicitEulerBandedLU",
                   {{"scheme", "2"}, {"mpcSteps", "1"}, {"odeMethod", "2"}, {"lesOdeSolver", "3"}}},
        // 20 steps per interval and a scalar control: the integrator's share
        // is a third.
        MemoryCase{"CrankNicolson",
                   {{"stateDim", "1599"},
                    {"controlDim", "1"},
                    {"mpcSteps", "1"},
                    {"optMethod", "3"},
                    {"odeMethod", "3"},
                    {"dt", "0.025"}}},
        MemoryCase{"ChangCooperCrankNicolson",
                   {{"scheme", "2"},
                    {"stateDim", "1599"},
                    {"controlDim", "1"},
                    {"mpcSteps", "1"},
                    {"optMethod", "3"},
                    {"odeMethod", "3"},
                    {"dt", "0.025"}}},
        MemoryCase{
            "ImplicitEulerPreconditionedCG",
            {{"stateDim", "99"}, {"mpcSteps", "1"}, {"odeMethod", "2"}, {"lesOdeSolver", "2"}}},
        MemoryCase{
            "ProjectedGradientAlone",
            {{"stateDim", "199"}, {"mpcSteps", "1"}, {"optMethod", "1"}, {"preOptimize", "0"}}},
        MemoryCase{"Validation",
                   {{"stateDim", "49"},
                    {"mpcSteps", "2"},
                    {"particleMode", "1"},
                    {"particles", "100000"},
                    {"particleThreads", "1"},
                    {"particleDt", "0.05"}}},
        MemoryCase{"StochasticPlant",
                   {{"stateDim", "49"},
                    {"mpcSteps", "2"},
                    {"particleMode", "2"},
                    {"particles", "100000"},
                    {"particleThreads", "1"},
                    {"particleDt", "0.05"}}},
        // The plane: two coordinates per path, 3.4 MB for 200 000 paths.
        MemoryCase{"PlaneValidation",
                   {{"dimension", "2"},
                    {"stateDim", "23"},
                    {"stateDimY", "17"},
                    {"mpcStepsize", "0.1"},
                    {"dt", "0.02"},
                    {"horizon", "2"},
                    {"mpcSteps", "2"},
                    {"controlDim", "2"},
                    {"particleMode", "1"},
                    {"particles", "200000"},
                    {"particleThreads", "1"},
                    {"particleDt", "0.05"}}},
        MemoryCase{"PlaneStochasticPlant",
                   {{"dimension", "2"},
                    {"stateDim", "23"},
                    {"stateDimY", "17"},
                    {"mpcStepsize", "0.1"},
                    {"dt", "0.02"},
                    {"horizon", "2"},
                    {"mpcSteps", "2"},
                    {"particleMode", "2"},
                    {"particles", "200000"},
                    {"particleThreads", "1"},
                    {"particleDt", "0.05"}}}),
    [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.label); });

}  // namespace
