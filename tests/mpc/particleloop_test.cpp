// The closed loop of example 1 and its stochastic process: a short run
// checked by an ensemble driven by the run's controls, and the loop run on
// the ensemble itself.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "mpc/ensemblevalidation.h"
#include "mpc/fakeoptimizer.h"
#include "mpc/mpc.h"
#include "mpc/particleplant.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/projectedgradient.h"
#include "sde/densityestimator.h"
#include "sde/particleensemble.h"
#include "support/recordingsink.h"
#include "support/scratchdir.h"

namespace {

ParticleEnsemble::Settings paths(long long N, std::uint64_t seed, double dt, int threads) {
  return {.paths = N, .seed = seed, .dt = dt, .threads = threads};
}

using fpmpctest::readLines;
using fpmpctest::ScratchDir;

// The components of the default run, for a few closed-loop steps.
struct ShortRun {
  std::unique_ptr<FokkerPlanck1D> modelOwned = exampleParams(1, 399, 399).build();
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler integrator{&model, {0.0008}};
  CGMethod lesSolver;
  HorizonProblem problem{model, integrator, {.horizon = 1, .mpcStepsize = 0.5}};
  BFGS optimizer{problem, lesSolver, BFGS::Settings{}};
  ProjectedGradient preOptimizer{problem, {.maxSteps = 20}};
  int steps;
  MPC mpc;
  std::vector<double> x;
  std::vector<double> u;

  explicit ShortRun(int steps)
      : steps(steps),
        mpc(&optimizer, &preOptimizer, loopSettings(1, steps, 0.5, 1, 399, 399, false, true, 10.0),
            ProgressSink::none()),
        x(399),
        u(399, 0.0) {
    model.initialState(x.data());
    mpc.setKeepHistory(true);
  }
  void run() { mpc.calc(0.0, x.data(), u.data()); }
};

std::vector<double> numbers(const std::string& line) {
  std::vector<double> values;
  const char* p = line.c_str();
  for (char* end = nullptr;; p = end) {
    const double v = std::strtod(p, &end);
    if (end == p) {
      return values;
    }
    values.push_back(v);
  }
}

double lineSum(const std::string& name, std::size_t column) {
  double s = 0.0;
  for (const std::string& line : readLines(name)) {
    s += numbers(line).at(column);
  }
  return s;
}

// Two steps of the default run, checked by 20 000 paths at the model's dt:
// at every sampling instant the histogram lies from the density as far as
// sampling noise puts it (its squared distance, close to a chi-square law of
// about 28 degrees of freedom on this grid, within a factor of 2.6 from its
// mean and above a quarter of it, both beyond four standard deviations),
// the means agree within four standard errors, and nothing is absorbed. The
// summary names the largest distance and the largest ratio of distance to
// noise, each with the instant where the file's lines show it.
TEST(EnsembleValidationTest, ShortDefaultRunAgreesWithItsProcessAtTheMonteCarloLevel) {
  ScratchDir scratch;
  ShortRun r(2);
  r.run();
  const ControlledSde sde(r.model.process(), r.model.grid(), r.model.getControlDimension());
  ParticleEnsemble ensemble(sde, paths(20000, 1, 0.0008, 4));
  DensityEstimator estimator(r.model.grid(), {0.0});
  fpmpctest::RecordingSink progress;
  EnsembleValidation validation(ensemble, estimator, progress);
  const EnsembleValidation::Summary summary =
      validation.run(0.0, 0.5, 2, r.mpc.getAppliedControls(), r.mpc.getRecordedStates(),
                     EnsembleValidation::fileName);
  // The start of the paths and each interval.
  std::vector<int> intervals;
  for (const fpmpctest::RecordingSink::Event& event : progress.events) {
    intervals.push_back(event.count);
    EXPECT_EQ(event.kind, "ensembleAdvanced");
    EXPECT_EQ(event.value, 2.0);
  }
  EXPECT_EQ(intervals, (std::vector<int>{0, 1, 2}));

  const std::vector<std::string> lines = readLines(EnsembleValidation::fileName);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], EnsembleValidation::header);
  EXPECT_EQ(lines[4], "#summary: " + summary.text());
  double largestDistance = 0.0;
  double largestDistanceTime = -1.0;
  double largestRatio = 0.0;
  double largestRatioTime = -1.0;
  for (int k = 0; k <= 2; ++k) {
    const std::vector<double> v = numbers(lines[k + 1]);
    ASSERT_EQ(v.size(), 9u) << lines[k + 1];
    EXPECT_DOUBLE_EQ(v[0], 0.5 * k);
    const double ratio = v[1] / v[2];
    if (v[1] > largestDistance) {
      largestDistance = v[1];
      largestDistanceTime = v[0];
    }
    if (ratio > largestRatio) {
      largestRatio = ratio;
      largestRatioTime = v[0];
    }
    EXPECT_GT(ratio, 0.5) << "t = " << v[0];
    EXPECT_LT(ratio, 1.6) << "t = " << v[0];
    EXPECT_NEAR(v[3], v[4], 4.0 * std::sqrt(v[5] / 20000)) << "t = " << v[0];
    EXPECT_EQ(v[7], 0.0);
    EXPECT_NEAR(v[8], 0.0, 1e-6);
  }
  EXPECT_LT(summary.largestMeanDeviation, 4.0);
  EXPECT_EQ(summary.absorbed, 0.0);
  // The file's values have six digits.
  EXPECT_NEAR(summary.largestDistance, largestDistance, 1e-5 * largestDistance);
  EXPECT_EQ(summary.largestDistanceTime, largestDistanceTime);
  EXPECT_NEAR(summary.largestNoiseRatio, largestRatio, 2e-5 * largestRatio);
  EXPECT_EQ(summary.largestNoiseRatioTime, largestRatioTime);
}

