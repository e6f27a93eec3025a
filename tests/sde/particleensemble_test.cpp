// The ensemble against exact laws: the Gaussian density of the
// Ornstein-Uhlenbeck process, the initial densities of the examples, the
// survival of Brownian motion in an interval; and its reproducibility.

#include "sde/particleensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/expressionprocess.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "sde/densityestimator.h"
#include "support/recordingsink.h"

namespace {

// The settings of an ensemble of N paths.
ParticleEnsemble::Settings paths(long long N, std::uint64_t seed, double dt, int threads) {
  return {.paths = N, .seed = seed, .dt = dt, .threads = threads};
}

// Example 1 (mu = 1, sigma = 0.8, start N(0, 0.04)): the Gaussian law at
// time t under the constant control u.
double ouMean(double u, double t) { return u * (1.0 - std::exp(-t)); }
double ouVariance(double t) { return 0.32 + (0.04 - 0.32) * std::exp(-2.0 * t); }

std::vector<double> gaussianOnGrid(const FokkerPlanck1D& model, double mean, double variance) {
  std::vector<double> rho(static_cast<std::size_t>(model.getStateDimension()));
  for (int i = 0; i < model.getStateDimension(); ++i) {
    const double d = model.grid().point(i) - mean;
    rho[i] = std::exp(-d * d / (2.0 * variance)) / std::sqrt(2.0 * std::numbers::pi * variance);
  }
  return rho;
}

// ||a - b|| / ||b|| with the grid's quadrature.
double relativeDistance(const DensityEstimator& estimator, const std::vector<double>& a,
                        const std::vector<double>& b) {
  return estimator.l2Distance(a, b) / estimator.l2Norm(b);
}

// Sampling noise of the histogram of N paths against rho. The count of
// cell i is binomial with p_i = rho_i h, so E h sum (rho^_i - rho_i)^2 =
// sum_i p_i (1 - p_i) / (N h), and the squared distance, a sum of many
// nearly independent cell terms, spreads about that by a relative standard
// deviation of sqrt(2 sum p_i^2) / sum p_i.
struct SamplingNoise {
  double rms;     // root mean square of the relative distance
  double spread;  // relative standard deviation of its square
};

SamplingNoise samplingNoise(const DensityEstimator& estimator, const std::vector<double>& rho,
                            double h, long long N) {
  double mean = 0.0;
  double sum = 0.0;
  double squares = 0.0;
  for (const double r : rho) {
    const double p = r * h;
    mean += p * (1.0 - p);
    sum += p;
    squares += p * p;
  }
  return {std::sqrt(mean / (static_cast<double>(N) * h)) / estimator.l2Norm(rho),
          std::sqrt(2.0 * squares) / sum};
}

// The histogram's distance from rho is at the sampling-noise level: its
// square within four spreads of the expected value.
void expectSamplingNoiseLevel(const DensityEstimator& estimator,
                              const std::vector<double>& histogram, const std::vector<double>& rho,
                              double h, long long N) {
  const SamplingNoise noise = samplingNoise(estimator, rho, h, N);
  const double ratio = relativeDistance(estimator, histogram, rho) / noise.rms;
  EXPECT_NEAR(ratio * ratio, 1.0, 4.0 * noise.spread) << N << " paths";
}

struct OuCase {
  std::string name;
  int controlDim;
  double u;
  // Example 1 stated by formulas: each thread evaluates its own copy, and
  // the initial law is sampled by inversion of the density on a fine grid.
  bool formulas = false;
};

// Example 1's process stated by formulas, with the densities as a user
// writes them.
std::shared_ptr<const Process> example1Formulas() {
  return std::make_shared<ExpressionProcess>(
      ExpressionProcess::Formulas{
          "-x", "1", "0.8^2", "normal(x, 0, 0.2)", "normal(x, 2*sin(pi*t/5), 0.2)", {}},
      ExpressionProcess::Settings{-5.0, 5.0, 8192});
}

std::unique_ptr<FokkerPlanck1D> example1Model(int n, int m, bool formulas) {
  ModelParams p = exampleParams(1, n, m);
  if (formulas) {
    p.own = example1Formulas();
  }
  return p.build();
}

void PrintTo(const OuCase& c, std::ostream* os) { *os << c.name; }

class OrnsteinUhlenbeckTest : public ::testing::TestWithParam<OuCase> {};

// Ten closed-loop intervals of 0.5 to t = 5 under a constant control: mean
// u / mu (1 - e^{-mu t}), variance sigma^2 / (2 mu) + (0.04 - sigma^2 /
// (2 mu)) e^{-2 mu t}. At dt = 0.005 the Euler-Maruyama bias of the variance
// (a factor 1 / (1 - mu dt / 2)) is a quarter of a standard error.
TEST_P(OrnsteinUhlenbeckTest, MeanAndVarianceAtTimeFiveWithinStandardErrors) {
  const OuCase& c = GetParam();
  const auto model = example1Model(399, c.controlDim, c.formulas);
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  ParticleEnsemble ensemble(sde, paths(20000, 7, 0.005, 4));
  ensemble.reset();
  const std::vector<double> u(static_cast<std::size_t>(c.controlDim), c.u);
  for (int k = 0; k < 10; ++k) {
    ensemble.advance(0.0, u, 0.5);
  }
  EXPECT_EQ(ensemble.getStepsTaken(), 1000);
  const ParticleEnsemble::Moments m = ensemble.moments();
  EXPECT_EQ(m.survivors, 20000);
  EXPECT_NEAR(m.mean, ouMean(c.u, 5.0), 4.0 * m.meanStandardError());
  EXPECT_NEAR(m.variance, ouVariance(5.0), 4.0 * m.varianceStandardError());
  // The standard errors themselves are those of a Gaussian sample.
  EXPECT_NEAR(m.varianceStandardError(), ouVariance(5.0) * std::sqrt(2.0 / 20000), 3e-4);
}

INSTANTIATE_TEST_SUITE_P(ConstantControls, OrnsteinUhlenbeckTest,
                         ::testing::Values(OuCase{"ScalarControl", 1, 1.5},
                                           OuCase{"DistributedControl", 399, -1.0},
                                           OuCase{"ScalarControlOfFormulas", 1, 1.5, true},
                                           OuCase{"DistributedControlOfFormulas", 399, -1.0, true}),
                         [](const auto& info) { return info.param.name; });

// At t = 1 the histogram of N paths lies as far from the exact Gaussian as
// sampling noise alone puts it, for N over two decades: the distance falls
// like N^{-1/2}, with no floor of a bias in the step or the cells. A grid of
// 999 points (h = 0.01) makes the distance an average over many cells.
TEST(ParticleEnsembleTest, HistogramDistanceToTheExactGaussianFallsLikeOneOverRootN) {
  const auto model = exampleParams(1, 999, 1).build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  DensityEstimator estimator(model->grid(), {0.0});
  const std::vector<double> exact = gaussianOnGrid(*model, ouMean(1.5, 1.0), ouVariance(1.0));
  const std::vector<double> u = {1.5};
  std::vector<double> rho(999);
  for (const long long N : {2000LL, 20000LL, 200000LL}) {
    ParticleEnsemble ensemble(sde, paths(N, 11, 0.005, 4));
    ensemble.reset();
    ensemble.advance(0.0, u, 1.0);
    estimator.histogram(ensemble.getPositions(), ensemble.getAbsorbed(), rho);
    expectSamplingNoiseLevel(estimator, rho, exact, model->grid().spacing(), N);
  }
}

struct InitialLaw {
  int exampleNo;
  double mean;
  double variance;
};

void PrintTo(const InitialLaw& c, std::ostream* os) { *os << "Example" << c.exampleNo; }

class InitialLawTest : public ::testing::TestWithParam<InitialLaw> {};

// The exact samples of the initial law: their mean and variance against
// those of the law and of the model's initial density on its grid.
TEST_P(InitialLawTest, MomentsOfTheLawAndOfTheModelsInitialDensity) {
  const InitialLaw& law = GetParam();
  const auto model = exampleParams(law.exampleNo, 399, 399).build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  ParticleEnsemble ensemble(sde, paths(100000, 3, 0.001, 4));
  ensemble.reset();
  const ParticleEnsemble::Moments m = ensemble.moments();
  EXPECT_EQ(m.survivors, 100000);
  EXPECT_NEAR(m.mean, law.mean, 4.0 * m.meanStandardError());
  EXPECT_NEAR(m.variance, law.variance, 4.0 * m.varianceStandardError());

  std::vector<double> initial(399);
  model->initialState(initial.data());
  const DensityEstimator::Moments grid = DensityEstimator(model->grid(), {0.0}).moments(initial);
  EXPECT_NEAR(grid.mass, 1.0, 1e-9);
  EXPECT_NEAR(grid.mean, law.mean, 1e-9);
  EXPECT_NEAR(grid.variance, law.variance, 1e-9);
}

// N(0, 0.2^2), and the log-normal law exp(0.8 + 0.1 Z): mean e^{0.805},
// variance (e^{0.01} - 1) e^{1.61}.
INSTANTIATE_TEST_SUITE_P(Examples, InitialLawTest,
                         ::testing::Values(InitialLaw{1, 0.0, 0.04},
                                           InitialLaw{3, std::exp(0.805),
                                                      (std::exp(0.01) - 1.0) * std::exp(1.61)}));

// Brownian motion (mu = 0, u = 0, sigma = 0.8) on (-a, a), a = 1, from
// N(0, s^2), s = 0.2: the survival probability at t is
//   S(t) = sum_k 4 / ((2k+1) pi) (-1)^k exp(-w_k^2 (s^2 + sigma^2 t) / 2),
// w_k = (2k+1) pi / (2a). Checked only at the step times, a path survives a
// little longer: to first order as if the interval were wider by
// 0.5826 sigma sqrt(h) at each end.
double brownianSurvival(double a, double t) {
  double s = 0.0;
  for (int k = 0; k < 50; ++k) {
    const double odd = 2.0 * k + 1.0;
    const double w = odd * std::numbers::pi / (2.0 * a);
    s += (k % 2 == 0 ? 1.0 : -1.0) * 4.0 / (odd * std::numbers::pi) *
         std::exp(-w * w * (0.04 + 0.64 * t) / 2.0);
  }
  return s;
}

TEST(ParticleEnsembleTest, SurvivalInAnIntervalAsBrownianMotionWithDiscreteMonitoring) {
  ModelParams p = exampleParams(1, 79, 1);
  p.mu = 0.0;
  p.xLeft = -1.0;
  p.lengthX = 2.0;
  const auto model = p.build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  const long long N = 60000;
  const double h = 0.002;
  ParticleEnsemble ensemble(sde, paths(N, 5, h, 4));
  ensemble.reset();
  ensemble.advance(0.0, std::vector<double>{0.0}, 0.5);
  const double survived = static_cast<double>(ensemble.survivors()) / static_cast<double>(N);
  const double expected = brownianSurvival(1.0 + 0.5826 * 0.8 * std::sqrt(h), 0.5);
  const double standardError = std::sqrt(expected * (1.0 - expected) / static_cast<double>(N));
  EXPECT_NEAR(survived, expected, 4.0 * standardError);
  // The uncorrected interval is many standard errors away: the test sees
  // absorption at the steps.
  EXPECT_GT(expected - brownianSurvival(1.0, 0.5), 6.0 * standardError);
}

// Example 1 with a control that varies along the grid and drives paths
// towards the right end, so that absorption takes part.
struct Reproduction {
  explicit Reproduction(bool formulas = false) : model(example1Model(99, 99, formulas)), u(99) {
    for (int i = 0; i < 99; ++i) {
      u[i] = 5.0 + 2.0 * std::sin(0.1 * i);
    }
  }
  std::unique_ptr<FokkerPlanck1D> model;
  ControlledSde sde{model->process(), model->grid(), model->getControlDimension()};
  std::vector<double> u;
  ParticleEnsemble run(std::uint64_t seed, int threads, const std::vector<double>& intervals) {
    ParticleEnsemble e(sde, paths(10000, seed, 0.01, threads));
    e.reset();
    for (const double T : intervals) {
      e.advance(0.0, u, T);
    }
    return e;
  }
};

bool samePaths(const ParticleEnsemble& a, const ParticleEnsemble& b) {
  const auto pa = a.getPositions();
  const auto pb = b.getPositions();
  const auto aa = a.getAbsorbed();
  const auto ab = b.getAbsorbed();
  return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()) &&
         std::equal(aa.begin(), aa.end(), ab.begin(), ab.end());
}

