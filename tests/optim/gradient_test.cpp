// The gradient evaluation over a horizon: finite differences (formulas and
// the intervals they re-integrate), the adjoint gradient against finite
// differences, and the comparison file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/projectedgradient.h"
#include "support/recordingsink.h"
#include "support/scratchdir.h"

namespace {

using Difference = HorizonProblem::LastComponentDifference;

// The horizon cost, integrated independently interval by interval.
double horizonCost(ScalingModel& model, double dt, int N, double Ts, double t0,
                   std::vector<double> x, const std::vector<double>& u) {
  RecordingEuler euler(&model, dt);
  const int n = model.getStateDimension();
  const int m = model.getControlDimension();
  std::vector<double> pair(2 * n);
  double J = 0.0;
  double t = t0;
  for (int i = 0; i < N; ++i) {
    std::copy(x.begin(), x.end(), pair.begin());
    euler.calc(t, Ts, x.data(), u.data() + i * m, nullptr);
    std::copy(x.begin(), x.end(), pair.begin() + n);
    J += model.stageCosts(t, Ts, pair.data(), u.data() + i * m);
    t += Ts;
  }
  return J;
}

std::vector<double> initialState(int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = 1.0 + 0.25 * i;
  return x;
}

std::vector<double> initialControl(int size) {
  std::vector<double> u(size);
  for (int e = 0; e < size; ++e) u[e] = 0.3 - 0.1 * e;
  return u;
}

struct DifferenceCase {
  int controlDim;
  Difference last;
};

const char* lastDifferenceName(const DifferenceCase& c) {
  return c.last == Difference::Forward ? "Forward" : "Backward";
}

void PrintTo(const DifferenceCase& c, std::ostream* os) {
  *os << "controlDim " << c.controlDim << ", " << lastDifferenceName(c)
      << " difference for the last component";
}

class FiniteDifferenceTest : public ::testing::TestWithParam<DifferenceCase> {};

// Components 0 .. m-2 take (J(u) - J(u - hE)) / h, the last component the
// chosen one-sided difference. With a large h and a curved cost the two
// differ by about h J'', far beyond the tolerance, so a swapped formula or a
// wrong component shows.
TEST_P(FiniteDifferenceTest, OneSidedDifferencesPerComponent) {
  const auto [m, last] = GetParam();
  const int n = 4, N = 3;
  const double Ts = 0.1, dt = 0.01, t0 = 0.5, h = 0.05;
  ScalingModel model(n, m, 2.0, 0.5, 0.25, -10.0, 10.0);
  RecordingEuler euler(&model, dt);
  HorizonProblem opt(model, euler, {.horizon = N, .mpcStepsize = Ts, .optimizerHu = h});

  const std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N * m);
  const std::vector<double> uSaved = u;
  std::vector<double> grad(N * m);
  opt.start(t0, x0.data());
  opt.numericalGradient(u.data(), grad.data(), last);

