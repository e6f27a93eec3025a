// The ensemble of the plane against exact laws: the normal law of the
// Ornstein-Uhlenbeck process under constant and linear feedback controls,
// the histogram against its density, the survival of Brownian motion in a
// rectangle, a drift that takes every path out; and its reproducibility.

#include "sde/planeparticleensemble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "model/planeexpressionprocess.h"
#include "model/planegaussian.h"
#include "model/planegrid.h"
#include "model/planeornsteinuhlenbeck.h"
#include "sde/planedensityestimator.h"
#include "support/planefixtures.h"
#include "support/samplingnoise.h"

namespace {

using G = PlaneGaussian;

SamplePaths::Settings paths(long long N, std::uint64_t seed, double dt, int threads) {
  return {.paths = N, .seed = seed, .dt = dt, .threads = threads};
}

// The square [-4, 4]^2 with n x n interior points: the benchmark's paths
// stay far from its boundary.
std::shared_ptr<const PlaneGrid> square(int n) {
  return fpmpctest::planeGrid(n, n, -4.0, 8.0, -4.0, 8.0);
}

// The benchmark's process (Theta = [[1, 0.5], [-0.5, 1]], Sigma = diag(0.4,
// 0.3), from N((-1.5, -1), 0.2^2 I)) as built in, or stated by formulas as
// a user writes them (each thread evaluates its own copy; the initial law
// is sampled from the density on a fine grid of cells).
const PlaneGaussian::Matrix kTheta = {1.0, 0.5, -0.5, 1.0};
const PlaneGaussian::Matrix kSigmaSquared = {0.16, 0.0, 0.0, 0.09};

std::unique_ptr<PlaneProcess> benchmark(bool formulas) {
  if (!formulas) {
    return std::make_unique<PlaneOrnsteinUhlenbeck>(PlaneOrnsteinUhlenbeck::Settings{});
  }
  PlaneExpressionProcess::Formulas f;
  f.drift = {"-(x + 0.5*y)", "-(-0.5*x + y)"};
  f.diffusion = {"0.4^2", "0.3^2"};
  f.initialDensity = "normal(x, -1.5, 0.2) * normal(y, -1, 0.2)";
  f.desiredDensity = "1";
  return std::make_unique<PlaneExpressionProcess>(
      f, PlaneExpressionProcess::Settings{-4.0, 4.0, -4.0, 4.0, 512});
}

// Brownian motion with a constant drift b and diffusions D_1, D_2, started
// from N(0, s0^2 I).
class DriftingBrownianMotion final : public PlaneProcess {
 public:
  DriftingBrownianMotion(G::Vector b, G::Vector D, double s0) : b(b), D(D), s0(s0) {}
  double uncontrolledDrift(int k, double, double, double) const override { return b[k]; }
  double controlGain(int k, int l, double, double, double) const override {
    return k == l ? 1.0 : 0.0;
  }
  double diffusion(int k, double, double, double) const override { return D[k]; }
  double initialDensity(double, double) const override { return 0.0; }
  void initialSample(double z1, double z2, double& x, double& y) const override {
    x = s0 * z1;
    y = s0 * z2;
  }
  double desiredDensity(double, double, double) const override { return 0.0; }
  double controlReference(int, double, double) const override { return 0.0; }

