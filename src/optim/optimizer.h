#pragma once

#include "optim/optimizersummary.h"

// What the receding-horizon loop asks of an optimizer: solve the optimal
// control problem over the horizon that starts at t0 from the state x, with
// the control sequence u as initial guess, hand back the results of the
// first nImpl intervals, and say how it went.
class Optimizer {
 public:
  virtual ~Optimizer() = default;

  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  // x: in the initial state at t0, out the predicted state at t0 + nImpl Ts.
  // u: in the initial guess, out the optimised ControlSequence.
  // stateCostsOut / controlCostsOut: entries costIndex .. costIndex + nImpl - 1
  // receive the state and control costs of the first nImpl intervals.
  // adjointOut: the adjoint at t0 + (nImpl - 1) Ts. desiredOut: nImpl
  // StateVectors, the desired states at t0 + (j + 1) Ts.
  virtual OptimizerSummary calc(double* x, double* u, double* stateCostsOut,
                                double* controlCostsOut, double t0, int nImpl, int costIndex,
                                double* adjointOut, double* desiredOut) = 0;

 protected:
  // maxSteps: the iteration limit of calc.
  explicit Optimizer(int maxSteps) : maxSteps(maxSteps) {}

  int maxSteps;
};