// Also for formulas, which every thread evaluates with its own copy.
TEST(ParticleEnsembleTest, SameSeedSamePathsBitForBitWhateverTheThreads) {
  for (const bool formulas : {false, true}) {
    Reproduction r(formulas);
    const std::vector<double> intervals = {0.5, 0.5, 0.5};
    const ParticleEnsemble one = r.run(42, 1, intervals);
    EXPECT_GT(one.survivors(), 100);
    EXPECT_LT(one.survivors(), 9900);
    for (const int threads : {2, 3, 8, 0}) {
      EXPECT_TRUE(samePaths(one, r.run(42, threads, intervals)))
          << threads << " threads" << (formulas ? ", formulas" : "");
    }
    EXPECT_FALSE(samePaths(one, r.run(43, 4, intervals)));
  }
}

// The normals belong to the step numbers: one interval of 1.0 at dt = 0.01
// takes the same 100 steps of 0.01 as two intervals of 0.5 (and as 0.4 and
// 0.6, whose step counts are not multiples of four).
TEST(ParticleEnsembleTest, StepNumbersNotIntervalsChooseTheNormals) {
  Reproduction r;
  const ParticleEnsemble whole = r.run(9, 3, {1.0});
  EXPECT_TRUE(samePaths(whole, r.run(9, 3, {0.5, 0.5})));
  EXPECT_TRUE(samePaths(whole, r.run(9, 3, {0.3, 0.7})));
  EXPECT_EQ(whole.getStepsTaken(), 100);
}

