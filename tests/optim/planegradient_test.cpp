// The exact gradient of a horizon problem of the plane (the discrete
// adjoint of both alternating-direction steps) against central differences
// of its cost: constant and distributed controls, coefficients fixed and
// changing with time, the state charged at the end or the start of each
// interval, references of the control by formulas changing with time.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "expression/expression.h"
#include "ode/adiintegrator.h"
#include "optim/controlspace.h"
#include "optim/horizonproblem.h"
#include "support/planefixtures.h"

namespace {

using fpmpctest::FunctionPlaneProcess;
using fpmpctest::planeGrid;
using fpmpctest::planeModel;
using fpmpctest::uniformValues;

// The cases below fill these fields by position, so their order matters; the defaulted fields at
// the end let a case name the start charge and the references only where it needs them.
struct GradientCase {
  const char* name;
  bool distributed;
  bool timeDependent;
  AdiIntegrator::Scheme scheme;
  bool chargeStart = false;
  // The references of u_1 and u_2 (formulas in x, y, t), or none.
  const char* reference1 = nullptr;
  const char* reference2 = nullptr;
};

// A null text gives a null pointer, which stands for no reference, so a case can set one
// component's reference and leave the other out.
std::shared_ptr<const Expression> formula(const char* text) {
  return text == nullptr
             ? nullptr
             : std::make_shared<const Expression>(text, std::vector<std::string>{"x", "y", "t"});
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const GradientCase& c, std::ostream* os) { *os << c.name; }

class PlaneGradient : public testing::TestWithParam<GradientCase> {};

TEST_P(PlaneGradient, ExactGradientIsTheDerivativeOfTheCost) {
  const GradientCase& c = GetParam();
  auto process = std::make_shared<FunctionPlaneProcess>();
  process->timeDependent = c.timeDependent;
  auto grid = planeGrid(8, 7);
  // A distributed control has two components per grid point, a constant one just two values for
  // the whole plane.
  const int m = c.distributed ? 2 * grid->size() : 2;
  auto model = planeModel(process, grid, m, 1,
                          {.chargeStart = c.chargeStart,
                           .controlReference = {formula(c.reference1), formula(c.reference2)}});
  // With dt = 0.0625 and intervals of 0.25, each of the two intervals takes four time steps, so
  // the adjoint is chained across steps as well as across the interval boundary.
  AdiIntegrator adi(model.get(), {.dt = 0.0625, .scheme = c.scheme});
  HorizonProblem problem(*model, adi, {.horizon = 2, .mpcStepsize = 0.25, .exactGradient = true});
  std::vector<double> x0(static_cast<std::size_t>(grid->size()));
  model->initialState(x0.data());
  // Starting at 0.5 rather than 0 makes a gradient that drops the start time from time-dependent
  // coefficients or references disagree with the differences.
  problem.start(0.5, x0.data());

  std::vector<double> u = uniformValues(static_cast<std::size_t>(problem.size()), -2.0, 2.0, 31);
  std::vector<double> grad(u.size()), weights(u.size());
  problem.gradient(u.data(), grad.data());
  // The gradient is taken in the control space's inner product; these weights turn its entries
  // into plain partial derivatives, which is what the differences measure.
  problem.space().derivativeWeights(weights);
  const double eps = 1e-5;
  for (std::size_t e = 0; e < u.size(); ++e) {
    // Restoring the saved value keeps u exact, whereas adding and subtracting eps could leave
    // rounding errors for later entries.
    const double saved = u[e];
    u[e] = saved + eps;
    const double up = problem.trialCost(u.data());
    u[e] = saved - eps;
    const double down = problem.trialCost(u.data());
    u[e] = saved;
    const double difference = (up - down) / (2 * eps);
    // The tolerance is absolute near zero and relative for large derivatives: 1e-7 at 0, 5.1e-6 at
    // 50.
    EXPECT_NEAR(weights[e] * grad[e], difference, 1e-7 * (1.0 + std::fabs(difference)))
        << "entry " << e;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, PlaneGradient,
    testing::Values(
        GradientCase{"ConstantControl", false, false, AdiIntegrator::Scheme::ImplicitEuler},
        GradientCase{"DistributedControl", true, false, AdiIntegrator::Scheme::ImplicitEuler},
        GradientCase{"ConstantControlTimeDependent", false, true,
                     AdiIntegrator::Scheme::ImplicitEuler},
        GradientCase{"DistributedControlTimeDependent", true, true,
                     AdiIntegrator::Scheme::ImplicitEuler},
        GradientCase{"PeacemanRachfordConstantControl", false, false,
                     AdiIntegrator::Scheme::PeacemanRachford},
        GradientCase{"PeacemanRachfordDistributedTimeDependent", true, true,
                     AdiIntegrator::Scheme::PeacemanRachford},
        GradientCase{"ConstantControlStartCharged", false, false,
                     AdiIntegrator::Scheme::PeacemanRachford, true},
        GradientCase{"ConstantControlReferenceInTime", false, false,
                     AdiIntegrator::Scheme::ImplicitEuler, false, "1 + sin(3*t)", "-t"},
        GradientCase{"DistributedStartChargedReferenceInSpaceAndTime", true, true,
                     AdiIntegrator::Scheme::PeacemanRachford, true, "x*y + t", nullptr}),
    [](const testing::TestParamInfo<GradientCase>& info) { return std::string(info.param.name); });

}  // namespace
