#include "model/model.h"

#include <algorithm>

#include "common/allocation.h"

Model::Model(int stateDim, int controlDim, bool trackControlOverTime, bool trackStateOverTime,
             double controlLb, double controlUb)
    : stateDim(stateDim),
      controlDim(controlDim),
      controlLbArray(allocateArray<double>(controlDim, controlLb)),
      controlUbArray(allocateArray<double>(controlDim, controlUb)),
      _trackStateOverTime(trackStateOverTime),
      _trackControlOverTime(trackControlOverTime) {}

void Model::getControlBounds(double* lower, double* upper) const {
  std::copy(controlLbArray.begin(), controlLbArray.end(), lower);
  std::copy(controlUbArray.begin(), controlUbArray.end(), upper);
}

void Model::stateEulerStep(double t, double dt, const double* x, double* xNext, const double* u,
                           bool firstStep) {
  stateEquation(t, x, xNext, u, firstStep);
  for (int i = 0; i < stateDim; ++i) {
    xNext[i] = x[i] + dt * xNext[i];
  }
}

void Model::adjointEulerStep(double t, double dt, const double* p, double* pNext, const double* u,
                             const double* x, bool firstStep) {
  adjointEquation(t, p, pNext, u, x, firstStep);
  for (int i = 0; i < stateDim; ++i) {
    pNext[i] = p[i] + dt * pNext[i];
  }
}

void Model::adjointEulerStepWithGradient(double t, double dt, const double* p, double* pNext,
                                         const double* u, const double* x, double* grad, double* gi,
                                         bool firstStep) {
  adjointEulerStep(t, dt, p, pNext, u, nullptr, firstStep);
  objFctGradV2(t, x, p, u, gi);
  for (int j = 0; j < controlDim; ++j) {
    grad[j] = grad[j] + dt * gi[j];
  }
}
