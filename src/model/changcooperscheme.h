#pragma once

#include <span>
#include <vector>

#include "common/alignedbands.h"
#include "common/vectorpath.h"
#include "model/coefficienttables.h"
#include "model/spacediscretisation.h"
#include "model/tridiagonalstepkernel.h"

class Process;
class UniformGrid;

// The Fokker-Planck equation in flux form,
//
//   d rho/dt = dF/dx,   F = C d rho/dx + B rho,   C = D/2,   B = D'/2 - b,
//
// (F = 1/2 d(D rho)/dx - b rho, minus the probability flux), rho = 0 at both
// ends, on the n interior points x_0 .. x_{n-1} of a UniformGrid of spacing
// h, discretised by the Chang-Cooper scheme in its Scharfetter-Gummel form.
//
// Points and faces. The ends x_{-1} = xLeft and x_n = xLeft + lengthX carry
// the zero boundary values as ghosts; face f (f = 0 .. n) lies between the
// points f - 1 and f. The coefficients D_k = D(x_k, t) and
// b_k = b(x_k, t, u_k) are taken at the points (and at the two ends) and
// carried to the faces, D and b as the means of the two neighbours, D' as
// their difference:
//
//   C_f = (D_{f-1} + D_f) / 4,   B_f = (D_f - D_{f-1}) / 2h - (b_{f-1} + b_f) / 2,
//
// with u_k the control of point k (u_0 for a scalar control); the end x_{-1}
// takes the control of point 0, x_n that of point n - 1. Only the process's
// drift, control drift and diffusion at points are used, so every Process
// fits: the built-in processes give b_k and D_k by their own formulas at
// every refresh, any other process its tables of f, g and D at the n + 2
// points (CoefficientTables: once, or once per time step when they depend
// on time), and b_k = f_k + g_k u_k. The difference D'_f makes
// F = 1/2 d(D rho)/dx - b rho telescope exactly.
//
// Fluxes. With the Peclet number w_f = h B_f / C_f of face f and the
// Bernoulli weight Bern (BernoulliWeight),
//
//   F_f / h = alpha_f rho_f - beta_f rho_{f-1},
//   alpha_f = (C_f / h^2) Bern(-w_f),   beta_f = (C_f / h^2) Bern(w_f),
//
// both >= 0; where C_f = 0 (no diffusion), or w_f is too large for a
// double, they take their limits, upwinding: alpha_f = max(B_f, 0) / h,
// beta_f = max(-B_f, 0) / h. Row i of
// x' = A(u) x is (F_{i+1} - F_i) / h:
//
//   A[i][i-1] = beta_i,   A[i][i] = -(alpha_i + beta_{i+1}),   A[i][i+1] = alpha_{i+1},
//
// a tridiagonal matrix with non-negative off-diagonal entries, whose columns
// sum to zero but for the first (-alpha_0) and the last (-beta_n). So
// I - dt A(u) is an M-matrix: implicit Euler keeps a non-negative density
// non-negative for every dt (the banded LU solves such a system with
// non-negative results in floating point too; conjugate gradients to their
// tolerance); explicit Euler does for dt <= 1 / max_i (alpha_i + beta_{i+1}),
// its step (1 - dt a_i) rho_i + dt (beta_i rho_{i-1} + alpha_{i+1} rho_{i+1})
// being formed from non-negative terms (TridiagonalStepKernel), and with the
// column sums of I + dt A at most 1 the step is then stable in the mass norm.
// The mass h sum_i rho_i changes only by the two boundary fluxes:
//
//   d/dt (h sum_i rho_i) = -(F_0 - F_n) = -h (alpha_0 rho_0 + beta_n rho_{n-1}),
//
// the outflow, which an integrator's steps add up to the absorbed mass. The
// scheme is second order in h where |w_f| is small (Bern(w) = 1 - w/2 + ...
// is central differencing) and upwind where it is large.
//
// The exact derivative of the discrete cost. With x and p extended by zeros
// at both ends, p^T A x = sum_f (alpha_f x_f - beta_f x_{f-1}) (p_{f-1} - p_f),
// and since dw_f/db_f = -h / C_f,
//
//   d(p^T A x)/db_f = G_f = (s_f x_f + t_f x_{f-1}) (p_{f-1} - p_f),
//   s_f = Bern'(-w_f) / h,   t_f = Bern'(w_f) / h
//
// (-1/h and 0 in the upwind limit, -1/2h each where B_f = 0 there). b_f
// depends on the controls of its two points with db_f/du_k = g_k / 2,
// g = db/du, so the derivative with respect to the control of point j is
//
//   T_j = (g_j / 2) (G_j + G_{j+1}),   and (g_{-1} / 2) G_0 more for j = 0,
//                                       (g_n / 2) G_n more for j = n - 1;
//
// a scalar control's is the sum of the T_j (row j into partial sum j mod 4,
// added as (s0 + s1) + (s2 + s3)).
//
// The gradient density of the adjoint route is the same face form: T_j for a
// distributed control, h sum_j T_j for a scalar one. It is a second-order
// discretisation of (db/du) rho dp/dx (G_f = rho dp/dx at face f for w_f -> 0)
// whose summation by parts is exact, so integrating by parts or not
// (UpwindScheme::Settings::integrateByParts) gives the same value here.
//
// The loops of the rows between the two ends are those of
// TridiagonalStepKernel, for the vector path chosen (both give the same
// bits).
class ChangCooperScheme final : public SpaceDiscretisation {
 public:
  struct Settings {
    // 1 (one value on the whole interval) or the number of grid points.
    int controlDim = 1;
    VectorPath vectorPath = defaultVectorPath();
    // The times whose tables of a time-dependent process are kept (the step
    // times of a closed-loop step's evaluations).
    int coefficientTimesKept = 1;
  };