  const double J = horizonCost(model, dt, N, Ts, t0, x0, uSaved);
  double largestGap = 0.0;
  for (int e = 0; e < N * m; ++e) {
    std::vector<double> up = uSaved, down = uSaved;
    up[e] += h;
    down[e] -= h;
    const double forward = (horizonCost(model, dt, N, Ts, t0, x0, up) - J) / h;
    const double backward = (J - horizonCost(model, dt, N, Ts, t0, x0, down)) / h;
    const bool lastComponent = e % m == m - 1;
    const double expected = lastComponent && last == Difference::Forward ? forward : backward;
    EXPECT_NEAR(grad[e], expected, 1e-10) << "entry " << e;
    largestGap = std::max(largestGap, std::fabs(forward - backward));
    // The perturbation is undone by adding (subtracting) h back.
    EXPECT_NEAR(u[e], uSaved[e], 1e-15);
  }
  EXPECT_GT(largestGap, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Formulas, FiniteDifferenceTest,
                         ::testing::Values(DifferenceCase{1, Difference::Backward},
                                           DifferenceCase{1, Difference::Forward},
                                           DifferenceCase{2, Difference::Backward},
                                           DifferenceCase{2, Difference::Forward}),
                         [](const auto& info) {
                           return "ControlDim" + std::to_string(info.param.controlDim) + "Last" +
                                  lastDifferenceName(info.param);
                         });

// Each method's numerical gradient: the projected gradient method takes the
// forward difference for the last component of each interval, BFGS the
// backward difference everywhere. From a feasible start inside the box both
// make the first step u - sigma g with sigma = min(1 / ||g||, 1) (BFGS's
// first Newton step is du = -g exactly); with a large increment on a curved
// cost the other difference gives another point.
TEST(FiniteDifferenceTest, EachMethodTakesItsOwnDifference) {
  const int n = 4, N = 2, m = 2;
  ScalingModel model(n, m, 2.0, 0.5, 0.25, -10.0, 10.0);
  RecordingEuler euler(&model, 0.01);
  CGMethod cg({1000, 1e-12});
  HorizonProblem problem(
      model, euler,
      {.horizon = N, .mpcStepsize = 0.1, .optimizerHu = 0.05, .computeGradientNumerically = true});
  const std::vector<double> x0 = initialState(n);
  const std::vector<double> u0 = initialControl(N * m);
  auto firstStep = [&](Difference difference) {
    std::vector<double> u = u0, g(N * m);
    problem.start(0.0, x0.data());
    problem.numericalGradient(u.data(), g.data(), difference);
    // The step starts from u as the differences left it.
    const double sigma = std::min(1.0 / problem.space().norm(g.data()), 1.0);
    for (int e = 0; e < N * m; ++e) u[e] = sigma * -g[e] + u[e];
    return u;
  };
  ProjectedGradient pg(problem, {1e-9, 1, false}, fpmpctest::stdoutSink());
  BFGS bfgs(problem, cg, {1e-9, 1, false}, fpmpctest::stdoutSink());
  for (auto [optimizer, own, other] : {std::tuple<Optimizer*, Difference, Difference>{
                                           &pg, Difference::Forward, Difference::Backward},
                                       {&bfgs, Difference::Backward, Difference::Forward}}) {
    std::vector<double> x = x0, u = u0, costs(2), adjoint(n), desired(n);
    ::testing::internal::CaptureStdout();
    optimizer->calc(x.data(), u.data(), costs.data(), costs.data() + 1, 0.0, 1, 0, adjoint.data(),
                    desired.data());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(u, firstStep(own));
    EXPECT_NE(u, firstStep(other));
  }
}

// Perturbing an entry of interval j re-integrates intervals j .. N-1 only,
// starting from the stored state at the start of interval j.
TEST(FiniteDifferenceTest, PerturbationOfIntervalJNeverReintegratesEarlierIntervals) {
  const int n = 3, N = 4, m = 2;
  const double Ts = 0.25, dt = 0.05, t0 = 1.0;
  ScalingModel model(n, m, 1.0, 0.1, 0.5, -10.0, 10.0);
  RecordingEuler euler(&model, dt);
  HorizonProblem opt(model, euler, {.horizon = N, .mpcStepsize = Ts});
  const std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N * m);
  std::vector<double> grad(N * m);
  euler.forwardStarts.clear();
  opt.start(t0, x0.data());
  opt.numericalGradient(u.data(), grad.data(), Difference::Backward);

  std::vector<int> expected;
  for (int i = 0; i < N; ++i) expected.push_back(i);  // the unperturbed solution
  for (int j = 0; j < N; ++j) {
    for (int k = 0; k < m; ++k) {
      for (int l = j; l < N; ++l) expected.push_back(l);
    }
  }
  std::vector<int> intervals;
  for (double t : euler.forwardStarts) {
    intervals.push_back(static_cast<int>(std::lround((t - t0) / Ts)));
  }
  EXPECT_EQ(intervals, expected);
  EXPECT_EQ(euler.backwardCalls, 0);
}

struct AdjointCase {
  int controlDim;  // 1 or stateDim
  int horizon;
};

void PrintTo(const AdjointCase& c, std::ostream* os) {
  *os << (c.controlDim == 1 ? "scalar control" : "distributed control") << ", horizon "
      << c.horizon;
}

class AdjointGradientTest : public ::testing::TestWithParam<AdjointCase> {};

