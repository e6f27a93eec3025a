// The line matrices of the plane's Chang-Cooper discretisation: mass up to
// the outflow, positivity, exact transposes, the operator's transpose, the
// flux's equilibrium and the same bits for any number of threads.

#include "model/changcooperplane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/planefixtures.h"

namespace {

using fpmpctest::dot;
using fpmpctest::FunctionPlaneProcess;
using fpmpctest::planeGrid;
using fpmpctest::planeModel;
using fpmpctest::uniformValues;

// One parameter set of the suite. The size of the control follows from `distributed`, and `dt`
// serves both as the step the lines are factored for and, in some tests, as the length of the
// explicit step.
struct SchemeCase {
  const char* name;
  int nx;
  int ny;
  bool distributed;
  double dt;
  bool withoutDiffusion;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

// SetUp runs anew for each test, so a test starts from a scheme freshly factored for the case's dt
// and control, and nothing one test does to the model reaches the next.
class ChangCooperPlaneCase : public testing::TestWithParam<SchemeCase> {
 protected:
  void SetUp() override {
    const SchemeCase& c = GetParam();
    auto process = std::make_shared<FunctionPlaneProcess>();
    // The diffusion has to be replaced before planeModel receives the process, so that the
    // factorisation at the end of SetUp already works with zero diffusion.
    if (c.withoutDiffusion) {
      process->diffusionOf = [](int, double, double) { return 0.0; };
    }
    grid = planeGrid(c.nx, c.ny);
    // Two control values per cell when distributed, so the 11 x 14 grid has m = 308; otherwise two
    // for the whole plane.
    const int m = c.distributed ? 2 * c.nx * c.ny : 2;
    model = planeModel(process, grid, m);
    // A control that pushes mass across the boundary.
    control = c.distributed ? uniformValues(static_cast<std::size_t>(m), -3.0, 3.0, 7)
                            : std::vector<double>{2.5, -1.5};
    // The solves used by the tests work with this factorisation, so it must come before them, and
    // a different dt or control would need a new call.
    model->scheme().factor(c.dt, control.data());
  }

  double mass(const std::vector<double>& x) const {
    double s = 0.0;
    for (double v : x) {
      s += v;
    }
    return grid->cellArea() * s;
  }

