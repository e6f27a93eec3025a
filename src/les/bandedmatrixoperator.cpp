#include "les/bandedmatrixoperator.h"

#include <algorithm>
#include <cstddef>

void BandedMatrixOperator::applyRows(const double* v, double* q, int first, int last) const {
  const int half = nCols / 2;
  for (int i = first; i < last; ++i) {
    const double* a = A + static_cast<std::ptrdiff_t>(i) * nCols;
    const int cBegin = std::max(0, half - i);
    const int cEnd = std::min(nCols - 1, n - 1 - i + half);
    double s = 0.0;
    for (int c = cBegin; c <= cEnd; ++c) {
      s = s + a[c] * v[i - half + c];
    }
    q[i] = s;
  }
}

void BandedMatrixOperator::apply(const double* v, double* q) const {
  const int half = nCols / 2;
  // Interior rows read every band position: column i - half >= 0 and
  // column i - half + nCols - 1 <= n - 1.
  const int lo = std::min(half, n);
  const int hi = std::max(lo, n - nCols + half + 1);
  applyRows(v, q, 0, lo);
  // Interior rows need no clamping: a fixed trip count over contiguous band
  // values and contiguous entries of v, whose products the compiler forms in
  // vector registers while the row sum is still added in column order.
  const double* __restrict a = A;
  const double* __restrict vin = v;
  double* __restrict out = q;
  for (int i = lo; i < hi; ++i) {
    const double* row = a + static_cast<std::ptrdiff_t>(i) * nCols;
    const double* window = vin + (i - half);
    double s = 0.0;
    for (int c = 0; c < nCols; ++c) {
      s = s + row[c] * window[c];
    }
    out[i] = s;
  }
  applyRows(v, q, hi, n);
}

double BandedMatrixOperator::diagonal(int i) const {
  return A[static_cast<std::ptrdiff_t>(i) * nCols + nCols / 2];
}