  // The points where the scheme takes the coefficients of the process: the
  // left end, the grid's points and the right end (n + 2 values).
  static std::vector<double> coefficientPoints(const UniformGrid& grid);

  // Keeps references to the process and the grid. Throws
  // std::invalid_argument when the grid has fewer than 2 points or
  // controlDim is neither 1 nor the number of points.
  ChangCooperScheme(const Process& process, const UniformGrid& grid, const Settings& settings);

  // Throws std::domain_error when the diffusion is negative at a point (a
  // set's formulas are checked for that before a run; this guards the
  // scheme's own callers).
  void refresh(double t, const double* u) override;

  void applyOperator(const double* y, double* out) const override;
  void eulerStep(double dt, const double* y, double* out) const override;
  void applyTransposed(const double* p, double* out) const override;
  void transposedEulerStep(double dt, const double* p, double* out) const override;

  int stepMatrixBandColumns() const override { return 3; }
  void negatedOperator(double* A) const override;

  void gradientDensity(const double* x, const double* p, double* out) override;
  void transposedEulerStepWithGradient(double dt, const double* p, double* pNext, const double* x,
                                       double* grad) override;
  void addControlDerivative(double scale, const double* x, const double* p, double* dJdu) override;
  void transposedEulerStepWithControlDerivative(double dt, const double* p, double* pPrev,
                                                const double* x, double* dJdu) override;

  // 1 / max_i (alpha_i + beta_{i+1}) for the current tables: explicit Euler
  // keeps every value of a non-negative density non-negative, in floating
  // point, for dt up to it (dt times each rate then rounds to at most 1).
  double explicitStepLimit() const override;
  // The same bound for every constant control in [lower, upper] at time t:
  // each rate is convex in the control (Bern is convex, w_f affine in it),
  // so its largest value is taken at one of the two bounds. For a scalar
  // control that is every admissible control; a distributed one that
  // alternates between the bounds from point to point can need a smaller
  // step (on example 1, 0.000777 where constant controls need 0.000879).
  // The tables are not touched.
  double explicitStepLimit(double t, double lower, double upper) const;

  double boundaryOutflow(const double* y) const override;

  // The face coefficients of the last refresh, faces 0 .. n.
  std::span<const double> alpha() const { return alphaTable; }
  std::span<const double> beta() const { return betaTable; }
  VectorPath vectorPath() const { return kernel.path(); }

 private:
  // The bands of the kernel's loops, each starting on a cache line (bands
  // of row j at index j, for the rows 0 .. n - 1).
  enum Band {
    StateLeft,        // A[j][j-1] = beta_j
    Rates,            // -A[j][j] = alpha_j + beta_{j+1}
    StateRight,       // A[j][j+1] = alpha_{j+1}
    AdjointLeft,      // A[j-1][j] = alpha_j
    AdjointRight,     // A[j+1][j] = beta_{j+1}
    RightFaceS,       // s_{j+1}, of the face to the right of row j
    RightFaceT,       // t_{j+1}
    HalfControlDrift  // g_j / 2
  };
  static constexpr int bandCount = 8;
  double* band(Band b) const { return bands.band(b); }

  TridiagonalStepKernel::Rows stateRows(const double* y, double* out, double dt) const {
    return {band(StateLeft), band(Rates), band(StateRight), y, out, dt};
  }
  TridiagonalStepKernel::Rows adjointRows(const double* p, double* out, double dt) const {
    return {band(AdjointLeft), band(Rates), band(AdjointRight), p, out, dt};
  }
  void product(const TridiagonalStepKernel::Rows& r) const;
  void step(const TridiagonalStepKernel::Rows& r) const;
  // The derivative terms T_j of every row, the rows between the ends by
  // interior(d, 1, n - 1) with a kernel (which may step them too): a
  // distributed control adds factor T_j to dJdu[j]; for a scalar one
  // returns the sum of the T_j (dJdu untouched), 0 otherwise.
  template <class Interior>
  double derivativePass(double factor, const double* x, const double* p, double* dJdu,
                        Interior interior) const;
  // pPrev = p + dt A^T p with derivativePass(dt, x, p, dJdu) in its pass.
  double stepWithDerivative(double dt, const double* p, double* pPrev, const double* x,
                            double* dJdu) const;
  // g / 2 at the points and both ends at time t.
  void refreshControlDrift(double t);
  // D and b at time t at the points of tablePoints (index k + 1 for grid
  // point k) under the control control(k) of each, by the formulas of a
  // built-in process or, for any other, from the tables of f, g and D that
  // tables() gives at t.
  template <class Control, class Tables>
  void pointCoefficients(double t, Control control, Tables tables, double* D, double* b) const;

  const Process& process;
  const double* gridPoints;
  int n;
  int controlDim;
  double h;
  double leftEnd;
  double rightEnd;
  // The points of coefficientPoints and the tables of a process other than
  // the built-in ones there.
  std::vector<double> tablePoints;
  CoefficientTables coefficients;
  // Point k = -1 .. n at index k + 1: D and b.
  std::vector<double> diffusionTable;
  std::vector<double> driftTable;
  // g / 2 at both ends, whose drifts take the control of the point beside
  // them.
  double leftEndHalfControlDrift = 0.0;
  double rightEndHalfControlDrift = 0.0;
  // Faces 0 .. n: alpha and beta; the derivative weights of face 0 (those
  // of the others are in the bands).
  std::vector<double> alphaTable;
  std::vector<double> betaTable;
  double firstFaceS = 0.0;
  double firstFaceT = 0.0;
  AlignedBands bands;
  TridiagonalStepKernel kernel;
};
