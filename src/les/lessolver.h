#pragma once

#include "les/linearsolvesummary.h"

class LinearOperator;

// Solver of a linear system A x = b of order n.
class LesSolver {
 public:
  LesSolver() = default;
  virtual ~LesSolver() = default;

  LesSolver(const LesSolver&) = delete;
  LesSolver& operator=(const LesSolver&) = delete;

  // A is dense row-major (n * n values) when nCols is 0, banded row-major
  // with nCols values per row otherwise (value [i * nCols + c] is the entry
  // in row i, column i - nCols / 2 + c; values outside the matrix are never
  // read). x is output only.
  virtual LinearSolveSummary calc(const double* A, const double* b, double* x, int n,
                                  int nCols) = 0;

  // The same for a matrix given as an operator.
  virtual LinearSolveSummary solve(const LinearOperator& A, const double* b, double* x) = 0;
};
