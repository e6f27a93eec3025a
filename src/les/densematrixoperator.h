#pragma once

#include "les/linearoperator.h"

// A dense row-major matrix of order n (entry (i, j) at index i * n + j) seen
// as a linear operator. The matrix is not copied; it must outlive the
// operator.
class DenseMatrixOperator final : public LinearOperator {
 public:
  DenseMatrixOperator(const double* A, int n) : A(A), n(n) {}

  int size() const override { return n; }
  void apply(const double* v, double* q) const override;
  double diagonal(int i) const override;

 private:
  const double* A;
  int n;
};
