#pragma once

#include <vector>

#include "les/directlessolver.h"

// LU factorisation with partial pivoting of a banded matrix and the solves
// with its factors, by LAPACK's dgbtrf and dgbtrs. A matrix of order n with
// nCols = 2 half + 1 stored band positions has half sub- and half
// super-diagonals; the factors take LAPACK's band layout of 3 half + 1 rows
// (half more for the fill-in of the row interchanges) by n columns, and the
// work is O(n half^2) to factor and O(n half) per solve. For the step matrix
// I + dt M of implicit Euler (half = 2) that is linear in n whatever dt, and
// the transposed solve of the discrete adjoint uses the same factors.
//
// For half up to 3 the solves are dgbtrs written out: the same operations in
// the same order, so the same bits, but with the few values a row needs
// carried in registers from row to row. dgbtrs itself calls a BLAS routine
// for every row, and on these narrow bands the calls and the round trips
// through memory cost two to three times the arithmetic.
//
// Only banded matrices: calc with nCols = 0 (dense) and solve with an
// operator throw std::invalid_argument. A matrix with an exactly zero pivot
// throws std::runtime_error naming the row.
class BandedLUSolver : public DirectLesSolver {
 public:
  BandedLUSolver() = default;
  ~BandedLUSolver() override = default;

  void factor(const double* A, int n, int nCols) override;
  void solveFactored(const double* b, double* x, bool transposed) override;
  LinearSolveSummary solve(const LinearOperator& A, const double* b, double* x) override;

  int order() const { return n; }

 private:
  int n = 0;
  int half = 0;
  // LAPACK's leading dimension of the band store, 3 half + 1.
  int leading = 1;
  // Grown to the largest system seen and reused, so that repeated
  // factorisations of one order allocate nothing.
  std::vector<double> factors;
  std::vector<int> pivots;
};