// The adjoint gradient against backward differences of the horizon cost.
//
// With controlDim 1 both are derivatives with respect to the one value of an
// interval. With controlDim = stateDim the adjoint gradient is the L2 density
// of the derivative (the gradient in the inner product h trap(.)), while the
// finite difference perturbs one entry: entry i equals h w_i times the
// density, w_i the trapezoid weight (1/2 at both ends, 1 inside).
//
// Tolerance: explicit Euler makes the adjoint gradient a first-order
// approximation of the derivative of the discrete cost; with dt = 0.001 and
// rates |u - a| <= 2 over a horizon of at most 0.3 the relative error is a
// few 1e-3 at most; the finite difference with h = 1e-6 adds about 1e-6. 1e-2
// of the largest entry separates this from a wrong adjoint: leaving out the
// state cost at inner sampling instants puts the first block of a horizon of
// three off by a large fraction of itself.
TEST_P(AdjointGradientTest, AgreesWithFiniteDifferencesBlockByBlock) {
  const auto [mSel, N] = GetParam();
  const int n = 5;
  const int m = mSel == 1 ? 1 : n;
  const double Ts = 0.1, dt = 0.001, t0 = 0.2, spacing = 0.2;
  ScalingModel model(n, m, 3.0, 0.05, spacing, -10.0, 10.0);
  RecordingEuler euler(&model, dt);
  HorizonProblem opt(model, euler, {.horizon = N, .mpcStepsize = Ts});
  const std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N * m);
  std::vector<double> adjoint(N * m), numeric(N * m);
  opt.start(t0, x0.data());
  opt.gradient(u.data(), adjoint.data());
  opt.numericalGradient(u.data(), numeric.data(), Difference::Backward);

  for (int i = 0; i < N; ++i) {
    double scale = 0.0;
    for (int k = 0; k < m; ++k) scale = std::max(scale, std::fabs(numeric[i * m + k]));
    ASSERT_GT(scale, 1e-3);
    for (int k = 0; k < m; ++k) {
      const double weight = m == 1 ? 1.0 : spacing * model.weight(k);
      EXPECT_NEAR(weight * adjoint[i * m + k], numeric[i * m + k], 1e-2 * scale)
          << "interval " << i << " component " << k;
    }
  }

  // The adjoint starts from the state cost's derivative at the end.
  const double tEnd = N * Ts + t0;
  const double* xEnd = opt.getStateTrajectory() + N * n;
  const double* pEnd = opt.getAdjointTrajectory() + N * n;
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(pEnd[k], (xEnd[k] - model.target(tEnd)) * model.alpha);
  }
}

INSTANTIATE_TEST_SUITE_P(Horizons, AdjointGradientTest,
                         ::testing::Values(AdjointCase{1, 1}, AdjointCase{0, 1}, AdjointCase{1, 2},
                                           AdjointCase{0, 2}, AdjointCase{1, 3}, AdjointCase{0, 3}),
                         [](const auto& info) {
                           return std::string(info.param.controlDim == 1 ? "Scalar"
                                                                         : "Distributed") +
                                  "Horizon" + std::to_string(info.param.horizon);
                         });

// The same comparison on the Fokker-Planck model of example 1 (coarser grid,
// horizon 0.1 in 100 steps, from its initial density and u = 0.5).
//
// Besides the first-order time error of the previous test, the adjoint and
// the gradient density (central differences of p or of x) are not the exact
// derivatives of the upwind-biased space discretisation, an error of first
// order in the grid spacing: with 159 interior points the largest deviation
// is a few per cent of the largest finite-difference entry, and halving the
// spacing about halves it. The test asks for 5% on 159 points and for the
// deviation to shrink by at least a quarter from 79 to 159 points.
struct DensityCase {
  bool distributed;  // controlDim = stateDim, else 1
  bool useDxpInGradient;
  int horizon;
};

void PrintTo(const DensityCase& c, std::ostream* os) {
  *os << (c.distributed ? "distributed control" : "scalar control") << ", useDxpInGradient "
      << c.useDxpInGradient << ", horizon " << c.horizon;
}

class DensityGradientTest : public ::testing::TestWithParam<DensityCase> {
 protected:
  // Largest deviation between the (weighted) adjoint gradient and the
  // finite-difference gradient, and the largest finite-difference entry, of
  // each interval.
  static std::vector<std::pair<double, double>> deviations(int n, const DensityCase& c) {
    const int m = c.distributed ? n : 1;
    const int N = c.horizon;
    const auto modelOwned =
        ModelParams{1, -5.0, 10.0, 1.0, 0.8, 0.001, 1.0, -10.0, 10.0, n, false, c.useDxpInGradient,
                    1, 0.0,  0.5,  m}
            .build();
    FokkerPlanck1D& model = *modelOwned;
    ExplEuler euler(&model, {0.001});
    HorizonProblem opt(model, euler, {.horizon = N, .mpcStepsize = 0.1});
    std::vector<double> x0(n);
    model.initialState(x0.data());
    std::vector<double> u(N * m, 0.5), adjoint(N * m), numeric(N * m);
    opt.start(0.0, x0.data());
    opt.gradient(u.data(), adjoint.data());
    opt.numericalGradient(u.data(), numeric.data(), Difference::Backward);
    std::vector<std::pair<double, double>> result;
    for (int i = 0; i < N; ++i) {
      double deviation = 0.0, scale = 0.0;
      for (int k = 0; k < m; ++k) {
        const int e = i * m + k;
        const double weight =
            m == 1 ? 1.0 : model.grid().spacing() * ((k == 0 || k == n - 1) ? 0.5 : 1.0);
        deviation = std::max(deviation, std::fabs(weight * adjoint[e] - numeric[e]));
        scale = std::max(scale, std::fabs(numeric[e]));
      }
      result.emplace_back(deviation, scale);
    }
    return result;
  }
};

