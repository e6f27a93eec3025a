// Crank-Nicolson on band models of both widths, with a matrix taken as
// constant during a call and one built anew at every step: each step against
// a dense solve of the trapezoidal rule, the exact discrete adjoint as the
// transpose of the forward sweep and against central differences of the
// cost, the adjoint route against the exact gradient at second order in dt;
// and the transpose on the Fokker-Planck model's own scheme.

#include "ode/cranknicolson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "les/bandedlusolver.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/linearmodel.h"

namespace {

using Vector = std::vector<double>;

// The dense matrix (I + s A(u)) of the linear model, row-major.
Vector identityPlus(const LinearModel& model, double s, const double* u, bool transposed) {
  const int n = model.getStateDimension();
  Vector m(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      m[i * n + j] =
          (i == j ? 1.0 : 0.0) + s * (transposed ? model.entry(j, i, u) : model.entry(i, j, u));
    }
  }
  return m;
}

Vector multiply(const Vector& m, const Vector& v) {
  const int n = static_cast<int>(v.size());
  Vector out(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      out[i] += m[i * n + j] * v[j];
    }
  }
  return out;
}

// m^-1 b by Gaussian elimination with partial pivoting.
Vector denseSolve(Vector m, Vector b) {
  const int n = static_cast<int>(b.size());
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if (std::abs(m[r * n + col]) > std::abs(m[pivot * n + col])) {
        pivot = r;
      }
    }
    for (int c = 0; c < n; ++c) {
      std::swap(m[col * n + c], m[pivot * n + c]);
    }
    std::swap(b[col], b[pivot]);
    for (int r = col + 1; r < n; ++r) {
      const double f = m[r * n + col] / m[col * n + col];
      for (int c = col; c < n; ++c) {
        m[r * n + c] -= f * m[col * n + c];
      }
      b[r] -= f * b[col];
    }
  }
  Vector x(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int c = r + 1; c < n; ++c) {
      s -= m[r * n + c] * x[c];
    }
    x[r] = s / m[r * n + r];
  }
  return x;
}

double dot(const Vector& a, const Vector& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    s += a[i] * b[i];
  }
  return s;
}

struct Shape {
  const char* name;
  int half;
  bool constantInTime;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class CrankNicolsonShapes : public ::testing::TestWithParam<Shape> {
 protected:
  static constexpr int n = 8;
  static constexpr double T = 0.2;

  CrankNicolsonShapes() : model(n, false, 0.5) {
    fillBandModel(model, n, GetParam().half);
    model.constantInTime = GetParam().constantInTime;
  }

  std::unique_ptr<CrankNicolson> integrator(double dt) {
    return std::make_unique<CrankNicolson>(&model, &lu, CrankNicolson::Settings{dt});
  }

  // The start state, then the state after every step of [t0, t0 + T].
  Vector sweep(CrankNicolson& cn, double t0, const double* u) {
    const int steps = cn.stepCount(T);
    Vector states(static_cast<std::size_t>(steps + 1) * n);
    for (int i = 0; i < n; ++i) {
      states[i] = 1.0 / (1.0 + i) - 0.2;
    }
    Vector x(states.begin(), states.begin() + n);
    cn.calc(t0, T, x.data(), u, states.data() + n);
    EXPECT_EQ(x, Vector(states.end() - n, states.end()));
    return states;
  }

  // J(u1, u2) = 1/2 |x(t0 + 2T) - z|^2 + lambda/2 (u1^2 + u2^2).
  double cost(CrankNicolson& cn, double u1, double u2) {
    Vector x(n);
    for (int i = 0; i < n; ++i) {
      x[i] = 1.0 / (1.0 + i) - 0.2;
    }
    const double c1[1] = {u1};
    const double c2[1] = {u2};
    cn.calc(0.5, T, x.data(), c1, nullptr);
    cn.calc(0.5 + T, T, x.data(), c2, nullptr);
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      s += 0.5 * (x[i] - model.z[i]) * (x[i] - model.z[i]);
    }
    return s + 0.5 * model.lambda * (u1 * u1 + u2 * u2);
  }

