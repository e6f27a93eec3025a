/*
 * Shared base of the integrators: it stores the step size and the model's dimensions, and converts
 * an interval length into a step count.
 */
#include "ode/odesolver.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "model/model.h"

OdeSolver::OdeSolver(Model* model, double dt)
    : dt(dt),
      absorbed(std::numeric_limits<double>::quiet_NaN()),
      stateDim(model->getStateDimension()),
      controlDim(model->getControlDimension()),
      model(model) {}

int OdeSolver::stepCount(double T) const {
  // Written as a negation so that a NaN length also gives 0 steps.
  if (!(T > 1e-13)) {
    return 0;
  }
  // A partial step counts as a whole one: T = 0.25 with dt = 0.1 gives 3.
  return static_cast<int>(std::ceil(T / dt));
}

void OdeSolver::calcExactAdjointAndGradient(double, double, double*, const double*, const double*,
                                            double*) {
  throw std::logic_error("the integrator provides no exact discrete adjoint");
}
