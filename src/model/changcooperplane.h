#pragma once

#include <vector>

class LinePool;
class PlaneGrid;
class PlaneProcess;

// The Chang-Cooper (Scharfetter-Gummel) flux discretisation of the
// Fokker-Planck equation of a PlaneProcess on a PlaneGrid, in each
// direction, and the line matrices of its alternating-direction time step.
//
// Flux. Along a line of direction d (x: the rows, y: the columns; spacing h)
// the probability flux b_d rho - 1/2 d/dx_d (D_d rho) is
// beta rho - a d rho/dx_d with a = D_d / 2 and beta = b_d - 1/2 dD_d/dx_d.
// At the face f between the points L and R of a line (the boundary points,
// where rho = 0, included) it is
//
//   F_f = c+ rho_L - c- rho_R,   c+ = (a/h) B(-w),  c- = (a/h) B(w),
//   w = h beta / a,
//
// with the Bernoulli weight B (BernoulliWeight) and a, beta taken at the
// face: a = D_d(face) / 2, beta = f_d(face) + sum_l G_dl(face) u_l(face)
// - (D_d(R) - D_d(L)) / (2h). A face where a = 0 takes the upwind limit
// c+ = max(beta, 0), c- = max(-beta, 0). The control at a face is u of a
// constant control, or the mean of the two points beside it (the one
// interior point at a boundary face) of a distributed one. Then
//
//   (A_d rho)_i = -(F_{i+1/2} - F_{i-1/2}) / h
//
// is tridiagonal along each line with off-diagonal entries c / h >= 0 whose
// columns sum to zero but at the boundary, where F leaves the rectangle:
// 1^T A_d rho = -(outflow of rho) / (cell area). For B(-w) / B(w) = e^w the
// flux vanishes exactly on the local equilibrium e^(int beta / a).
//
// Line matrices. M_d = I - dt A_d is an M-matrix, column diagonally
// dominant with column sums >= 1: its Thomas factorisation M = L U (no
// pivoting) has positive pivots and nonpositive multipliers, and the solves
// M^{-1} b and M^{-T} b of a nonnegative b are nonnegative in floating-point
// arithmetic too (every operation adds nonnegative terms). A solve keeps the
// mass up to the outflow: 1^T M^{-1} b = 1^T b - dt (outflow of M^{-1} b) /
// (cell area).
//
// The derivative of a line operator by the control, paired with p and rho:
//
//   p^T (dA_d) rho = sum_f (p_R - p_L) / h dF_f,
//   dF_f = (dc+/dbeta rho_L - dc-/dbeta rho_R) dbeta_f,
//   dc+/dbeta = -B'(-w),  dc-/dbeta = B'(w),   dbeta_f = sum_l G_dl du_l(face),
//
// (p = 0 at the boundary points), with the upwind limits 1 or 0 (1/2 at
// beta = 0) where a = 0.
//
// Layout. Point (i, j) at i + nx j; the faces of the rows (nx + 1 per row)
// at f + (nx + 1) j, those of the columns (ny + 1 per column) at i + nx f. A
// ControlVector holds u_0 then u_1: 2 values (a constant control), or the
// nx ny values of u_0 and then those of u_1 (one vector per point). The rows
// are swept by chunks of rows, the columns by chunks of columns with the
// recurrence over j running along contiguous memory; every line is done by
// one thread in one fixed order, and the sums over lines are formed per line
// and added in line order, so that every result has the same bits for any
// number of threads.
class ChangCooperPlane {
 public:
  struct Settings {
    // 2 (constant) or 2 nx ny (one vector per point).
    int controlDim = 2;
  };

  // Keeps references to the process, the grid and the pool. Throws
  // std::invalid_argument for another control dimension.
  ChangCooperPlane(const PlaneProcess& process, const PlaneGrid& grid, LinePool& pool,
                   const Settings& settings);

  int size() const { return n; }
  int controlDim() const { return m; }
  bool constantControl() const { return m == 2; }

  // The process's coefficients at time t at every face (a, the part of
  // beta without the control, G); by the pool's threads when the process
  // may be shared by them.
  void refreshCoefficients(double t);
  // The fluxes of the control u with the coefficients of the last refresh,
  // and the Thomas factors of M_x = I - dt A_x(u) and M_y = I - dt A_y(u).
  void factor(double dt, const double* u);

  // In place: x <- M_x^{-1} x, M_y^{-1} x, M_x^{-T} x, M_y^{-T} x.
  void solveX(double* x) const;
  void solveY(double* x) const;
  void solveXTransposed(double* x) const;
  void solveYTransposed(double* x) const;

  // In place: x <- (I + s A_d) x and (I + s A_d)^T x along the rows (d = 0)
  // or the columns (d = 1), with the fluxes of the last factor.
  void multiply(int direction, double s, double* x) const;
  void multiplyTransposed(int direction, double s, double* x) const;

  // dJdu[l] += scale d/du_l [p^T A_d(u) rho] along the rows (d = 0) or the
  // columns (d = 1), for the ControlVector of the last factor (controlDim
  // values).
  void addControlDerivative(int direction, double scale, const double* p, const double* rho,
                            double* dJdu);
  // The largest s for which I + s A_x and I + s A_y are nonnegative: the
  // least h / (c+ + c-) over the points (+infinity without flux).
  double explicitLimit() const;

  // out = A x, out = A^T p (A = A_x + A_y of the last factor).
  void applyOperator(const double* x, double* out) const;
  void applyTransposed(const double* p, double* out) const;
  // The rate at which x leaves the rectangle through the ends of the rows
  // (direction 0) or of the columns (1), in mass per time (the cell area
  // included).
  double outflow(int direction, const double* x) const;

 private:
  // The tables of one direction.
  struct Faces {
    std::vector<double> aOverH, beta0, gain0, gain1;
    std::vector<double> cPlus, cMinus, dcPlus, dcMinus;
  };
  struct Factors {
    std::vector<double> multiplier, inversePivot, upper;
  };

  template <class Increment>
  void explicitSweep(int direction, double s, double* x, const Increment& increment) const;
  void refreshFaces(int direction, double t, long long begin, long long end);
  void fluxes(Faces& faces, long long face, double u0, double u1) const;
  // The face control of component l at the face between points L and R
  // (-1 where the point is on the boundary).
  double faceControl(const double* u, int l, long long L, long long R) const;
  void factorRows(double dt, long long begin, long long end);
  void factorColumns(double dt, long long begin, long long end);
  void rowDerivative(double scale, const double* p, const double* rho, long long j, double* dJdu);
  void columnDerivative(double scale, const double* p, const double* rho, long long begin,
                        long long end, double* dJdu);

  const PlaneProcess& process;
  const PlaneGrid& grid;
  LinePool& pool;
  int nx;
  int ny;
  int n;
  int m;
  double hx;
  double hy;
  Faces rows;
  Faces columns;
  Factors rowFactors;
  Factors columnFactors;
  // The control of the last factor.
  std::vector<double> control;
  // Per-line sums of the derivative of a constant control: 2 per row, 2 per
  // column.
  std::vector<double> rowSums;
  std::vector<double> columnSums;
};
