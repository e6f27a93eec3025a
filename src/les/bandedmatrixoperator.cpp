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
  // In the interior the band is swept position by position across all rows:
  // row i still adds its terms in increasing column order, and each pass is
  // an independent element-wise update over consecutive rows that the
  // compiler vectorises.
  double* __restrict qi = q;
  for (int i = lo; i < hi; ++i) {
    qi[i] = 0.0;
  }
  for (int c = 0; c < nCols; ++c) {
    const double* __restrict ac = A + c;
    const double* __restrict vc = v;
    const int offset = c - half;
    for (int i = lo; i < hi; ++i) {
      qi[i] = qi[i] + ac[static_cast<std::ptrdiff_t>(i) * nCols] * vc[i + offset];
    }
  }
  applyRows(v, q, hi, n);
}

double BandedMatrixOperator::diagonal(int i) const {
  return A[static_cast<std::ptrdiff_t>(i) * nCols + nCols / 2];
}
