// The discretised Fokker-Planck operator A(u): its band layout, the transpose
// relation between the state and the adjoint operator, mass conservation and
// the shared coefficient cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "support/bits.h"
#include "support/scratchdir.h"

namespace {

// Column j of A(u): A(u) applied to the unit vector e_j.
std::vector<double> stateColumn(FokkerPlanck1D& model, const double* u, int j, bool firstStep) {
  const int n = model.getStateDimension();
  std::vector<double> e(n, 0.0), out(n, 0.0);
  e[j] = 1.0;
  model.applyStateOperator(0.0, e.data(), out.data(), u, firstStep);
  return out;
}

// A control inside the bounds of the example, per component or scalar.
std::vector<double> randomControl(std::mt19937& rng, const ModelParams& p) {
  return randomVector(rng, p.controlDim, p.controlLb, p.controlUb);
}

}  // namespace

// --- Hand-worked n = 4 matrix -------------------------------------------
//
// Grid 1, 2, 3, 4 (h = 1), D = 1, c = 1/2, u = 0, mu = 1: b = (-1, -2, -3, -4),
// a = 4. Every row is a boundary row; rows 0 and 3 couple three columns,
// rows 1 and 2 all four.
const double kHandA[4][4] = {
    {-3.0, 19.0 / 6.0, -7.0 / 12.0, 0.0},
    {7.0 / 6.0, -3.0, 23.0 / 6.0, -2.0 / 3.0},
    {-0.25, 0.5, -3.0, 4.5},
    {0.0, -1.0 / 6.0, -1.0 / 6.0, -3.0},
};

TEST(FokkerPlanck1DOperator, FourPointMatrixHasTheBoundaryCouplingPattern) {
  auto model = unitGridParams(1).build();
  const double u = 0.0;
  EXPECT_EQ(upwindScheme(*model).maxAbsDrift(), 0.0);  // nothing computed yet
  for (int j = 0; j < 4; ++j) {
    const std::vector<double> col = stateColumn(*model, &u, j, j == 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(col[i], kHandA[i][j], 1e-14) << "A[" << i << "][" << j << "]";
    }
  }
  EXPECT_EQ(upwindScheme(*model).maxAbsDrift(), 4.0);
}

TEST(FokkerPlanck1DOperator, BandedStateMatrixIsMinusAInRowLayout) {
  auto model = unitGridParams(1).build();
  const double u = 0.0;
  std::vector<double> A(20, -99.0);
  model->stepMatrix(A.data(), 0.0, &u, true);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 5; ++k) {
      const int col = i + k - 2;
      const double expected = (col >= 0 && col < 4) ? -kHandA[i][col] : 0.0;
      EXPECT_NEAR(A[5 * i + k], expected, 1e-14) << "row " << i << " position " << k;
    }
  }
}

TEST(FokkerPlanck1DOperator, StepMatrixHasFiveBandColumns) {
  auto model = unitGridParams(1).build();
  EXPECT_EQ(model->stepMatrixBandColumns(), 5);
}

// --- The three examples on the coarsest and the default grid --------------

class FokkerPlanck1DExamples : public ::testing::TestWithParam<std::tuple<int, int, bool>> {
 protected:
  void SetUp() override {
    const auto [example, n, scalarControl] = GetParam();
    params = exampleParams(example, n, scalarControl ? 1 : n);
    model = params.build();
    rng.seed(1000 * example + n + (scalarControl ? 1 : 0));
    u = randomControl(rng, params);
  }

  ModelParams params;
  std::unique_ptr<FokkerPlanck1D> model;
  std::mt19937 rng;
  std::vector<double> u;
};

TEST_P(FokkerPlanck1DExamples, AdjointOperatorIsTheTransposeOfTheStateOperator) {
  const int n = params.stateDim;
  const std::vector<double> y = randomVector(rng, n, -1.0, 1.0);
  const std::vector<double> p = randomVector(rng, n, -1.0, 1.0);
  std::vector<double> Ay(n), ATp(n), A(5 * n);
  model->applyStateOperator(0.0, y.data(), Ay.data(), u.data(), true);
  model->stepMatrix(A.data(), 0.0, u.data(), false);
  // A fresh refresh for the adjoint, x is not read without state tracking.
  model->applyAdjointOperator(0.0, p.data(), ATp.data(), u.data(), nullptr, true);

  double lhs = 0.0, rhs = 0.0, scale = 0.0;
  for (int j = 0; j < n; ++j) {
    lhs += p[j] * Ay[j];
    rhs += ATp[j] * y[j];
    for (int k = 0; k < 5; ++k) {
      const int col = j + k - 2;
      if (col >= 0 && col < n) scale += std::fabs(A[5 * j + k] * y[col] * p[j]);
    }
  }
  EXPECT_NEAR(lhs, rhs, 1e-13 * scale);
}

