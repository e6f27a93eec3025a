#pragma once

#include "les/linearoperator.h"

// A banded row-major matrix of order n with nCols stored values per row:
// value [i * nCols + c] is the entry in row i, column i - nCols / 2 + c.
// Stored values whose column lies outside 0 .. n-1 are never read, so they
// may hold anything (also NaN). The array is not copied; it must outlive the
// operator.
class BandedMatrixOperator final : public LinearOperator {
 public:
  BandedMatrixOperator(const double* A, int n, int nCols) : A(A), n(n), nCols(nCols) {}

  int size() const override { return n; }
  // Row i sums its readable positions c = max(0, half - i) ..
  // min(nCols - 1, n - 1 - i + half) in increasing order, starting from 0.0.
  void apply(const double* v, double* q) const override;
  double diagonal(int i) const override;

 private:
  // The rows first .. last-1 with their clamped column ranges.
  void applyRows(const double* v, double* q, int first, int last) const;

  const double* A;
  int n;
  int nCols;
};
