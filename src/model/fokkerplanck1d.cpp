/*
 * Turns the calls of the integrators and optimizers into calls on a space discretisation and a
 * cost functional. Operations on A(u) first run prepare, which may refresh the discretisation's
 * shared tables, and then use them. With coefficients constant in time, a changed control
 * therefore takes effect only in a call with firstStep set. When the state is tracked over time,
 * the adjoint gains a source term, and the combined one-pass steps give way to the general ones of
 * Model.
 */
#include "model/fokkerplanck1d.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/allocation.h"

// The base class reads grid->size() before the pointer is moved into gridPart. costPart keeps
// references to the process and the grid, so processPart and gridPart must stay declared before
// it: they are then built first and destroyed last.
FokkerPlanck1D::FokkerPlanck1D(std::shared_ptr<const Process> process,
                               std::shared_ptr<const UniformGrid> grid,
                               std::unique_ptr<SpaceDiscretisation> scheme,
                               const CostFunctional::Settings& costSettings,
                               const Settings& settings)
    : Model({grid->size(), settings.controlDim, settings.controlLb, settings.controlUb,
             settings.trackStateOverTime}),
      processPart(std::move(process)),
      gridPart(std::move(grid)),
      schemePart(std::move(scheme)),
      costPart(*processPart, *gridPart, costSettings),
      timeDependent(processPart->coefficientsDependOnTime()),
      sourceWork(allocateArray<double>(gridPart->size(), 0.0)) {
  if (controlDim != 1 && controlDim != stateDim) {
    throw std::invalid_argument("FokkerPlanck1D: the control dimension must be 1 or the " +
                                std::to_string(stateDim) + " grid points, got " +
                                std::to_string(controlDim));
  }
  // The model and the cost each carry a control dimension in their settings. Both work on the same
  // control arrays, so the two must agree; with 399 grid points both are 1 or both are 399.
  if (costSettings.controlDim != controlDim) {
    throw std::invalid_argument("FokkerPlanck1D: the cost's control dimension " +
                                std::to_string(costSettings.controlDim) + " is not the model's " +
                                std::to_string(controlDim));
  }
}

void FokkerPlanck1D::initialState(double* x0) const {
  processPart->initialDensityTable(gridPart->points(), {x0, static_cast<std::size_t>(stateDim)});
}

void FokkerPlanck1D::desiredState(double t, double* out) {
  // z points into the cost's store of recent densities, where a later request may overwrite it, so
  // the caller gets a copy.
  const double* z = costPart.desiredDensity(t);
  std::copy(z, z + stateDim, out);
}

void FokkerPlanck1D::applyStateOperator(double t, const double* x, double* out, const double* u,
                                        bool firstStep) {
  prepare(t, u, firstStep);
  schemePart->applyOperator(x, out);
}

void FokkerPlanck1D::stateEulerStep(double t, double dt, const double* x, double* xNext,
                                    const double* u, bool firstStep) {
  prepare(t, u, firstStep);
  schemePart->eulerStep(dt, x, xNext);
}

// The source is zero, so it is written only when the tables would be refreshed too. On the other
// steps out is left untouched, and the caller must keep the zeros of the first step in it. A null
// out is accepted.
void FokkerPlanck1D::stateSource(double /*t*/, const double* /*u*/, double* out, bool firstStep) {
  if ((firstStep || timeDependent) && out != nullptr) {
    std::fill(out, out + stateDim, 0.0);
  }
}

// Delivers -A(u), not A(u), in the band layout of the discretisation.
void FokkerPlanck1D::stepMatrix(double* A, double t, const double* u, bool firstStep) {
  prepare(t, u, firstStep);
  schemePart->negatedOperator(A);
}

double FokkerPlanck1D::stateCosts(double t, double dt, const double* x) {
  return costPart.stateCost(t, dt, x);
}

double FokkerPlanck1D::controlCosts(double t, const double* u) {
  return costPart.controlCost(t, u);
}

double FokkerPlanck1D::stageCosts(double t, double dt, const double* x, const double* u) {
  return costPart.stageCost(t, dt, x, u);
}

double FokkerPlanck1D::dotProductU(const double* u, const double* v, int N, double dt) {
  return costPart.dotProductU(u, v, N, dt);
}

