#pragma once

#include <vector>

#include "ode/implicitstepsystem.h"
#include "ode/odesolver.h"

class LesSolver;

// Implicit (backward) Euler. A forward step solves the banded system
// (I + dt M) x(k+1) = x(k) + dt r, where M = -A(u) and r are the model's
// step matrix and source term, with the given linear solver; the model's
// matrix depends on the control only, so a step is one linear solve.
//
// When the model's matrix does not depend on time, the step matrix is built
// once per call, and a factorising (direct) solver factors it once per call:
// every step is then one solve with the factors, the backward steps of the
// discrete adjoint solve with the transpose from the same factors. With an
// iterative solver, or a matrix that changes with time, every step builds
// its matrix and solves from scratch.
//
// The mass a step absorbs at the boundary is dt times the model's outflow of
// the new state, on which the step's operator acts: with an exact solve the
// mass then balances to rounding, with conjugate gradients to their
// residual.
class ImplEuler : public OdeSolver {
 public:
  struct Settings {
    // The step; a sampling interval of length T takes ceil(T / dt) steps.
    double dt = 0.0008;
  };

  ImplEuler(Model* model, LesSolver* lesSolver, const Settings& settings);
  ~ImplEuler() override = default;

  // Row k of traj (when not null) receives the state after k + 1 steps.
  void calc(double t0, double T, double* x, const double* u, double* traj) override;
  // The discrete adjoint of the forward sweep. Forward step j maps x_j to
  // x_{j+1} = B^{-1} (x_j + dt r) with B = I - dt A(u), so for a cost that
  // depends on the final state the adjoint runs backward as
  //   P_j = B^{-T} P_{j+1},   P_N = p at tEnd,
  // and the interval's gradient is lambda * u + sum_j dt * P_j^T (dA/du) x_{j+1}:
  // each backward step solves with the transposed step matrix and pairs the
  // adjoint after the solve (time of x_j) with the state x_{j+1} the forward
  // step produced, trajectory row N-1-k for backward step k. p out is P_0,
  // the adjoint at the start of the interval. With the state tracked over
  // time the model's source term, taken at the row the caller's pointer
  // gives, enters every step's right-hand side as dt * adjointSource, and the
  // gradient is one evaluation after the sweep from row 0 and the final
  // adjoint, exactly as for explicit Euler.
  void calcAdjointAndGradient(double tEnd, double T, double* p, const double* u, const double* traj,
                              double* grad) override;
  // The same discrete adjoint, P_k = B^{-T} P_{k+1} with B = I - dt A(u),
  // with the exact derivative of the right-hand side: each step adds
  // dt P_k^T (dA/du) x_{k+1}, the adjoint after the transposed solve paired
  // with the state the forward step produced.
  void calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                   const double* states, double* dJdu) override;

 private:
  // The system I + dt M of the step from t, M the model's step matrix: built
  // (and factored by a direct solver) on the first step of a call and on
  // every step when the matrix changes with time.
  void prepareStep(double t, const double* u, bool firstStep, bool transposed);

  ImplicitStepSystem system;
  std::vector<double> rhs;
  std::vector<double> f;
  std::vector<double> trackingSource;
  std::vector<double> gi;
};
