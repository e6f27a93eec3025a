#pragma once

#include <vector>

#include "ode/odesolver.h"

class FokkerPlanck2D;

// The alternating-direction integrators of the plane, from the line
// matrices M_d = I - s A_d(u) and N_d = I + s A_d(u) of the Chang-Cooper
// discretisation (ChangCooperPlane), along every row (d = x), then every
// column (d = y):
//
//   implicit Euler (Lie splitting), s = dt:
//     x_{k+1} = M_y^{-1} M_x^{-1} x_k;
//   Peaceman-Rachford, s = dt / 2:
//     x_{k+1} = M_y^{-1} N_x M_x^{-1} N_y x_k.
//
// The implicit Euler step is the product of two inverse M-matrices: it keeps
// a density nonnegative for any dt, and each factor keeps the mass up to
// what leaves the rectangle during it; it is first order in dt (its own
// error and the splitting's, dt^2 [A_x, A_y] / 2 per step). Peaceman-Rachford
// is second order and stable for any dt, but its explicit half-steps N_d
// are nonnegative only for dt / 2 up to the explicit limit of a line,
// h / (c+ + c-) at every point (about h^2 / D for the diffusion alone,
// h / |b| for the drift): above it a density may take small negative values.
// Its mass is exact up to the outflow too (1^T N_d = 1^T less the outflow).
//
// The mass absorbed during a call (absorbedMass) adds up the outflows of the
// sweeps as they are taken: an implicit sweep y = M_d^{-1} z loses
// s out_d(y), an explicit one y = N_d z loses s out_d(z), out_d the rate of
// ChangCooperPlane::outflow. Per implicit Euler step that is
// dt [out_x(z) + out_y(x_{k+1})], z = M_x^{-1} x_k; per Peaceman-Rachford
// step dt/2 [out_y(x_k) + 2 out_x(z) + out_y(x_{k+1})], z = M_x^{-1} N_y x_k
// (N_x starts from the z that M_x ends at).
//
// With a control constant over the interval and coefficients that do not
// change with time, the line matrices are factored once per call, at its
// first step; otherwise at every step.
//
// The exact discrete adjoint, for lambda_{k+1} = dJ / dx_{k+1}:
//
//   implicit Euler:  mu = M_y^{-T} lambda_{k+1},  lambda_k = M_x^{-T} mu,
//     dJ/du += dt [mu^T (dA_y/du) x_{k+1} + lambda_k^T (dA_x/du) z],
//     z = M_x^{-1} x_k;
//   Peaceman-Rachford:  mu = M_y^{-T} lambda_{k+1},  nu = M_x^{-T} N_x^T mu,
//     lambda_k = N_y^T nu,
//     dJ/du += dt/2 [(mu + nu)^T (dA_x/du) z + mu^T (dA_y/du) x_{k+1}
//                    + nu^T (dA_y/du) x_k],   z = M_x^{-1} N_y x_k;
//
// z formed again from x_k by the same operations as in the forward step.
class AdiIntegrator : public OdeSolver {
 public:
  enum class Scheme { ImplicitEuler, PeacemanRachford };

  struct Settings {
    double dt = 0.01;
    Scheme scheme = Scheme::ImplicitEuler;
  };

  AdiIntegrator(FokkerPlanck2D* model, const Settings& settings);
  ~AdiIntegrator() override = default;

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
  // x <- the step of x; returns the mass it lost through the boundary.
  double step(double* x);

  FokkerPlanck2D* plane;
  Scheme scheme;
  // s of the line matrices.
  double s;
  std::vector<double> between;
  std::vector<double> mu;
  std::vector<double> nu;
};
