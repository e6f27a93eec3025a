#pragma once

#include "les/linearoperator.h"

class SymmetricMatrix;

// The matrix of the active-set Newton system of the BFGS method,
//
//   M = [ H  D ]      D = diag(chi), chi_e = 1 where a bound of entry e is
//       [ D  0 ]      active and 0 where the entry is inactive,
//
// of order 2n, applied without forming its 4 n^2 entries. H v comes from the
// symmetric matrix's own product, which adds every row's terms in
// increasing column order as the dense row product does. Row e < n of M adds
// H's row terms and then chi_e * v[n + e] (column n + e), row n + e is
// chi_e * v[e]; every other term of a dense row product is an exact zero and
// leaves the sum unchanged, so apply gives the dense product of M bit for
// bit.
//
// The operator does not own H and chi; they are read at every apply, so the
// caller may change their values between solves.
class NewtonOperator : public LinearOperator {
 public:
  NewtonOperator(const SymmetricMatrix& hessian, const double* chi);

  int size() const override { return 2 * n; }
  void apply(const double* v, double* q) const override;
  // H's diagonal for the first n rows, 0 for the multiplier rows.
  double diagonal(int i) const override;

 private:
  int n;
  const SymmetricMatrix& hessian;
  const double* chi;
};