  std::shared_ptr<const PlaneGrid> grid;
  std::unique_ptr<FokkerPlanck2D> model;
  std::vector<double> control;
};

TEST_P(ChangCooperPlaneCase, EachSweepKeepsTheMassUpToWhatLeavesThroughItsEnds) {
  const double dt = GetParam().dt;
  ChangCooperPlane& scheme = model->scheme();
  for (int direction : {0, 1}) {
    std::vector<double> x = uniformValues(static_cast<std::size_t>(grid->size()), 0.0, 1.0, 3);
    const double before = mass(x);
    // The solve overwrites x and the step is implicit, so the mass lost is dt times the outflow of
    // the new x. Taking the outflow before the solve would break the balance.
    direction == 0 ? scheme.solveX(x.data()) : scheme.solveY(x.data());
    const double lost = dt * scheme.outflow(direction, x.data());
    // Without a strictly positive loss the balance below would also hold for a scheme that lets
    // nothing out.
    EXPECT_GT(lost, 0.0);
    EXPECT_NEAR(mass(x), before - lost, 1e-13 * before) << "direction " << direction;
  }
}

TEST_P(ChangCooperPlaneCase, ExplicitLineStepsKeepTheMassUpToWhatLeaves) {
  // 1^T (I + s A_d) x = 1^T x - s (outflow of x) / (cell area).
  const double s = 1e-3;
  ChangCooperPlane& scheme = model->scheme();
  for (int direction : {0, 1}) {
    std::vector<double> x = uniformValues(static_cast<std::size_t>(grid->size()), 0.0, 1.0, 3);
    const double before = mass(x);
    // Here the loss belongs to the values the explicit step starts from, so it is read before
    // multiply overwrites x, the reverse of the order in the implicit sweeps.
    const double lost = s * scheme.outflow(direction, x.data());
    scheme.multiply(direction, s, x.data());
    EXPECT_NEAR(mass(x), before - lost, 1e-13 * before) << "direction " << direction;
  }
}

TEST_P(ChangCooperPlaneCase, SweepsOfANonnegativeDensityAreNonnegative) {
  ChangCooperPlane& scheme = model->scheme();
  // Zeros between large and tiny values.
  std::vector<double> x = uniformValues(static_cast<std::size_t>(grid->size()), -1.0, 1.0, 5);
  for (std::size_t k = 0; k < x.size(); ++k) {
    // A draw of 0.5 becomes 500 at k = 4 but 1e-300 at k = 3, and a draw of -0.5 becomes 0 at
    // either place. Neighbours can thus differ by hundreds of orders of magnitude, where a
    // subtraction in a sweep would show up as a negative value.
    x[k] = x[k] < 0.0 ? 0.0 : (k % 3 == 0 ? 1e-300 : 1e3 * x[k]);
  }
  // x is not reset between the sweeps: each takes the result of the one before, and the bound is
  // exactly 0, with no allowance for rounding.
  for (int sweep = 0; sweep < 4; ++sweep) {
    switch (sweep) {
      case 0:
        scheme.solveX(x.data());
        break;
      case 1:
        scheme.solveY(x.data());
        break;
      case 2:
        scheme.solveXTransposed(x.data());
        break;
      default:
        scheme.solveYTransposed(x.data());
        break;
    }
    EXPECT_GE(*std::min_element(x.begin(), x.end()), 0.0) << "sweep " << sweep;
  }
}

TEST_P(ChangCooperPlaneCase, TransposedLineStepsAreTheExactTransposes) {
  ChangCooperPlane& scheme = model->scheme();
  const std::size_t n = static_cast<std::size_t>(grid->size());
  const std::vector<double> p = uniformValues(n, -1.0, 1.0, 11);
  const std::vector<double> q = uniformValues(n, -1.0, 1.0, 13);
  for (int direction : {0, 1}) {
    // S q = N M^{-1} q with the explicit line step N = I + s A_d and
    // S^T p = M^{-T} N^T p.
    const double s = GetParam().dt;
    std::vector<double> Mq = q;
    std::vector<double> MTp = p;
    // Transposing a product reverses its factors: the forward side solves and then multiplies, so
    // this side multiplies by N^T first and solves with M^T afterwards.
    scheme.multiplyTransposed(direction, s, MTp.data());
    if (direction == 0) {
      scheme.solveX(Mq.data());
      scheme.solveXTransposed(MTp.data());
    } else {
      scheme.solveY(Mq.data());
      scheme.solveYTransposed(MTp.data());
    }
    scheme.multiply(direction, s, Mq.data());
    // The scale is the product of the two norms, since p and q have mixed signs and the dot
    // product itself may nearly cancel.
    const double scale = std::sqrt(dot(p, p) * dot(q, q));
    EXPECT_NEAR(dot(p, Mq), dot(MTp, q), 1e-14 * scale) << "direction " << direction;
  }
}

TEST_P(ChangCooperPlaneCase, AppliedTransposeIsTheTransposeOfTheOperator) {
  ChangCooperPlane& scheme = model->scheme();
  const std::size_t n = static_cast<std::size_t>(grid->size());
  const std::vector<double> p = uniformValues(n, -1.0, 1.0, 17);
  const std::vector<double> q = uniformValues(n, -1.0, 1.0, 19);
  std::vector<double> Aq(n), ATp(n);
  scheme.applyOperator(q.data(), Aq.data());
  scheme.applyTransposed(p.data(), ATp.data());
  // The tolerance is measured by the size of A q, not of q, because the entries of A grow as the
  // grid spacing shrinks.
  EXPECT_NEAR(dot(p, Aq), dot(ATp, q), 1e-12 * std::sqrt(dot(Aq, Aq) * dot(p, p)));
}

TEST_P(ChangCooperPlaneCase, SweepsAndDerivativeHaveTheSameBitsForAnyNumberOfThreads) {
  const SchemeCase& c = GetParam();
  auto process = std::make_shared<FunctionPlaneProcess>();
  const std::size_t n = static_cast<std::size_t>(grid->size());
  const std::vector<double> x0 = uniformValues(n, 0.0, 1.0, 23);
  const std::vector<double> p0 = uniformValues(n, -1.0, 1.0, 29);
  std::vector<std::vector<double>> results;
  for (int threads : {1, 2, 7}) {
    // Only the thread count differs between the three models; grid, control, dt and starting
    // vectors are the same.
    auto m = planeModel(process, grid, static_cast<int>(control.size()), threads);
    m->scheme().factor(c.dt, control.data());
    std::vector<double> x = x0, p = p0, dJdu(control.size(), 0.0);
    m->scheme().solveX(x.data());
    m->scheme().solveY(x.data());
    m->scheme().solveYTransposed(p.data());
    m->scheme().solveXTransposed(p.data());
    m->scheme().multiply(0, c.dt, x.data());
    m->scheme().multiplyTransposed(1, c.dt, p.data());
    // The first call takes the vectors already swept, the second the untouched p0 and x0, and both
    // contribute to the same dJdu.
    m->scheme().addControlDerivative(0, c.dt, p.data(), x.data(), dJdu.data());
    m->scheme().addControlDerivative(1, c.dt, p0.data(), x0.data(), dJdu.data());
    // State, adjoint and derivative are joined into one vector, so a single comparison per thread
    // count covers all three. It allows no tolerance, so a sum whose order depended on the threads
    // could fail it.
    x.insert(x.end(), p.begin(), p.end());
    x.insert(x.end(), dJdu.begin(), dJdu.end());
    results.push_back(x);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// The steps run from 1e-3 to 50, and the grids include one with long rows and few of them. The
// lambda turns the case names into test name suffixes, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Grids, ChangCooperPlaneCase,
    testing::Values(SchemeCase{"ConstantControlSmallStep", 13, 9, false, 1e-3, false},
                    SchemeCase{"ConstantControlLargeStep", 13, 9, false, 50.0, false},
                    SchemeCase{"DistributedControl", 11, 14, true, 0.05, false},
                    SchemeCase{"UpwindWithoutDiffusion", 12, 10, true, 0.5, true},
                    SchemeCase{"WideRowsManyColumnChunks", 150, 5, true, 0.02, false}),
    [](const testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

TEST(ChangCooperPlane, FluxVanishesOnTheDiscreteEquilibriumOfAConstantDriftAndDiffusion) {
  // b = (0.7, -0.4), D = (0.2, 0.3): the flux of a face vanishes for
  // rho_R / rho_L = e^w, w = h b / (D / 2), so rho = e^(w_x i + w_y j) has
  // A rho = 0 away from the boundary rows and columns.
  auto process = std::make_shared<FunctionPlaneProcess>();
  process->drift = [](int k, double, double) { return k == 0 ? 0.7 : -0.4; };
  // With no gain the control drops out of the drift, which stays at b whatever u holds; u still
  // needs its two entries.
  process->gain = [](int, int, double, double) { return 0.0; };
  process->diffusionOf = [](int k, double, double) { return k == 0 ? 0.2 : 0.3; };
  auto grid = planeGrid(9, 7);
  auto model = planeModel(process, grid, 2);
  const std::vector<double> u = {0.0, 0.0};
  model->scheme().factor(0.1, u.data());
  // The divisors are D / 2, so w_x = h_x 0.7 / 0.1 = 7 h_x, and w_y = -0.4 h_y / 0.15, about -2.67
  // h_y: rho grows along x and falls along y.
  const double wx = grid->x().spacing() * 0.7 / 0.1;
  const double wy = grid->y().spacing() * -0.4 / 0.15;
  std::vector<double> rho(static_cast<std::size_t>(grid->size()));
  for (int j = 0; j < grid->ny(); ++j) {
    for (int i = 0; i < grid->nx(); ++i) {
      rho[grid->index(i, j)] = std::exp(wx * i + wy * j);
    }
  }
  std::vector<double> out(rho.size());
  model->scheme().applyOperator(rho.data(), out.data());
  // Cells on the rim are left out because mass leaves through their outer faces, so their fluxes
  // do not cancel.
  for (int j = 1; j < grid->ny() - 1; ++j) {
    for (int i = 1; i < grid->nx() - 1; ++i) {
      // The bound scales with the local rho, which varies exponentially over the grid; one
      // absolute bound would be too strict where rho is large or too loose where it is small.
      EXPECT_NEAR(out[grid->index(i, j)], 0.0, 1e-12 * rho[grid->index(i, j)]) << i << ", " << j;
    }
  }
}

}  // namespace