TEST_P(DensityGradientTest, AdjointGradientAgreesWithFiniteDifferences) {
  const DensityCase c = GetParam();
  const auto coarse = deviations(79, c);
  const auto fine = deviations(159, c);
  for (int i = 0; i < c.horizon; ++i) {
    ASSERT_GT(fine[i].second, 1e-3);
    EXPECT_LT(fine[i].first, 0.05 * fine[i].second) << "interval " << i;
    EXPECT_LT(fine[i].first, 0.75 * coarse[i].first) << "interval " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Example1, DensityGradientTest,
                         ::testing::Values(DensityCase{false, true, 1},
                                           DensityCase{false, false, 1}, DensityCase{true, true, 1},
                                           DensityCase{true, false, 1}, DensityCase{false, true, 2},
                                           DensityCase{true, false, 2}),
                         [](const auto& info) {
                           return std::string(info.param.distributed ? "Distributed" : "Scalar") +
                                  (info.param.useDxpInGradient ? "Dxp" : "Dx") + "Horizon" +
                                  std::to_string(info.param.horizon);
                         });

// With the state tracked over time the adjoint starts from zero, and the
// adjoint trajectory is defined (zero) before any adjoint computation.
TEST(AdjointGradientTest, TrackedStateStartsFromZeroAndBufferStartsZeroed) {
  const int n = 3, N = 2;
  ScalingModel model(n, 1, 1.0, 0.1, 0.5, -10.0, 10.0, true);
  RecordingEuler euler(&model, 0.05);
  HorizonProblem opt(model, euler, {.horizon = N, .mpcStepsize = 0.25});
  for (int k = 0; k < (N + 1) * n; ++k) EXPECT_EQ(opt.getAdjointTrajectory()[k], 0.0);
  const std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N);
  std::vector<double> grad(N);
  opt.start(0.0, x0.data());
  opt.gradient(u.data(), grad.data());
  for (int k = 0; k < n; ++k) EXPECT_EQ(opt.getAdjointTrajectory()[N * n + k], 0.0);
  EXPECT_NE(opt.getAdjointTrajectory()[0], 0.0);
}

// The last gradient is kept while the trajectories are its own: asked for
// again at the same control from the same start (as the main optimizer
// does where the pre-optimizer ended) it is copied, with no sweep and no
// count; a trial cost leaves it; another control, another start or a trial
// gradient in between make a new evaluation.
TEST(KeptGradientTest, SameControlAndStartTakeTheLastGradient) {
  const int n = 3, N = 2;
  ScalingModel model(n, 1, 1.0, 0.1, 0.5, -10.0, 10.0);
  RecordingEuler euler(&model, 0.05);
  HorizonProblem problem(model, euler, {.horizon = N, .mpcStepsize = 0.25});
  std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N);
  std::vector<double> first(N), again(N), other(N);
  problem.start(0.5, x0.data());
  problem.gradient(u.data(), first.data());
  const std::vector<double> trajectory(problem.getAdjointTrajectory(),
                                       problem.getAdjointTrajectory() + (N + 1) * n);
  std::size_t sweeps = euler.forwardStarts.size();

  problem.start(0.5, x0.data());
  problem.trialCost(other.data());
  sweeps = euler.forwardStarts.size();
  problem.gradient(u.data(), again.data());
  EXPECT_EQ(again, first);
  EXPECT_EQ(problem.gradientEvaluations(), 1);
  EXPECT_EQ(euler.forwardStarts.size(), sweeps);
  EXPECT_EQ(std::vector<double>(problem.getAdjointTrajectory(),
                                problem.getAdjointTrajectory() + (N + 1) * n),
            trajectory);

  std::vector<double> v = u;
  v[1] += 0.01;
  problem.gradient(v.data(), other.data());
  EXPECT_EQ(problem.gradientEvaluations(), 2);
  problem.gradient(u.data(), again.data());
  EXPECT_EQ(problem.gradientEvaluations(), 3);
  EXPECT_EQ(again, first);

  problem.trialGradient(v.data(), other.data(), Difference::Backward);
  problem.gradient(u.data(), again.data());
  EXPECT_EQ(problem.gradientEvaluations(), 5);

  x0[0] += 0.5;
  problem.start(0.5, x0.data());
  problem.gradient(u.data(), again.data());
  EXPECT_EQ(problem.gradientEvaluations(), 6);
  EXPECT_NE(again, first);
}

