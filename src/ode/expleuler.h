#pragma once

#include <vector>

#include "ode/odesolver.h"

class FPMPCConfig;

// Explicit (forward) Euler: x <- x + dt * A(u) x forward, p <- p + dt * g
// backward with g the model's adjoint right-hand side at the step's start.
class ExplEuler : public OdeSolver {
 public:
  ExplEuler(Model* model, double dt);
  ExplEuler(Model* model, FPMPCConfig* config);
  ~ExplEuler() override = default;

  void calc(double t0, double T, double* x, const double* u, double* traj) override;
  void calcAdjoint(double tEnd, double T, double* p, const double* u, const double* traj) override;
  // Untracked state: grad = lambda * u + sum over the steps of dt * gi, where
  // the step from time t pairs the adjoint at t (before its update) with
  // trajectory row N-1-k. Tracked state: one gradient evaluation after the
  // sweep, from the adjoint at tEnd - T and row 0, overwrites grad.
  void calcAdjointAndGradient(double tEnd, double T, double* p, const double* u, const double* traj,
                              double* grad) override;

 private:
  // Right-hand side of a forward step without a trajectory, and the second
  // adjoint array of the backward sweeps (stateDim values); gradient density
  // of the current step (controlDim values).
  std::vector<double> f;
  std::vector<double> gi;
};