TEST_P(FokkerPlanck1DExamples, BandedStateMatrixRowsGiveMinusStateEquation) {
  const int n = params.stateDim;
  const std::vector<double> y = randomVector(rng, n, -1.0, 1.0);
  std::vector<double> out(n), A(5 * n, -99.0);
  model->stepMatrix(A.data(), 0.0, u.data(), true);
  model->applyStateOperator(0.0, y.data(), out.data(), u.data(), false);
  for (int i = 0; i < n; ++i) {
    double scale = 0.0;
    for (int k = 0; k < 5; ++k) {
      const int col = i + k - 2;
      if (col >= 0 && col < n) scale += std::fabs(A[5 * i + k] * y[col]);
    }
    EXPECT_NEAR(bandRowTimes(A, y, i), -out[i], 1e-14 * scale) << "row " << i;
  }
  // Positions outside the grid hold 0.
  for (int pos : {0, 1, 5, 5 * (n - 2) + 4, 5 * (n - 1) + 3, 5 * (n - 1) + 4}) {
    EXPECT_EQ(A[pos], 0.0) << "position " << pos;
  }
}

TEST_P(FokkerPlanck1DExamples, InteriorColumnSumsVanishAndMassIsConserved) {
  const int n = params.stateDim;
  // (A^T 1)_k is the sum of column k.
  const std::vector<double> ones(n, 1.0);
  std::vector<double> colSums(n);
  model->applyAdjointOperator(0.0, ones.data(), colSums.data(), u.data(), nullptr, true);
  std::vector<double> A(5 * n);
  model->stepMatrix(A.data(), 0.0, u.data(), false);
  const double* b = upwindScheme(*model).drift().data();
  const double* D = upwindScheme(*model).diffusion().data();
  const double h = model->grid().spacing();
  for (int k = 2; k < n - 2; ++k) {
    const double scale =
        D[k] / (h * h) + (std::fabs(b[k]) + upwindScheme(*model).maxAbsDrift()) / h;
    EXPECT_NEAR(colSums[k], 0.0, 1e-13 * scale) << "column " << k;
  }
  // A density vanishing on the two outer points at each end keeps its mass.
  std::vector<double> y = randomVector(rng, n, 0.0, 1.0);
  y[0] = y[1] = y[n - 2] = y[n - 1] = 0.0;
  std::vector<double> out(n);
  model->applyStateOperator(0.0, y.data(), out.data(), u.data(), false);
  double mass = 0.0, scale = 0.0;
  for (int i = 0; i < n; ++i) {
    mass += out[i];
    scale += std::fabs(out[i]);
  }
  EXPECT_NEAR(mass, 0.0, 1e-13 * scale);
}

// The fused Euler steps give x + dt A(u) x and p + dt (A(u)^T p + source),
// and the gradient step grad + dt gi, bit for bit as the equations followed
// by the updates, with the state tracked over time (adjoint source) and
// without.
TEST_P(FokkerPlanck1DExamples, EulerStepsEqualTheEquationsFollowedByTheUpdate) {
  const int n = params.stateDim;
  const double dt = 0.0008;
  const std::vector<double> y = randomVector(rng, n, 0.0, 1.0);
  const std::vector<double> p = randomVector(rng, n, -1.0, 1.0);
  for (bool tracked : {false, true}) {
    ModelParams q = params;
    q.trackStateOverTime = tracked;
    auto m = q.build();
    for (bool firstStep : {true, false}) {
      std::vector<double> f(n), expected(n), step(n, -99.0);
      m->applyStateOperator(0.1, y.data(), f.data(), u.data(), firstStep);
      for (int i = 0; i < n; ++i) {
        expected[i] = y[i] + dt * f[i];
      }
      m->stateEulerStep(0.1, dt, y.data(), step.data(), u.data(), firstStep);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(step[i], expected[i]) << "state row " << i << " tracked " << tracked;
      }
      m->applyAdjointOperator(0.1, p.data(), f.data(), u.data(), y.data(), firstStep);
      for (int i = 0; i < n; ++i) {
        expected[i] = p[i] + dt * f[i];
      }
      m->adjointEulerStep(0.1, dt, p.data(), step.data(), u.data(), y.data(), firstStep);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(step[i], expected[i]) << "adjoint row " << i << " tracked " << tracked;
      }
      if (tracked) {
        continue;
      }
      // With the gradient: the untracked adjoint step, and grad + dt gi with
      // gi the density of gradientDensity at the adjoint before the step.
      const int mDim = m->getControlDimension();
      std::vector<double> gi(mDim), grad = randomVector(rng, mDim, -1.0, 1.0);
      std::vector<double> expectedGrad(mDim), work(mDim, -99.0);
      m->adjointEulerStep(0.1, dt, p.data(), expected.data(), u.data(), nullptr, firstStep);
      m->gradientDensity(0.1, y.data(), p.data(), u.data(), gi.data());
      for (int j = 0; j < mDim; ++j) {
        expectedGrad[j] = grad[j] + dt * gi[j];
      }
      std::fill(step.begin(), step.end(), -99.0);
      m->adjointEulerStepWithGradient(0.1, dt, p.data(), step.data(), u.data(), y.data(),
                                      grad.data(), work.data(), firstStep);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(step[i], expected[i]) << "adjoint row " << i << " with gradient";
      }
      for (int j = 0; j < mDim; ++j) {
        EXPECT_EQ(grad[j], expectedGrad[j]) << "gradient entry " << j;
      }
    }
  }
}

