#include "les/densematrixoperator.h"

#include <cstddef>

void DenseMatrixOperator::apply(const double* v, double* q) const {
  const std::ptrdiff_t stride = n;
  // Every row is summed from 0.0 over j = 0 .. n-1 in increasing order, so a
  // single row offers no freedom to reorder. Four rows are carried through
  // one pass over v instead: their four sums are independent, which lets the
  // compiler keep them in vector registers and overlap their additions while
  // each sum still takes its terms in column order.
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* __restrict a0 = A + i * stride;
    const double* __restrict a1 = a0 + stride;
    const double* __restrict a2 = a1 + stride;
    const double* __restrict a3 = a2 + stride;
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    for (int j = 0; j < n; ++j) {
      const double vj = v[j];
      s0 = s0 + a0[j] * vj;
      s1 = s1 + a1[j] * vj;
      s2 = s2 + a2[j] * vj;
      s3 = s3 + a3[j] * vj;
    }
    q[i] = s0;
    q[i + 1] = s1;
    q[i + 2] = s2;
    q[i + 3] = s3;
  }
  for (; i < n; ++i) {
    const double* a = A + i * stride;
    double s = 0.0;
    for (int j = 0; j < n; ++j) {
      s = s + a[j] * v[j];
    }
    q[i] = s;
  }
}

double DenseMatrixOperator::diagonal(int i) const {
  return A[static_cast<std::ptrdiff_t>(i) * (n + 1)];
}
