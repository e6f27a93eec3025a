#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "les/lessolver.h"

// Exact solver of small banded systems for the tests: the band is expanded
// into a dense matrix and solved by Gaussian elimination with partial
// pivoting. Records the band arrays it was given.
class GaussBandSolver : public LesSolver {
 public:
  LinearSolveSummary calc(const double* A, const double* b, double* x, int n, int nCols) override {
    received.emplace_back(A, A + n * nCols);
    const int half = nCols / 2;
    std::vector<double> m(n * (n + 1), 0.0);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < nCols; ++c) {
        const int j = i - half + c;
        if (j >= 0 && j < n) {
          m[i * (n + 1) + j] = A[i * nCols + c];
        }
      }
      m[i * (n + 1) + n] = b[i];
    }
    for (int col = 0; col < n; ++col) {
      int pivot = col;
      for (int r = col + 1; r < n; ++r) {
        if (std::abs(m[r * (n + 1) + col]) > std::abs(m[pivot * (n + 1) + col])) {
          pivot = r;
        }
      }
      for (int k = 0; k <= n; ++k) {
        std::swap(m[col * (n + 1) + k], m[pivot * (n + 1) + k]);
      }
      for (int r = col + 1; r < n; ++r) {
        const double factor = m[r * (n + 1) + col] / m[col * (n + 1) + col];
        for (int k = col; k <= n; ++k) {
          m[r * (n + 1) + k] -= factor * m[col * (n + 1) + k];
        }
      }
    }
    for (int i = n - 1; i >= 0; --i) {
      double s = m[i * (n + 1) + n];
      for (int k = i + 1; k < n; ++k) {
        s -= m[i * (n + 1) + k] * x[k];
      }
      x[i] = s / m[i * (n + 1) + i];
    }
    return {};
  }
  LinearSolveSummary solve(const LinearOperator&, const double*, double*) override { return {}; }

  std::vector<std::vector<double>> received;
};
