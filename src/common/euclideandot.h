#pragma once

// Sum of a[i] * b[i] added to 0.0 in index order (0 when n <= 0): the
// Euclidean inner product of the linear solvers and of the BFGS update.
inline double dotProductEucl(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    s = s + a[i] * b[i];
  }
  return s;
}