  // The gradient of cost by the exact route (exact) or the adjoint route.
  void gradient(CrankNicolson& cn, double u1, double u2, bool exact, double* grad) {
    const double c1[1] = {u1};
    const double c2[1] = {u2};
    const Vector first = sweep(cn, 0.5, c1);
    Vector second(first.size());
    std::copy(first.end() - n, first.end(), second.begin());
    Vector x(second.begin(), second.begin() + n);
    cn.calc(0.5 + T, T, x.data(), c2, second.data() + n);
    Vector p(n);
    model.adjointSource(0.5 + 2 * T, x.data(), p.data());
    if (exact) {
      double d[1];
      cn.calcExactAdjointAndGradient(0.5 + 2 * T, T, p.data(), c2, second.data(), d);
      grad[1] = model.lambda * u2 + d[0];
      cn.calcExactAdjointAndGradient(0.5 + T, T, p.data(), c1, first.data(), d);
      grad[0] = model.lambda * u1 + d[0];
    } else {
      cn.calcAdjointAndGradient(0.5 + 2 * T, T, p.data(), c2, second.data() + n, grad + 1);
      cn.calcAdjointAndGradient(0.5 + T, T, p.data(), c1, first.data() + n, grad);
    }
  }

  LinearModel model;
  BandedLUSolver lu;
  const double u[1] = {0.7};
};

// Row k + 1 is the dense solve of (I - dt/2 A) x_{k+1} = (I + dt/2 A) x_k +
// dt c; a matrix constant during the call is built once, otherwise once per
// time point.
TEST_P(CrankNicolsonShapes, EachStepIsTheTrapezoidalRuleSolvedDensely) {
  const double dt = 0.05;
  auto cn = integrator(dt);
  const Vector states = sweep(*cn, 3.0, u);
  const int steps = cn->stepCount(T);
  ASSERT_EQ(steps, 4);
  const Vector E = identityPlus(model, 0.5 * dt, u, false);
  const Vector B = identityPlus(model, -0.5 * dt, u, false);
  for (int k = 0; k < steps; ++k) {
    Vector rhs = multiply(E, Vector(states.begin() + k * n, states.begin() + (k + 1) * n));
    for (int i = 0; i < n; ++i) {
      rhs[i] += dt * model.c[i];
    }
    const Vector expected = denseSolve(B, rhs);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(states[(k + 1) * n + i], expected[i], 1e-14) << "step " << k << ", row " << i;
    }
  }
  const auto matrices = model.callsNamed("stepMatrix");
  ASSERT_EQ(matrices.size(), GetParam().constantInTime ? 1u : 5u);
  double t = 3.0;
  for (std::size_t k = 0; k < matrices.size(); ++k) {
    EXPECT_EQ(matrices[k]->t, t);
    EXPECT_EQ(matrices[k]->firstStep, k == 0);
    t = t + dt;
  }
}

// <lambda, Phi x> = <Phi^T lambda, x> for the sweep Phi of one interval
// (without the source, which makes the sweep affine).
TEST_P(CrankNicolsonShapes, ExactAdjointIsTheTransposeOfTheForwardSweep) {
  std::fill(model.c.begin(), model.c.end(), 0.0);
  auto cn = integrator(0.05);
  const Vector states = sweep(*cn, 1.0, u);
  const Vector x0(states.begin(), states.begin() + n);
  const Vector xEnd(states.end() - n, states.end());
  Vector lambda(n);
  for (int i = 0; i < n; ++i) {
    lambda[i] = std::sin(1.0 + 2.0 * i);
  }
  Vector p = lambda;
  double d[1];
  cn->calcExactAdjointAndGradient(1.0 + T, T, p.data(), u, states.data(), d);
  EXPECT_NEAR(dot(lambda, xEnd), dot(p, x0), 1e-15 * n);
  EXPECT_GT(std::abs(dot(lambda, xEnd)), 1e-2);
}

// Central differences, step 1e-5: their error is near 1e-11 here.
TEST_P(CrankNicolsonShapes, ExactGradientAgreesWithCentralDifferences) {
  auto cn = integrator(0.05);
  const double u1 = 0.7;
  const double u2 = -0.4;
  double grad[2];
  gradient(*cn, u1, u2, true, grad);
  const double h = 1e-5;
  const double fd1 = (cost(*cn, u1 + h, u2) - cost(*cn, u1 - h, u2)) / (2 * h);
  const double fd2 = (cost(*cn, u1, u2 + h) - cost(*cn, u1, u2 - h)) / (2 * h);
  EXPECT_NEAR(grad[0], fd1, 1e-9);
  EXPECT_NEAR(grad[1], fd2, 1e-9);
  EXPECT_GT(std::abs(fd1 - model.lambda * u1), 1e-3) << "the state part must matter";
}

