#pragma once

#include <vector>

#include "ode/odesolver.h"

class FokkerPlanck2D;

// The alternating-direction implicit Euler step of the plane: the Lie
// splitting of two implicit Euler line steps of the Chang-Cooper
// discretisation,
//
//   x_{k+1} = M_y^{-1} M_x^{-1} x_k,   M_d = I - dt A_d(u),
//
// first along every row, then along every column (ChangCooperPlane). Each
// factor is the inverse of an M-matrix, nonnegative, so the step keeps a
// density nonnegative for any dt, and each keeps the mass up to what leaves
// the rectangle during it. The step is first order in dt (the splitting
// error is dt^2 [A_x, A_y] / 2 per step, that of implicit Euler as large).
// Schemes with explicit half-steps (Peaceman-Rachford, Douglas) are second
// order but lose positivity once dt exceeds the explicit limit of a line,
// h^2 / D for the diffusion alone.
//
// With a control constant over the interval and coefficients that do not
// change with time, the line matrices are factored once per call, at its
// first step; otherwise at every step.
//
// The exact discrete adjoint: for lambda_{k+1} = dJ / dx_{k+1},
//
//   mu = M_y^{-T} lambda_{k+1},   lambda_k = M_x^{-T} mu,
//   dJ/du += dt [mu^T (dA_y/du) x_{k+1} + lambda_k^T (dA_x/du) z_k],
//
// z_k = M_x^{-1} x_k the state between the two line steps, formed again
// from x_k by the same solve as in the forward sweep.
class AdiEuler : public OdeSolver {
 public:
  struct Settings {
    double dt = 0.01;
  };

  AdiEuler(FokkerPlanck2D* model, const Settings& settings);
  ~AdiEuler() override = default;

  void calc(double t0, double T, double* x, const double* u, double* traj) override;
  // The adjoint route has no gradient density in the plane: throws
  // std::logic_error.
  void calcAdjointAndGradient(double tEnd, double T, double* p, const double* u, const double* traj,
                              double* grad) override;
  void calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                   const double* states, double* dJdu) override;

 private:
  // The line matrices of the step from t.
  void prepareStep(double t, const double* u, bool firstStep);

  FokkerPlanck2D* plane;
  std::vector<double> between;
  std::vector<double> mu;
};