// The exact backward step in one pass gives, on either vector path, the
// bits of the control derivative followed by the transposed step.
TEST_P(FokkerPlanck1DExamples, ExactBackwardStepEqualsTheDerivativeThenTheTransposedStep) {
  const int n = params.stateDim;
  const int mDim = model->getControlDimension();
  const double dt = 0.0008;
  const std::vector<double> x = randomVector(rng, n, 0.0, 1.0);
  const std::vector<double> p = randomVector(rng, n, -1.0, 1.0);
  const std::vector<double> dJdu = randomVector(rng, mDim, -1.0, 1.0);
  for (const VectorPath path : fpmpctest::kVectorPaths) {
    if (!vectorPathSupported(path)) {
      continue;
    }
    SCOPED_TRACE(vectorPathName(path));
    params.vectorPath = path;
    model = params.build();
    for (bool firstStep : {true, false}) {
      std::vector<double> expected(n, -99.0), expectedDerivative = dJdu;
      model->addControlDerivative(0.1 - dt, dt, x.data(), p.data(), u.data(),
                                  expectedDerivative.data(), firstStep);
      model->transposedEulerStep(0.1, dt, p.data(), expected.data(), u.data(), false);
      std::vector<double> step(n, -99.0), derivative = dJdu;
      model->transposedEulerStepWithControlDerivative(0.1, dt, p.data(), step.data(), u.data(),
                                                      x.data(), derivative.data(), firstStep);
      fpmpctest::expectSameBits(expected, step);
      fpmpctest::expectSameBits(expectedDerivative, derivative);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ExamplesGridsControls, FokkerPlanck1DExamples,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(4, 399),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, int, bool>>& info) {
                           return "Example" + std::to_string(std::get<0>(info.param)) + "_n" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "_scalarControl"
                                                           : "_distributedControl");
                         });

// --- Drift-free cases: the diffusion stencil ------------------------------

TEST(FokkerPlanck1DOperator, ZeroDriftGivesTheDiffusionStencil) {
  // b = 0 either by mu = 0, u = 0 with a scalar control, or by a distributed
  // control u_i = x_i mu that cancels the drift at every grid point.
  struct Case {
    const char* name;
    double mu;
    bool distributed;
  };
  for (const Case& c : {Case{"mu = 0, u = 0", 0.0, false}, Case{"u_i = x_i mu", 1.0, true}}) {
    ModelParams params = exampleParams(1, 399, c.distributed ? 399 : 1);
    params.mu = c.mu;
    auto model = params.build();
    const int n = params.stateDim;
    std::vector<double> u(params.controlDim, 0.0);
    if (c.distributed) {
      for (int i = 0; i < n; ++i) u[i] = model->grid().point(i) * c.mu;
    }
    std::mt19937 rng(3);
    const std::vector<double> y = randomVector(rng, n, -1.0, 1.0);
    std::vector<double> out(n);
    model->applyStateOperator(0.0, y.data(), out.data(), u.data(), true);
    EXPECT_EQ(upwindScheme(*model).maxAbsDrift(), 0.0) << c.name;
    const double h = model->grid().spacing();
    const double k = 0.5 * params.sigma * params.sigma / (h * h);
    for (int j = 0; j < n; ++j) {
      const double left = j > 0 ? y[j - 1] : 0.0;
      const double right = j < n - 1 ? y[j + 1] : 0.0;
      EXPECT_NEAR(out[j], k * (left - 2.0 * y[j] + right), 1e-12 * k) << c.name << " row " << j;
    }
  }
}