 private:
  G::Vector b;
  G::Vector D;
  double s0;
};

enum class Control { Constant, ConstantPerPoint, LinearFeedback };

struct OuCase {
  std::string name;
  Control control;
  bool formulas;
};

void PrintTo(const OuCase& c, std::ostream* os) { *os << c.name; }

// The control of a case: c = (1, -0.5) everywhere, as 2 values or at every
// point, or c - k (x, y) at every point with k = 0.5, which bilinear
// interpolation reproduces exactly and which turns Theta into Theta + k I.
constexpr double kFeedback = 0.5;
const G::Vector kControl = {1.0, -0.5};

std::vector<double> controlOf(Control control, const PlaneGrid& grid) {
  if (control == Control::Constant) {
    return {kControl[0], kControl[1]};
  }
  const double k = control == Control::LinearFeedback ? kFeedback : 0.0;
  std::vector<double> u(2 * static_cast<std::size_t>(grid.size()));
  for (int j = 0; j < grid.ny(); ++j) {
    for (int i = 0; i < grid.nx(); ++i) {
      u[grid.index(i, j)] = kControl[0] - k * grid.x().point(i);
      u[grid.size() + grid.index(i, j)] = kControl[1] - k * grid.y().point(j);
    }
  }
  return u;
}

class PlaneOrnsteinUhlenbeckTest : public testing::TestWithParam<OuCase> {};

// The law stays normal: m(t) = e^{-Theta t} m0 + Theta^{-1} (I - e^{-Theta
// t}) c, P(t) = e^{-Theta t} (P0 - P_inf) e^{-Theta^T t} + P_inf. The sample
// mean and covariance of 20 000 paths at t = 0 and after two intervals of
// 0.5 lie within five standard errors of them. At dt = 0.001 the
// Euler-Maruyama bias of the mean (about t dt / 2 |Theta^2 e^{-Theta t} (m0
// - m_inf)|) is half a standard error.
TEST_P(PlaneOrnsteinUhlenbeckTest, MeanAndCovarianceWithinStandardErrors) {
  const OuCase& c = GetParam();
  const auto grid = square(79);
  const std::unique_ptr<PlaneProcess> process = benchmark(c.formulas);
  const std::vector<double> u = controlOf(c.control, *grid);
  const PlaneSde sde(*process, *grid, static_cast<int>(u.size()));
  const long long N = 20000;
  PlaneParticleEnsemble ensemble(sde, paths(N, 7, 0.001, 4));
  ensemble.reset();

  const double k = c.control == Control::LinearFeedback ? kFeedback : 0.0;
  const G::Matrix theta = {kTheta[0] + k, kTheta[1], kTheta[2], kTheta[3] + k};
  G::Vector mean = {-1.5, -1.0};
  G::Matrix P = {0.04, 0.0, 0.0, 0.04};
  const auto expectLaw = [&](const char* when) {
    const PlaneParticleEnsemble::Moments m = ensemble.moments();
    ASSERT_EQ(m.survivors, N) << when;
    for (int e = 0; e < 2; ++e) {
      EXPECT_NEAR(m.mean[e], mean[e], 5.0 * m.meanStandardError[e]) << when << " mean " << e;
    }
    const std::array<double, 3> exact = {P[0], P[3], P[1]};
    for (int e = 0; e < 3; ++e) {
      EXPECT_NEAR(m.covariance[e], exact[e], 5.0 * m.covarianceStandardError[e])
          << when << " covariance entry " << e;
    }
  };
  expectLaw("t = 0");
  ensemble.advance(0.0, u, 0.5);
  ensemble.advance(0.5, u, 0.5);
  EXPECT_EQ(ensemble.getStepsTaken(), 1000);
  G::propagate(theta, kSigmaSquared, kControl, 1.0, mean, P);
  expectLaw("t = 1");
  // The standard error of a variance is that of a normal sample.
  const PlaneParticleEnsemble::Moments m = ensemble.moments();
  EXPECT_NEAR(m.covarianceStandardError[0], P[0] * std::sqrt(2.0 / N),
              0.1 * P[0] * std::sqrt(2.0 / N));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, PlaneOrnsteinUhlenbeckTest,
    testing::Values(OuCase{"ConstantControl", Control::Constant, false},
                    OuCase{"ConstantControlAtEveryPoint", Control::ConstantPerPoint, false},
                    OuCase{"LinearFeedbackAtEveryPoint", Control::LinearFeedback, false},
                    OuCase{"ConstantControlOfFormulas", Control::Constant, true},
                    OuCase{"LinearFeedbackOfFormulas", Control::LinearFeedback, true}),
    [](const testing::TestParamInfo<OuCase>& info) { return info.param.name; });

// The normal density N(m, P) on the grid, and its cell-averaging error: the
// mean of a density over a cell of hx by hy exceeds its centre value by
// (hx^2 rho_xx + hy^2 rho_yy) / 24 to leading order, with rho_xx = rho (g_x^2
// - Q_xx), g = Q (x - m), Q = P^{-1}.
struct GaussianOnGrid {
  std::vector<double> density;
  std::vector<double> cellError;
};

GaussianOnGrid gaussianOnGrid(const PlaneGrid& grid, const G::Vector& m, const G::Matrix& P) {
  const G::Matrix Q = G::inverse(P);
  const double hx = grid.x().spacing();
  const double hy = grid.y().spacing();
  GaussianOnGrid g;
  for (int j = 0; j < grid.ny(); ++j) {
    for (int i = 0; i < grid.nx(); ++i) {
      const double x = grid.x().point(i);
      const double y = grid.y().point(j);
      const G::Vector q = G::apply(Q, {x - m[0], y - m[1]});
      const double rho = G::density(m, P, x, y);
      g.density.push_back(rho);
      g.cellError.push_back(
          (hx * hx * rho * (q[0] * q[0] - Q[0]) + hy * hy * rho * (q[1] * q[1] - Q[3])) / 24.0);
    }
  }
  return g;
}

// The histogram of 50 000 paths at t = 0.5 on cells of 0.05 x 0.05 against
// the exact density at the grid points: the expected squared L2 distance is
// that of the binomial counts plus the squared cell-averaging error (the
// counts are unbiased for the cell means), and the distance's square lies
// within four spreads of it. The mass is the surviving share.
TEST(PlaneParticleEnsembleTest, HistogramAgainstTheExactDensityWithinNoiseAndCellSize) {
  const auto grid = square(159);
  const std::unique_ptr<PlaneProcess> process = benchmark(false);
  const PlaneSde sde(*process, *grid, 2);
  const long long N = 50000;
  PlaneParticleEnsemble ensemble(sde, paths(N, 11, 0.002, 4));
  ensemble.reset();
  ensemble.advance(0.0, std::vector<double>{kControl[0], kControl[1]}, 0.5);
  G::Vector mean = {-1.5, -1.0};
  G::Matrix P = {0.04, 0.0, 0.0, 0.04};
  G::propagate(kTheta, kSigmaSquared, kControl, 0.5, mean, P);
  const GaussianOnGrid exact = gaussianOnGrid(*grid, mean, P);

  const PlaneDensityEstimator estimator(*grid, {0.0});
  std::vector<double> rho(static_cast<std::size_t>(grid->size()));
  estimator.histogram(ensemble.getPositions(), ensemble.getAbsorbed(), rho);
  EXPECT_NEAR(estimator.mass(rho), static_cast<double>(ensemble.survivors()) / N, 1e-12);

  const fpmpctest::SamplingNoise noise = fpmpctest::samplingNoise(estimator, exact.density, N);
  const double noiseSquared = std::pow(noise.rms * estimator.l2Norm(exact.density), 2);
  const double cellSquared = std::pow(estimator.l2Norm(exact.cellError), 2);
  const double distanceSquared = std::pow(estimator.l2Distance(rho, exact.density), 2);
  EXPECT_NEAR(distanceSquared / (noiseSquared + cellSquared), 1.0, 4.0 * noise.spread);
}

// Smoothing by the product kernel keeps the mass and the means and adds the
// kernel's variance sum_m w_m (m h)^2 to each variance, the covariance
// unchanged (the paths lie far from the boundary, where nothing is cut).
TEST(PlaneParticleEnsembleTest, EstimateAddsTheKernelsVarianceToTheHistograms) {
  const auto grid = fpmpctest::planeGrid(99, 79, -4.0, 8.0, -3.5, 7.0);
  const std::unique_ptr<PlaneProcess> process = benchmark(false);
  const PlaneSde sde(*process, *grid, 2);
  PlaneParticleEnsemble ensemble(sde, paths(20000, 3, 0.01, 4));
  ensemble.reset();
  ensemble.advance(0.0, std::vector<double>{kControl[0], kControl[1]}, 0.5);

  const double width = 0.15;
  PlaneDensityEstimator smoothing(*grid, {width});
  const PlaneDensityEstimator plain(*grid, {0.0});
  std::vector<double> histogram(static_cast<std::size_t>(grid->size()));
  std::vector<double> estimate(histogram.size());
  plain.histogram(ensemble.getPositions(), ensemble.getAbsorbed(), histogram);
  smoothing.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), estimate);
  const auto kernelVariance = [&](double h) {
    double sum = 0.0;
    double second = 0.0;
    for (int m = -100; m <= 100; ++m) {
      const double r = m * h / width;
      if (std::abs(m * h) <= 4.0 * width + h) {
        const double g = std::exp(-0.5 * r * r);
        sum += g;
        second += g * (m * h) * (m * h);
      }
    }
    return second / sum;
  };
  const PlaneDensityEstimator::Moments a = plain.moments(histogram);
  const PlaneDensityEstimator::Moments b = smoothing.moments(estimate);
  EXPECT_NEAR(b.mass, a.mass, 1e-12);
  EXPECT_NEAR(b.mean[0], a.mean[0], 1e-12);
  EXPECT_NEAR(b.mean[1], a.mean[1], 1e-12);
  EXPECT_NEAR(b.covariance[0], a.covariance[0] + kernelVariance(grid->x().spacing()), 1e-12);
  EXPECT_NEAR(b.covariance[1], a.covariance[1] + kernelVariance(grid->y().spacing()), 1e-12);
  EXPECT_NEAR(b.covariance[2], a.covariance[2], 1e-12);
}

