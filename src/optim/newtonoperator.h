#pragma once

#include "les/linearoperator.h"

// The matrix of the active-set Newton system of the BFGS method,
//
//   M = [ H  D ]      D = diag(chi), chi_e = 1 where a bound of entry e is
//       [ D  0 ]      active and 0 where the entry is inactive,
//
// of order 2n, applied without forming its 4 n^2 entries. H (n * n values,
// row-major) must be exactly symmetric; then row r of H equals column r,
// and H v can run over the columns of H with contiguous, independent updates
// of every entry while each entry still adds its terms in increasing column
// order. Row e < n of M adds H's row terms and then chi_e * v[n + e] (column
// n + e), row n + e is chi_e * v[e]; every other term of a dense row product
// is an exact zero and leaves the sum unchanged, so apply gives the dense
// product of M bit for bit.
//
// The operator does not own H and chi; they are read at every apply, so the
// caller may change their values between solves.
class NewtonOperator : public LinearOperator {
 public:
  NewtonOperator(int n, const double* hessian, const double* chi);

  int size() const override { return 2 * n; }
  void apply(const double* v, double* q) const override;
  // H's diagonal for the first n rows, 0 for the multiplier rows.
  double diagonal(int i) const override;

  // q = H v for an exactly symmetric n * n matrix H: q[r] is the sum of
  // H(r, c) * v[c] added to 0.0 in increasing c, computed column by column.
  static void symmetricProduct(const double* hessian, const double* v, double* q, int n);

 private:
  int n;
  const double* hessian;
  const double* chi;
};
