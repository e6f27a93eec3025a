#pragma once

#include <vector>

class DirectLesSolver;
class LesSolver;

// The linear system (I + s M) y = b of an implicit time step, where M is the
// model's step matrix, a BandedMatrix of nCols band columns (M = -A(u)), and
// s the weight of the step's implicit part: dt for implicit Euler, dt / 2 for
// Crank-Nicolson.
//
// With a factorising (direct) solver the matrix is factored once per build,
// and every solve, with I + s M or with its transpose, uses those factors.
// With an iterative solver every solve starts from scratch, on the band or,
// for the transposed system, on the transposed band that a build makes when
// asked to.
class ImplicitStepSystem {
 public:
  ImplicitStepSystem(LesSolver* solver, int n, int nCols);

  ImplicitStepSystem(const ImplicitStepSystem&) = delete;
  ImplicitStepSystem& operator=(const ImplicitStepSystem&) = delete;

  // The system's own band, which a caller may fill with M and build from.
  double* band() { return matrix.data(); }

  // The band becomes I + s M, entry by entry s M then 1 added on the
  // diagonal; M may be band() itself. A direct solver factors it; an
  // iterative one that will solve with the transpose (transposed) gets the
  // transposed band too.
  void build(const double* M, double s, bool transposed);

  // v = (I + s M)^-1 v, or (I + s M)^-T v when transposed, for the matrix of
  // the last build.
  void solveInPlace(double* v, bool transposed);

 private:
  // The transposed band, entry (i, j) that of the band at (j, i).
  void transpose();

  LesSolver* solver;
  // solver when it factorises, otherwise null.
  DirectLesSolver* direct;
  int n;
  int nCols;
  int nColsTransposed;
  std::vector<double> matrix;
  // An iterative solver's transposed band and output (copied into v); empty
  // for a direct solver.
  std::vector<double> transposedMatrix;
  std::vector<double> solution;
};