TEST(ParticleEnsembleTest, IntervalsTakeWholeStepsNoLongerThanDt) {
  const auto model = exampleParams(1, 39, 1).build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  const ParticleEnsemble e(sde, paths(1, 0, 0.0008, 1));
  EXPECT_EQ(e.stepCount(0.5), 625);
  EXPECT_EQ(e.stepCount(0.5008), 626);
  EXPECT_EQ(e.stepCount(0.0001), 1);
  EXPECT_EQ(e.stepCount(0.0), 0);
}

// While an interval is advanced, the calling thread reports the paths of
// the blocks finished so far: on one thread after each block of 1024 paths,
// the last one short; on several threads a rising count of its own blocks'
// moments. The start of the paths reports nothing.
TEST(ParticleEnsembleTest, ReportsThePathsAdvancedAsTheirBlocksFinish) {
  Reproduction r;
  for (const int threads : {1, 4}) {
    fpmpctest::RecordingSink sink;
    ParticleEnsemble e(r.sde, paths(2500, 1, 0.01, threads), sink);
    e.reset();
    EXPECT_TRUE(sink.events.empty());
    e.advance(0.0, r.u, 0.1);
    ASSERT_FALSE(sink.events.empty()) << threads << " threads";
    int previous = 0;
    for (const fpmpctest::RecordingSink::Event& event : sink.events) {
      EXPECT_EQ(event.kind, "pathsAdvanced");
      EXPECT_EQ(event.value, 2500.0);
      EXPECT_GT(event.count, previous) << threads << " threads";
      EXPECT_LE(event.count, 2500);
      previous = event.count;
    }
    if (threads == 1) {
      ASSERT_EQ(sink.events.size(), 3u);
      EXPECT_EQ(sink.events[0].count, 1024);
      EXPECT_EQ(sink.events[1].count, 2048);
      EXPECT_EQ(sink.events[2].count, 2500);
    }
  }
}

TEST(ParticleEnsembleTest, RefusesBadSettings) {
  const auto model = exampleParams(1, 39, 1).build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  EXPECT_THROW(ParticleEnsemble(sde, paths(0, 1, 0.001, 1)), std::invalid_argument);
  EXPECT_THROW(ParticleEnsemble(sde, paths(10, 1, 0.0, 1)), std::invalid_argument);
  EXPECT_THROW(ParticleEnsemble(sde, paths(10, 1, std::nan(""), 1)), std::invalid_argument);
  EXPECT_THROW(ParticleEnsemble(sde, paths(10, 1, 0.001, -1)), std::invalid_argument);
}

}  // namespace
