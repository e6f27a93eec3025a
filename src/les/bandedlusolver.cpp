#include "les/bandedlusolver.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/allocation.h"

// LAPACK's band LU, with the hidden length of the character argument that
// the Fortran calling convention appends.
extern "C" {
void dgbtrf_(const int* m, const int* n, const int* kl, const int* ku, double* ab, const int* ldab,
             int* ipiv, int* info);
void dgbtrs_(const char* trans, const int* n, const int* kl, const int* ku, const int* nrhs,
             const double* ab, const int* ldab, const int* ipiv, double* b, const int* ldb,
             int* info, std::size_t transLength);
}

namespace {

template <class T>
void reserve(std::vector<T>& v, long long size) {
  if (static_cast<long long>(v.size()) < size) {
    resizeArray(v, size);
  }
}

}  // namespace

void BandedLUSolver::factor(const double* A, int order, int nCols) {
  if (nCols <= 0 || nCols % 2 == 0) {
    throw std::invalid_argument(
        "BandedLUSolver: needs a banded matrix with an odd number of band "
        "columns, got " +
        std::to_string(nCols));
  }
  n = order;
  half = nCols / 2;
  leading = 3 * half + 1;
  reserve(factors, static_cast<long long>(leading) * n);
  reserve(pivots, n);
  // Entry (i, j) goes to row 2 half + i - j of column j (column-major); the
  // first half rows of every column stay free for the fill-in.
  std::fill_n(factors.begin(), static_cast<std::ptrdiff_t>(leading) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < nCols; ++c) {
      const int j = i - half + c;
      if (j >= 0 && j < n) {
        factors[static_cast<std::ptrdiff_t>(j) * leading + 2 * half + i - j] =
            A[static_cast<std::ptrdiff_t>(i) * nCols + c];
      }
    }
  }
  int info = 0;
  dgbtrf_(&n, &n, &half, &half, factors.data(), &leading, pivots.data(), &info);
  if (info > 0) {
    throw std::runtime_error("fpmpc: banded LU: the matrix is singular (zero pivot in row " +
                             std::to_string(info) + " of " + std::to_string(n) + ")");
  }
}

void BandedLUSolver::solveFactored(const double* b, double* x, bool transposed) {
  if (x != b) {
    std::copy(b, b + n, x);
  }
  const char trans = transposed ? 'T' : 'N';
  const int nrhs = 1;
  const int ldb = std::max(1, n);
  int info = 0;
  dgbtrs_(&trans, &n, &half, &half, &nrhs, factors.data(), &leading, pivots.data(), x, &ldb, &info,
          1);
}

void BandedLUSolver::solve(const LinearOperator&, const double*, double*) {
  throw std::invalid_argument(
      "BandedLUSolver: solves banded matrices only, not a matrix given as an operator");
}
