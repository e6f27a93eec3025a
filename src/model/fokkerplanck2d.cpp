/*
 * Presents a two-dimensional Fokker-Planck problem through the Model interface by forwarding to
 * two owned parts: schemePart supplies the products with the operator and its transpose, costPart
 * the costs, their derivatives and the inner product of controls. Both products pass through
 * prepare, which brings the scheme up to date for the time and control before multiplying. The
 * scheme therefore carries state from one call to the next, and the forward and adjoint directions
 * share it.
 */
#include "model/fokkerplanck2d.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/allocation.h"

// The base is initialised first, so grid->size() is read before grid is moved into gridPart. The
// scheme and the cost are built from the objects the shared pointers hold, so those pointers must
// stay declared ahead of them in the class.
FokkerPlanck2D::FokkerPlanck2D(std::shared_ptr<const PlaneProcess> process,
                               std::shared_ptr<const PlaneGrid> grid,
                               std::shared_ptr<LinePool> pool,
                               const PlaneCost::Settings& costSettings, const Settings& settings)
    : Model({grid->size(), settings.controlDim, settings.controlLb, settings.controlUb, false}),
      processPart(std::move(process)),
      gridPart(std::move(grid)),
      poolPart(std::move(pool)),
      schemePart(*processPart, *gridPart, *poolPart, {.controlDim = settings.controlDim}),
      costPart(*processPart, *gridPart, costSettings),
      timeDependent(processPart->coefficientsDependOnTime()),
      sourceWork(allocateArray<double>(gridPart->size())) {
  if (costSettings.controlDim != controlDim) {
    throw std::invalid_argument("FokkerPlanck2D: the cost's control dimension " +
                                std::to_string(costSettings.controlDim) + " is not the model's " +
                                std::to_string(controlDim));
  }
  // For a process whose coefficients do not change with time this is the one refresh made here,
  // since prepare then skips it.
  schemePart.refreshCoefficients(0.0);
}

void FokkerPlanck2D::initialState(double* x0) const {
  const PlaneGrid& g = *gridPart;
  for (int j = 0; j < g.ny(); ++j) {
    for (int i = 0; i < g.nx(); ++i) {
      x0[g.index(i, j)] = processPart->initialDensity(g.x().point(i), g.y().point(j));
    }
  }
}

void FokkerPlanck2D::desiredState(double t, double* out) {
  const double* z = costPart.desiredDensity(t);
  std::copy(z, z + stateDim, out);
}

// With fixed coefficients, u is read only when firstStep is true; later calls reuse what that step
// set up. A caller that changes the control must therefore pass firstStep = true again, or the
// products still belong to the old control.
void FokkerPlanck2D::prepare(double t, const double* u, bool firstStep) {
  if (timeDependent) {
    schemePart.refreshCoefficients(t);
  }
  // The refresh has to come first, so that the factor call works from the coefficients of time t.
  if (firstStep || timeDependent) {
    schemePart.factor(0.0, u);
  }
}

void FokkerPlanck2D::applyStateOperator(double t, const double* x, double* out, const double* u,
                                        bool firstStep) {
  prepare(t, u, firstStep);
  schemePart.applyOperator(x, out);
}

void FokkerPlanck2D::stateSource(double, const double*, double* out, bool firstStep) {
  // The source is zero. With fixed coefficients it is written on the first step only, so the
  // caller must keep out unchanged between steps.
  if ((firstStep || timeDependent) && out != nullptr) {
    std::fill(out, out + stateDim, 0.0);
  }
}

// The state argument is ignored: the base was told that the state is not tracked over time, so no
// source is added to the transposed product.
void FokkerPlanck2D::applyAdjointOperator(double t, const double* p, double* out, const double* u,
                                          const double*, bool firstStep) {
  prepare(t, u, firstStep);
  schemePart.applyTransposed(p, out);
}

void FokkerPlanck2D::adjointSource(double t, const double* x, double* out) {
  costPart.adjointSource(t, x, out);
}

int FokkerPlanck2D::stepMatrixBandColumns() {
  throw std::logic_error(
      "the plane model has no banded step matrix: its implicit steps go by lines (AdiIntegrator)");
}

// Throws through stepMatrixBandColumns, so both requests fail with the same message.
void FokkerPlanck2D::stepMatrix(double*, double, const double*, bool) { stepMatrixBandColumns(); }

double FokkerPlanck2D::stateCosts(double t, double dt, const double* x) {
  return costPart.stateCost(t, dt, x);
}

double FokkerPlanck2D::controlCosts(double t, const double* u) {
  return costPart.controlCost(t, u);
}

double FokkerPlanck2D::stageCosts(double t, double dt, const double* x, const double* u) {
  return costPart.stageCost(t, dt, x, u);
}

bool FokkerPlanck2D::controlCostGradient(double t, const double* u, double* grad) {
  costPart.controlCostGradient(t, u, grad);
  // True reports that the state is not tracked over time, matching the false given to the base
  // constructor.
  return true;
}

// The inherited adjointEulerStepWithGradient gets here after its adjoint step, so the exception
// leaves it with pNext already overwritten.
void FokkerPlanck2D::gradientDensity(double, const double*, const double*, const double*, double*) {
  throw std::logic_error(
      "the plane model has only the exact gradient (exactGradient = 1), no gradient density");
}

double FokkerPlanck2D::dotProductU(const double* u, const double* v, int N, double dt) {
  return costPart.dotProductU(u, v, N, dt);
}

double FokkerPlanck2D::normU(const double* u, int N, double dt) {
  // Built on the same weighted product as dotProductU, which keeps the norm and the inner product
  // consistent.
  return std::sqrt(costPart.dotProductU(u, u, N, dt));
}

bool FokkerPlanck2D::diagonalWeights(int N, double dt, double* out) const {
  costPart.weights(N, dt, out);
  return true;
}

void FokkerPlanck2D::stateCostsDerivative(double t, double dt, const double* x, double* out) {
  costPart.stateCostDerivative(t, dt, x, out);
}