// Runs each test in a fresh directory, since the comparison file is written
// into the working directory.
class CompareGradientsFileTest : public ::testing::Test {
 protected:
  static std::vector<std::string> lines() { return fpmpctest::readLines("compareGradients.txt"); }
  fpmpctest::ScratchDir dir;
};

// Nothing is written before the first start, which writes the header; then
// one row per entry and evaluation.
TEST_F(CompareGradientsFileTest, OneHeaderAndOneRowPerEntryAndEvaluation) {
  const int n = 3, N = 2, m = 3;
  ScalingModel model(n, m, 1.0, 0.1, 0.5, -10.0, 10.0);
  RecordingEuler euler(&model, 0.05);
  const HorizonProblem::Settings settings{
      .horizon = N, .mpcStepsize = 0.25, .compareGradients = true};
  HorizonProblem pg(model, euler, settings);
  EXPECT_FALSE(std::filesystem::exists("compareGradients.txt"));
  const std::string header = "#Time \t i \t j \t gradAdj[i,j] \t\t gradNum[i,j]";
  ASSERT_EQ(header.size(), 44u);

  const std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N * m);
  std::vector<double> g1(N * m), g2(N * m), numeric(N * m);
  const Difference forward = ProjectedGradient::lastComponentDifference;
  pg.start(0.5, x0.data());
  EXPECT_EQ(lines(), std::vector<std::string>{header});
  pg.gradient(u.data(), g1.data(), forward);
  pg.start(1.25, x0.data());
  pg.gradient(u.data(), g2.data(), forward);
  pg.start(0.5, x0.data());
  pg.numericalGradient(u.data(), numeric.data(), forward);

  const std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), 1u + 2u * N * m);
  EXPECT_EQ(all[0], header);
  for (int r = 0; r < 2 * N * m; ++r) {
    const int e = r % (N * m);
    const std::vector<double>& g = r < N * m ? g1 : g2;
    std::ostringstream row;
    row << (r < N * m ? 0.5 : 1.25) << "\t" << e / m << "\t" << e % m << "\t" << g[e] << "\t\t";
    EXPECT_EQ(all[1 + r].rfind(row.str(), 0), 0u) << all[1 + r];
    // The last field is the numerical gradient of the same evaluation.
    if (r < N * m) {
      std::ostringstream num;
      num << numeric[e];
      EXPECT_EQ(all[1 + r].substr(row.str().size()), num.str());
    }
  }
}

// Every evaluation is recorded: with the comparison the last gradient is
// not taken again.
TEST_F(CompareGradientsFileTest, SameControlTwiceGivesTwoRecords) {
  const int n = 3, N = 1;
  ScalingModel model(n, 1, 1.0, 0.1, 0.5, -10.0, 10.0);
  RecordingEuler euler(&model, 0.05);
  HorizonProblem problem(model, euler,
                         {.horizon = N, .mpcStepsize = 0.25, .compareGradients = true});
  const std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N);
  std::vector<double> g(N);
  for (int k = 0; k < 2; ++k) {
    problem.start(0.0, x0.data());
    problem.gradient(u.data(), g.data());
  }
  EXPECT_EQ(problem.gradientEvaluations(), 2);
  EXPECT_EQ(lines().size(), 1u + 2u * N);
}

TEST_F(CompareGradientsFileTest, NoRowsWhenTheGradientIsNumericalOnly) {
  const int n = 3, N = 2;
  ScalingModel model(n, 1, 1.0, 0.1, 0.5, -10.0, 10.0);
  RecordingEuler euler(&model, 0.05);
  HorizonProblem pg(model, euler,
                    {.horizon = N,
                     .mpcStepsize = 0.25,
                     .computeGradientNumerically = true,
                     .compareGradients = true});
  const std::vector<double> x0 = initialState(n);
  std::vector<double> u = initialControl(N);
  std::vector<double> g(N);
  pg.start(0.0, x0.data());
  pg.gradient(u.data(), g.data());
  EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