double FokkerPlanck1D::normU(const double* u, int N, double dt) { return costPart.normU(u, N, dt); }

// Forms A(u)^T p, plus the state cost's gradient at x when the state is tracked. Otherwise x is
// not read.
void FokkerPlanck1D::applyAdjointOperator(double t, const double* p, double* out, const double* u,
                                          const double* x, bool firstStep) {
  prepare(t, u, firstStep);
  schemePart->applyTransposed(p, out);
  if (_trackStateOverTime) {
    // The source goes to sourceWork first because out already holds the transposed product, which
    // it must be added to. The buffer is shared by all calls on this model.
    costPart.adjointSource(t, x, sourceWork.data());
    const double* s = sourceWork.data();
    for (int i = 0; i < stateDim; ++i) {
      out[i] += s[i];
    }
  }
}

void FokkerPlanck1D::adjointEulerStep(double t, double dt, const double* p, double* pNext,
                                      const double* u, const double* x, bool firstStep) {
  // The one-loop step has no place for the source, so a tracked state takes the base class's step
  // instead.
  if (_trackStateOverTime) {
    Model::adjointEulerStep(t, dt, p, pNext, u, x, firstStep);
    return;
  }
  transposedEulerStep(t, dt, p, pNext, u, firstStep);
}

void FokkerPlanck1D::transposedEulerStep(double t, double dt, const double* p, double* pPrev,
                                         const double* u, bool firstStep) {
  prepare(t, u, firstStep);
  schemePart->transposedEulerStep(dt, p, pPrev);
}

// The one-pass route leaves gi untouched; it is handed on only to the base class's version. That
// route also reads x, the state that the gradient density needs, although the step itself has no
// source.
void FokkerPlanck1D::adjointEulerStepWithGradient(double t, double dt, const double* p,
                                                  double* pNext, const double* u, const double* x,
                                                  double* grad, double* gi, bool firstStep) {
  if (_trackStateOverTime) {
    Model::adjointEulerStepWithGradient(t, dt, p, pNext, u, x, grad, gi, firstStep);
    return;
  }
  prepare(t, u, firstStep);
  schemePart->transposedEulerStepWithGradient(dt, p, pNext, x, grad);
}

void FokkerPlanck1D::adjointSource(double t, const double* x, double* out) {
  costPart.adjointSource(t, x, out);
}

// Unlike adjointSource, the result includes the grid weights h w_i, so the two cannot be
// exchanged: at an inner point with h = 0.01 they differ by a factor of 100.
void FokkerPlanck1D::stateCostsDerivative(double t, double dt, const double* x, double* out) {
  costPart.stateCostDerivative(t, dt, x, out);
}

void FokkerPlanck1D::addControlDerivative(double t, double scale, const double* x, const double* p,
                                          const double* u, double* dJdu, bool firstStep) {
  prepare(t, u, firstStep);
  schemePart->addControlDerivative(scale, x, p, dJdu);
}

void FokkerPlanck1D::transposedEulerStepWithControlDerivative(double t, double dt, const double* p,
                                                              double* pPrev, const double* u,
                                                              const double* x, double* dJdu,
                                                              bool firstStep) {
  // Here t is the end of the interval, and the step leads back to t - dt. The tables must be those
  // of the forward step, which starts at t - dt: for t = 0.5 and dt = 0.1 they are taken at 0.4.
  // The other steps here pass t to prepare as it is.
  prepare(t - dt, u, firstStep);
  schemePart->transposedEulerStepWithControlDerivative(dt, p, pPrev, x, dJdu);
}

// Fills grad in either case; the result is false when the state is tracked over time, so callers
// must look at it and not just at grad.
bool FokkerPlanck1D::controlCostGradient(double t, const double* u, double* grad) {
  costPart.controlCostGradient(t, u, grad);
  return !_trackStateOverTime;
}

// Calls no prepare and ignores t and u, so any table the discretisation reads here is the one left
// by the last refresh.
void FokkerPlanck1D::gradientDensity(double /*t*/, const double* x, const double* p,
                                     const double* /*u*/, double* out) {
  schemePart->gradientDensity(x, p, out);
}