// Brownian motion (no drift, D = (0.64, 0.25)) from N(0, 0.2^2 I) in (-1, 1)
// x (-0.8, 0.8): the coordinates are independent, so the surviving share is
// S_1(t) S_2(t) with S(t) = sum_k 4 / ((2k+1) pi) (-1)^k exp(-w_k^2 (s0^2 + D
// t) / 2), w_k = (2k+1) pi / (2a). Checked only at the step times, a path
// survives a little longer: to first order as if the interval were wider by
// 0.5826 sqrt(D h) at each end.
double survival(double a, double D, double t) {
  double s = 0.0;
  for (int k = 0; k < 50; ++k) {
    const double odd = 2.0 * k + 1.0;
    const double w = odd * std::numbers::pi / (2.0 * a);
    s += (k % 2 == 0 ? 1.0 : -1.0) * 4.0 / (odd * std::numbers::pi) *
         std::exp(-w * w * (0.04 + D * t) / 2.0);
  }
  return s;
}

TEST(PlaneParticleEnsembleTest, SurvivalInARectangleAsBrownianMotionWithDiscreteMonitoring) {
  const auto grid = fpmpctest::planeGrid(19, 15, -1.0, 2.0, -0.8, 1.6);
  const DriftingBrownianMotion process({0.0, 0.0}, {0.64, 0.25}, 0.2);
  const PlaneSde sde(process, *grid, 2);
  const long long N = 60000;
  const double h = 0.002;
  PlaneParticleEnsemble ensemble(sde, paths(N, 5, h, 4));
  ensemble.reset();
  ensemble.advance(0.0, std::vector<double>{0.0, 0.0}, 0.4);
  const double survived = static_cast<double>(ensemble.survivors()) / static_cast<double>(N);
  const double shift = 0.5826 * std::sqrt(h);
  const double expected =
      survival(1.0 + shift * 0.8, 0.64, 0.4) * survival(0.8 + shift * 0.5, 0.25, 0.4);
  const double standardError = std::sqrt(expected * (1.0 - expected) / static_cast<double>(N));
  EXPECT_NEAR(survived, expected, 5.0 * standardError);
  EXPECT_GT(expected - survival(1.0, 0.64, 0.4) * survival(0.8, 0.25, 0.4), 6.0 * standardError);
}