TEST(FokkerPlanck1DOperator, DriftUsesTheScalarOrThePerPointControl) {
  for (int m : {1, 4}) {
    auto model = unitGridParams(m).build();
    const std::vector<double> u = {0.5, -5.5, 2.5, 9.0};
    upwindScheme(*model).refresh(0.0, u.data());
    for (int i = 0; i < 4; ++i) {
      const double ui = m == 1 ? u[0] : u[i];
      EXPECT_EQ(upwindScheme(*model).drift().data()[i], ui - (i + 1.0))
          << "m = " << m << " point " << i;
      EXPECT_EQ(upwindScheme(*model).diffusion().data()[i], 1.0);
    }
    // b = (-0.5, -1.5, -2.5, -3.5) for m = 1, (-0.5, -7.5, -0.5, 5) for m = 4.
    EXPECT_EQ(upwindScheme(*model).maxAbsDrift(), m == 1 ? 3.5 : 7.5) << "m = " << m;
  }
}

// --- The coefficient cache ---------------------------------------------------

TEST(FokkerPlanck1DOperator, LaterStepsReuseTheCoefficientsOfTheLastFirstStep) {
  const ModelParams params = exampleParams(1, 399, 399);
  auto model = params.build();
  const int n = params.stateDim;
  std::mt19937 rng(11);
  const std::vector<double> uA = randomControl(rng, params);
  const std::vector<double> uB = randomControl(rng, params);
  const std::vector<double> y = randomVector(rng, n, -1.0, 1.0);

  std::vector<double> withA(n), withB(n), reused(n);
  model->applyStateOperator(0.0, y.data(), withA.data(), uA.data(), true);
  model->applyStateOperator(0.0, y.data(), withB.data(), uB.data(), true);
  ASSERT_NE(withA, withB);
  // firstStep false: the control argument is ignored, B's coefficients stay.
  model->applyStateOperator(0.5, y.data(), reused.data(), uA.data(), false);
  EXPECT_EQ(reused, withB);

  // The cache is shared by the adjoint and the banded matrices.
  std::vector<double> adjB(n), adjReused(n);
  model->applyAdjointOperator(0.0, y.data(), adjB.data(), uB.data(), nullptr, true);
  model->applyStateOperator(0.0, y.data(), withB.data(), uB.data(), true);
  model->applyAdjointOperator(0.0, y.data(), adjReused.data(), uA.data(), nullptr, false);
  EXPECT_EQ(adjReused, adjB);
  std::vector<double> MB(5 * n), MReused(5 * n);
  model->stepMatrix(MB.data(), 0.0, uB.data(), true);
  model->stepMatrix(MReused.data(), 0.0, uA.data(), false);
  EXPECT_EQ(MReused, MB);

  // stateSource neither computes coefficients nor writes on later steps.
  std::vector<double> r(n, 5.0);
  model->stateSource(0.0, uA.data(), r.data(), false);
  EXPECT_EQ(r, std::vector<double>(n, 5.0));
  model->stateSource(0.0, uA.data(), r.data(), true);
  EXPECT_EQ(r, std::vector<double>(n, 0.0));
  model->stateSource(0.0, uA.data(), nullptr, true);
  model->applyStateOperator(0.0, y.data(), reused.data(), uA.data(), false);
  EXPECT_EQ(reused, withB);
}

// --- Construction -------------------------------------------------------------

TEST(FokkerPlanck1DOperator, RejectsFewerThanFourGridPoints) {
  ModelParams params = unitGridParams(1);
  params.stateDim = 3;
  try {
    params.build();
    FAIL() << "stateDim 3 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("at least 4 points"), std::string::npos) << e.what();
  }
  params.stateDim = 4;
  EXPECT_NO_THROW(params.build());
}

TEST(FokkerPlanck1DOperator, GridIsTheRunningSumFromTheLeftEnd) {
  auto model = exampleParams(1, 399, 399).build();
  EXPECT_EQ(model->grid().spacing(), 10.0 / 400.0);
  double x = -5.0 + 10.0 / 400.0;
  for (int i = 0; i < 399; ++i) {
    EXPECT_EQ(model->grid().point(i), x) << i;
    x += 10.0 / 400.0;
  }
  EXPECT_NEAR(model->grid().point(398), 5.0 - 10.0 / 400.0, 1e-12);
}

// --- Unsupported settings -----------------------------------------------------

TEST(FokkerPlanck1DOperator, ControlDimensionOtherThanOneOrTheGridIsRefused) {
  EXPECT_THROW(unitGridParams(2).build(), std::invalid_argument);
}