// The linear model's gradient density is its exact control derivative, so
// the adjoint route differs from the exact one only by its midpoint rule in
// time: by O(dt^2), a quarter when dt halves.
TEST_P(CrankNicolsonShapes, AdjointRouteMeetsTheExactGradientAtSecondOrder) {
  double previous = 0.0;
  for (const double dt : {0.04, 0.02, 0.01}) {
    auto cn = integrator(dt);
    double adjoint[2];
    double exact[2];
    gradient(*cn, 0.7, -0.4, false, adjoint);
    gradient(*cn, 0.7, -0.4, true, exact);
    const double difference =
        std::max(std::abs(adjoint[0] - exact[0]), std::abs(adjoint[1] - exact[1]));
    EXPECT_LT(difference, 0.5 * dt * dt) << dt;
    if (previous > 0.0) {
      EXPECT_NEAR(previous / difference, 4.0, 0.6) << dt;
    }
    previous = difference;
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, CrankNicolsonShapes,
                         ::testing::Values(Shape{"FiveBandsConstant", 2, true},
                                           Shape{"FiveBandsChangingWithTime", 2, false},
                                           Shape{"ThreeBandsConstant", 1, true},
                                           Shape{"ThreeBandsChangingWithTime", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the state tracked, one backward step from p1 gives
//   p0 = E^T (B^-T p1 + dt (m - z)),  m = x0 + dt/2 (A x0 + c),
// the tracking source at the step's midpoint, and the gradient is one
// evaluation from row 0 and p0.
TEST(CrankNicolson, TrackedStateAddsTheSourceAtTheMidpoint) {
  const int n = 5;
  const double dt = 0.05;
  LinearModel model(n, true, 0.5);
  fillBandModel(model, n, 2);
  BandedLUSolver lu;
  CrankNicolson cn(&model, &lu, {dt});
  const double u[1] = {0.7};
  const Vector x0 = {0.3, 0.1, 0.2, 0.6, 0.4};
  const Vector p1 = {0.2, -0.1, 0.4, 0.05, -0.3};
  Vector p = p1;
  double grad[1];
  cn.calcAdjointAndGradient(2.0, dt, p.data(), u, x0.data(), grad);

  const Vector E = identityPlus(model, 0.5 * dt, u, false);
  Vector m = multiply(E, x0);
  Vector q = denseSolve(identityPlus(model, -0.5 * dt, u, true), p1);
  for (int i = 0; i < n; ++i) {
    m[i] += 0.5 * dt * model.c[i];
    q[i] += dt * (m[i] - model.z[i]);
  }
  const Vector expected = multiply(identityPlus(model, 0.5 * dt, u, true), q);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(p[i], expected[i], 1e-15) << i;
  }
  const auto densities = model.callsNamed("gradientDensity");
  ASSERT_EQ(densities.size(), 1u);
  EXPECT_EQ(densities[0]->x, x0.data());
  EXPECT_EQ(densities[0]->p, p);
}

// The transpose on the upwind scheme of example 1 (five bands, every row of
// the interior full), scalar and distributed control.
TEST(CrankNicolson, ExactAdjointIsTheTransposeOnTheUpwindScheme) {
  for (const int m : {1, 60}) {
    const auto modelOwned = ModelParams{.stateDim = 60, .controlDim = m}.build();
    FokkerPlanck1D& model = *modelOwned;
    BandedLUSolver lu;
    CrankNicolson cn(&model, &lu, {0.01});
    const double T = 0.05;
    const int n = 60;
    const int steps = cn.stepCount(T);
    Vector states(static_cast<std::size_t>(steps + 1) * n);
    model.initialState(states.data());
    Vector control(m);
    for (int j = 0; j < m; ++j) {
      control[j] = 1.5 + std::sin(0.3 * j);
    }
    Vector x(states.begin(), states.begin() + n);
    cn.calc(0.0, T, x.data(), control.data(), states.data() + n);
    Vector lambda(n);
    for (int i = 0; i < n; ++i) {
      lambda[i] = std::cos(0.4 * i);
    }
    Vector p = lambda;
    Vector dJdu(m);
    cn.calcExactAdjointAndGradient(T, T, p.data(), control.data(), states.data(), dJdu.data());
    const Vector x0(states.begin(), states.begin() + n);
    EXPECT_NEAR(dot(lambda, x) / dot(p, x0), 1.0, 1e-14) << m << " controls";
  }
}

}  // namespace
