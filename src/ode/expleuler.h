#pragma once

#include <vector>

#include "ode/odesolver.h"

// Explicit (forward) Euler: x <- x + dt * A(u) x forward, p <- p + dt * g
// backward with g the model's adjoint right-hand side at the step's start.
class ExplEuler : public OdeSolver {
 public:
  struct Settings {
    // The step; a sampling interval of length T takes ceil(T / dt) steps.
    double dt = 0.0008;
  };

  ExplEuler(Model* model, const Settings& settings);
  ~ExplEuler() override = default;

  void calc(double t0, double T, double* x, const double* u, double* traj) override;
  // Untracked state: grad = lambda * u + sum over the steps of dt * gi, where
  // the step from time t pairs the adjoint at t (before its update) with
  // trajectory row N-1-k. Tracked state: one gradient evaluation after the
  // sweep, from the adjoint at tEnd - T and row 0, overwrites grad.
  void calcAdjointAndGradient(double tEnd, double T, double* p, const double* u, const double* traj,
                              double* grad) override;
  // Forward step k maps x_k to x_{k+1} = x_k + dt A(u) x_k, so the adjoint
  // runs back as P_k = P_{k+1} + dt A(u)^T P_{k+1}, and the step adds
  // dt P_{k+1}^T (dA/du) x_k to dJdu: the adjoint after the step (at the
  // step's end) paired with the state at its start.
  void calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                   const double* states, double* dJdu) override;

 private:
  template <class Step>
  void backwardSweep(double tEnd, double T, double* p, Step step);

  // The second state array of a forward sweep without a trajectory, and
  // the second adjoint array of the backward sweeps (stateDim values);
  // gradient density of the current step (controlDim values).
  std::vector<double> f;
  std::vector<double> gi;
};