// Two steps on 100 000 paths at the model's dt, estimated by the plain
// histogram: every state is finite and carries the surviving mass, the
// model's prediction is recorded beside it, and the closed-loop state cost
// is that of the model as its own plant plus what the histogram's sampling
// noise adds on average, alpha / 2 h sum_i var(rho^_i) =
// alpha / 2 sum_i rho_i (1 - rho_i h) / N per step (a quarter of the cost at
// this N). What remains, the noise's fluctuation and the model's own
// discretisation error, stays within a fifth of the cost.
TEST(ParticlePlantTest, ShortRunOnTheProcessKeepsItsMassAndTheModelsCostUpToNoise) {
  ScratchDir scratch;
  ShortRun modelRun(2);
  modelRun.run();
  const double modelStateCost = lineSum("statecosts.txt", 0);
  const std::vector<std::string> modelTrajectory = readLines("trajectory.txt");

  ShortRun plantRun(2);
  const ControlledSde sde(plantRun.model.process(), plantRun.model.grid(),
                          plantRun.model.getControlDimension());
  const long long N = 100000;
  ParticleEnsemble ensemble(sde, paths(N, 3, 0.0008, 4));
  DensityEstimator estimator(plantRun.model.grid(), {0.0});
  ParticlePlant plant(ensemble, estimator);
  plantRun.mpc.setPlant(&plant, &plantRun.model);
  plantRun.run();

  ASSERT_EQ(ensemble.survivors(), N);
  const double h = plantRun.model.grid().spacing();
  const std::span<const double> states = plantRun.mpc.getRecordedStates();
  double noiseCost = 0.0;
  for (int k = 0; k <= 2; ++k) {
    const std::span<const double> rho = states.subspan(399 * k, 399);
    for (const double v : rho) {
      ASSERT_TRUE(std::isfinite(v));
      if (k > 0) {
        noiseCost += 0.5 * v * (1.0 - v * h) / static_cast<double>(N);
      }
    }
    EXPECT_NEAR(estimator.moments(rho).mass, 1.0, 1e-12) << k;
  }
  const std::vector<std::string> trajectory = readLines("trajectory.txt");
  const std::vector<std::string> predicted = readLines("predictedTrajectory.txt");
  ASSERT_EQ(trajectory.size(), 3u);
  ASSERT_EQ(predicted.size(), 3u);
  EXPECT_EQ(predicted[0], modelTrajectory[0]);
  EXPECT_NE(trajectory[0], modelTrajectory[0]);

  const double plantStateCost = lineSum("statecosts.txt", 0);
  EXPECT_GT(noiseCost, 0.2 * modelStateCost);
  EXPECT_NEAR(plantStateCost, modelStateCost + noiseCost, 0.2 * modelStateCost);
  EXPECT_NEAR(lineSum("stagecosts.txt", 0), plantStateCost + lineSum("controlcosts.txt", 0),
              1e-5 * plantStateCost);
}

}  // namespace