struct PushCase {
  std::string name;
  G::Vector drift;
  // The coordinate the drift moves and the side of the rectangle it points
  // to.
  int coordinate;
  double side;
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class PushOutTest : public testing::TestWithParam<PushCase> {};

// A drift of 40 moves every path 20 lengths of the rectangle (-1, 1) x
// (-0.8, 0.8) in an interval of 0.5: none survives, and each keeps the
// position where it left, beyond the side the drift points to by less than
// a step.
TEST_P(PushOutTest, EveryPathIsAbsorbedWhereItLeft) {
  const PushCase& c = GetParam();
  const auto grid = fpmpctest::planeGrid(19, 15, -1.0, 2.0, -0.8, 1.6);
  const DriftingBrownianMotion process(c.drift, {0.01, 0.01}, 0.1);
  const PlaneSde sde(process, *grid, 2);
  PlaneParticleEnsemble ensemble(sde, paths(5000, 2, 0.001, 2));
  ensemble.reset();
  ensemble.advance(0.0, std::vector<double>{0.0, 0.0}, 0.5);
  EXPECT_EQ(ensemble.survivors(), 0);
  const std::span<const double> xy = ensemble.getPositions();
  const double outward = c.side > 0.0 ? 1.0 : -1.0;
  for (long long p = 0; p < ensemble.size(); ++p) {
    const double beyond = (xy[2 * p + c.coordinate] - c.side) * outward;
    ASSERT_GE(beyond, 0.0) << "path " << p;
    ASSERT_LT(beyond, 0.1) << "path " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drifts, PushOutTest,
    testing::Values(PushCase{"Right", {40.0, 0.0}, 0, 1.0}, PushCase{"Left", {-40.0, 0.0}, 0, -1.0},
                    PushCase{"Up", {0.0, 40.0}, 1, 0.8}, PushCase{"Down", {0.0, -40.0}, 1, -0.8}),
    [](const testing::TestParamInfo<PushCase>& info) { return info.param.name; });

// A control that varies over the grid and drives paths to the boundary, so
// that absorption takes part; the positions and flags of 1, 2 and all
// threads are the same bits, for the built-in process and for formulas
// (a copy per thread).
TEST(PlaneParticleEnsembleTest, SamePathsForOneTwoAndAllThreads) {
  const auto grid = fpmpctest::planeGrid(23, 17, -3.0, 6.0, -2.5, 5.0);
  std::vector<double> u(2 * static_cast<std::size_t>(grid->size()));
  for (int e = 0; e < grid->size(); ++e) {
    u[e] = 8.0 + 3.0 * std::sin(0.1 * e);
    u[grid->size() + e] = 2.0 * std::cos(0.07 * e);
  }
  for (const bool formulas : {false, true}) {
    const std::unique_ptr<PlaneProcess> process = benchmark(formulas);
    const PlaneSde sde(*process, *grid, static_cast<int>(u.size()));
    std::vector<PlaneParticleEnsemble> runs;
    for (const int threads : {1, 2, 0}) {
      PlaneParticleEnsemble e(sde, paths(5000, 9, 0.01, threads));
      e.reset();
      e.advance(0.0, u, 0.5);
      e.advance(0.5, u, 0.25);
      runs.push_back(std::move(e));
    }
    const long long survivors = runs[0].survivors();
    EXPECT_GT(survivors, 0) << formulas;
    EXPECT_LT(survivors, 5000) << formulas;
    for (const PlaneParticleEnsemble& other : {std::cref(runs[1]), std::cref(runs[2])}) {
      const auto a = runs[0].getPositions();
      const auto b = other.getPositions();
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << formulas;
      const auto fa = runs[0].getAbsorbed();
      const auto fb = other.getAbsorbed();
      EXPECT_TRUE(std::equal(fa.begin(), fa.end(), fb.begin(), fb.end())) << formulas;
    }
  }
}

}  // namespace
