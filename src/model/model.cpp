#include "model/model.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/allocation.h"

Model::Model(const Settings& settings)
    : stateDim(settings.stateDim),
      controlDim(settings.controlDim),
      controlLbArray(allocateArray<double>(settings.controlDim, settings.controlLb)),
      controlUbArray(allocateArray<double>(settings.controlDim, settings.controlUb)),
      _trackStateOverTime(settings.trackStateOverTime) {}

void Model::getControlBounds(double* lower, double* upper) const {
  std::copy(controlLbArray.begin(), controlLbArray.end(), lower);
  std::copy(controlUbArray.begin(), controlUbArray.end(), upper);
}

double Model::boundaryOutflow(const double* /*x*/) const {
  // NaN carries through any sum it enters, so an unmeasured outflow cannot pass for zero loss.
  return std::numeric_limits<double>::quiet_NaN();
}

// xNext first holds the operator product and x is read again afterwards, which is why the two must
// not overlap. With x[i] = 2, a product of -3 and dt = 0.1, the result is 1.7.
void Model::stateEulerStep(double t, double dt, const double* x, double* xNext, const double* u,
                           bool firstStep) {
  applyStateOperator(t, x, xNext, u, firstStep);
  for (int i = 0; i < stateDim; ++i) {
    xNext[i] = x[i] + dt * xNext[i];
  }
}

void Model::adjointEulerStep(double t, double dt, const double* p, double* pNext, const double* u,
                             const double* x, bool firstStep) {
  applyAdjointOperator(t, p, pNext, u, x, firstStep);
  for (int i = 0; i < stateDim; ++i) {
    pNext[i] = p[i] + dt * pNext[i];
  }
}

void Model::adjointEulerStepWithGradient(double t, double dt, const double* p, double* pNext,
                                         const double* u, const double* x, double* grad, double* gi,
                                         bool firstStep) {
  adjointEulerStep(t, dt, p, pNext, u, nullptr, firstStep);
  // Uses p, not pNext, and runs after the adjoint step. The loop below adds to grad, so the caller
  // must set its starting value.
  gradientDensity(t, x, p, u, gi);
  for (int j = 0; j < controlDim; ++j) {
    grad[j] = grad[j] + dt * gi[j];
  }
}

namespace {

// Throwing makes a missing override show at its first call instead of yielding a wrong gradient.
[[noreturn]] void noExactGradient(const char* operation) {
  throw std::logic_error(std::string("the model provides no exact gradient (") + operation +
                         " is missing)");
}

}  // namespace

void Model::stateCostsDerivative(double, double, const double*, double*) {
  noExactGradient("stateCostsDerivative");
}

void Model::transposedEulerStep(double, double, const double*, double*, const double*, bool) {
  noExactGradient("transposedEulerStep");
}

void Model::addControlDerivative(double, double, const double*, const double*, const double*,
                                 double*, bool) {
  noExactGradient("addControlDerivative");
}

void Model::transposedEulerStepWithControlDerivative(double t, double dt, const double* p,
                                                     double* pPrev, const double* u,
                                                     const double* x, double* dJdu,
                                                     bool firstStep) {
  // t is the end of the step, while the control acted from its start: for a step from 0.3 to 0.4,
  // t - dt gives 0.3. Only this call receives firstStep, so any first-step setup must happen in
  // it.
  addControlDerivative(t - dt, dt, x, p, u, dJdu, firstStep);
  transposedEulerStep(t, dt, p, pPrev, u, false);
}
