// The closed loop of a benchmark from the literature on model predictive
// control of Fokker-Planck equations against its exact solution: the
// Ornstein-Uhlenbeck process dX = (u - X) dt + s dW keeps a Gaussian
// density N(m, v) with
//
//   m(t + T) = u + (m - u) e^{-T},   v(t + T) = vbar + (v - vbar) e^{-2T},
//
// vbar = s^2 / 2, and the L2 distance of two Gaussians is closed:
//
//   ||N(m1, v1) - N(m2, v2)||^2 = 1 / (2 sqrt(pi v1)) + 1 / (2 sqrt(pi v2))
//                                 - 2 exp(-(m1 - m2)^2 / (2 (v1 + v2)))
//                                   / sqrt(2 pi (v1 + v2)).
//
// With the horizon of 2 intervals charging the states at their starts, the
// control of the second interval is the reference 3.5, and that of the
// first minimises 1/2 ||rho(t_k + T) - rhobar||^2 + gamma/2 (u - 3.5)^2,
// a minimisation in one variable. The run: the process file of the first
// published case on a coarser grid (h = 0.02) and explicit Euler with
// dt = 1e-4 (whose first-order error in time is about +0.2% of the totals),
// the 50 steps of the published table. A step's state cost may miss by
// 0.5%, or by 1e-4 where it has fallen near 0.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BinaryRun;
using fpmpctest::readLines;
using fpmpctest::runBinary;
using fpmpctest::ScratchDir;

constexpr double kS = 0.3535533905932738;  // 1 / sqrt(8)
constexpr double kStart = 0.25;
constexpr double kGamma = 0.25;
constexpr double kRef = 3.5;
constexpr double kTs = 0.1;
constexpr int kSteps = 50;

double distanceSquared(double m1, double v1, double m2, double v2) {
  const double pi = std::numbers::pi;
  return 1 / (2 * std::sqrt(pi * v1)) + 1 / (2 * std::sqrt(pi * v2)) -
         2 * std::exp(-(m1 - m2) * (m1 - m2) / (2 * (v1 + v2))) / std::sqrt(2 * pi * (v1 + v2));
}

// The exact closed loop: the state cost of every step (the state at its
// end) and the total with the control costs.
struct ExactLoop {
  std::vector<double> stateCosts;
  double total = 0.0;
};

ExactLoop exactLoop(bool pinned) {
  const double vbar = kS * kS / 2;
  const double decay = std::exp(-kTs);
  double m = -3.5;
  double v = kStart * kStart;
  ExactLoop loop;
  for (int k = 0; k < kSteps; ++k) {
    const double v1 = vbar + (v - vbar) * std::exp(-2 * kTs);
    const auto cost = [&](double u) {
      const double m1 = u + (m - u) * decay;
      return 0.5 * distanceSquared(m1, v1, kRef, vbar) + kGamma / 2 * (u - kRef) * (u - kRef);
    };
    double u = kRef;
    if (!pinned) {
      // Golden-section search; the cost is unimodal in u on this bracket.
      double a = -50.0;
      double b = 50.0;
      const double r = (std::sqrt(5.0) - 1) / 2;
      while (b - a > 1e-10) {
        const double c = b - r * (b - a);
        const double d = a + r * (b - a);
        (cost(c) < cost(d) ? b : a) = cost(c) < cost(d) ? d : c;
      }
      u = (a + b) / 2;
    }
    m = u + (m - u) * decay;
    v = v1;
    const double state = 0.5 * distanceSquared(m, v, kRef, vbar);
    loop.stateCosts.push_back(state);
    loop.total += state + kGamma / 2 * (u - kRef) * (u - kRef);
  }
  return loop;
}

double firstValue(const std::string& line) {
  std::istringstream in(line);
  double value = 0.0;
  in >> value;
  return value;
}

struct LoopCase {
  const char* name;
  bool pinned;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class PublishedCaseTest : public testing::TestWithParam<LoopCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(PublishedCaseTest, ClosedLoopOfTheExactGaussian) {
  const LoopCase& c = GetParam();
  const std::string file = (fs::path(FPMPC_SOURCE_DIR) / "examples" / "published-a.toml").string();
  std::vector<std::string> arguments = {"--quiet", "--config", file, "--output-dir", "run"};
  for (const char* setting : {"stateDim=699", "odeMethod=1", "dt=1e-4"}) {
    arguments.insert(arguments.end(), {"--set", setting});
  }
  if (c.pinned) {
    arguments.insert(arguments.end(), {"--set", "controlLb=3.5", "--set", "controlUb=3.5"});
  }
  // Its own working folder: a run's captured output goes beside it.
  const fs::path work = scratch.path() / "work";
  fs::create_directory(work);
  const BinaryRun run = runBinary(arguments, work);
  ASSERT_EQ(run.status, 0) << run.err;
  const ExactLoop exact = exactLoop(c.pinned);
  const std::vector<std::string> states = readLines(work / "run" / "statecosts.txt");
  ASSERT_EQ(states.size(), static_cast<std::size_t>(kSteps));
  for (int k = 0; k < kSteps; ++k) {
    EXPECT_NEAR(firstValue(states[k]), exact.stateCosts[k], 5e-3 * exact.stateCosts[k] + 1e-4)
        << "step " << k + 1;
  }
  const std::vector<std::string> totals = readLines(work / "run" / "totalcosts.txt");
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_NEAR(firstValue(totals[1]), exact.total, 5e-3 * exact.total);
}

INSTANTIATE_TEST_SUITE_P(Controls, PublishedCaseTest,
                         testing::Values(LoopCase{"ConstantControl", true},
                                         LoopCase{"ModelPredictiveControl", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
