#pragma once

#include <vector>

#include "ode/implicitstepsystem.h"
#include "ode/odesolver.h"

class LesSolver;

// Crank-Nicolson, the trapezoidal rule in time (the theta-method with
// theta = 1/2), second order in dt. With M_k = -A(u) the model's step matrix
// at t_k and r_k its source term, forward step k maps x_k to x_{k+1} by
//
//   B_{k+1} x_{k+1} = E_k x_k + dt/2 (r_k + r_{k+1}),
//   E_k = I - dt/2 M_k (the explicit half),  B_{k+1} = I + dt/2 M_{k+1},
//
// the explicit half a band product with the step matrix, the implicit half
// a solve with the given linear solver. When the model's matrix does not
// change with time, M is built once per call and a factorising solver
// factors B once per call: a step is then one band product and one solve
// with the factors. Otherwise every step builds M_{k+1} (M_k is the last
// step's) and builds and factors B_{k+1} anew.
//
// The method is A-stable but damps the stiffest modes only weakly (their
// amplification factor tends to -1), and it keeps a density non-negative
// only where the explicit half has no negative entries, dt <= 2 / max M_ii,
// with B^-1 >= 0 (an M-matrix B); beyond that a non-smooth start can leave
// small negative values.
//
// The mass a step absorbs at the boundary is dt/2 times the model's outflow
// of its start state (under M_k) plus that of its new state (under M_{k+1}),
// the boundary terms of the trapezoidal rule: with an exact solve the mass
// then balances to rounding, with conjugate gradients to their residual.
class CrankNicolson : public OdeSolver {
 public:
  struct Settings {
    // The step; a sampling interval of length T takes ceil(T / dt) steps.
    double dt = 0.0008;
  };

  CrankNicolson(Model* model, LesSolver* lesSolver, const Settings& settings);
  ~CrankNicolson() override = default;

  // Row k of traj (when not null) receives the state after k + 1 steps.
  void calc(double t0, double T, double* x, const double* u, double* traj) override;
  // The adjoint equation -p' = A(u)^T p (+ the tracking source s) by the
  // transposed steps: backward step j, from t_{j+1} to t_j, forms
  //   q = B_{j+1}^-T p_{j+1}   (the adjoint at the step's midpoint),
  //   p_j = E_j^T (q + dt s(t_j + dt/2, m_j)),
  // and without tracking the gradient of the interval adds, by the midpoint
  // rule, dt gradientDensity(m_j, q) to lambda u. m_j is the state at the
  // step's midpoint, half an explicit Euler step of x' = A x + r from the
  // trajectory row the caller's pointer gives: back from x_{j+1} (row j)
  // without tracking, forward from x_j (row j) with it. With tracking the
  // gradient is one evaluation after the sweep, from row 0 and the final
  // adjoint, exactly as for the Euler methods.
  void calcAdjointAndGradient(double tEnd, double T, double* p, const double* u, const double* traj,
                              double* grad) override;
  // The exact discrete adjoint of the forward sweep: P_j = E_j^T B_{j+1}^-T
  // P_{j+1}, the transposed solve with the forward sweep's factors and the
  // transposed explicit half; the derivative of step j with respect to u
  // pairs q = B_{j+1}^-T P_{j+1} with both states of the step,
  //   dJdu += dt/2 q^T d/du (A(u) x_j + r) + dt/2 q^T d/du (A(u) x_{j+1} + r).
  void calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                   const double* states, double* dJdu) override;

 private:
  // The step matrices of the backward step from t to t - dt: M at t into
  // `later` and B built from it (on the first step, and on every step when
  // the matrix changes with time, when `later` also takes over the last
  // step's `earlier`), and M at t - dt into `earlier` when the matrix
  // changes with time (otherwise earlier is later).
  void prepareBackwardStep(int k, double t, const double* u, bool transposed);

  ImplicitStepSystem system;
  int nCols;
  bool constantInTime;
  // The model's step matrices M (two when they change with time) and the
  // pointers to those of a step's start and end.
  std::vector<double> firstMatrix;
  std::vector<double> secondMatrix;
  double* earlier;
  double* later;
  // The source terms at a step's start and end.
  std::vector<double> firstSource;
  std::vector<double> secondSource;
  // Work vectors: the adjoint's second array, the midpoint state, the
  // tracking source.
  std::vector<double> work;
  std::vector<double> midpoint;
  std::vector<double> trackingSource;
  std::vector<double> gi;
};
