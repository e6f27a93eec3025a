#include "les/bandedlusolver.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/allocation.h"
#include "les/lapackband.h"

namespace {

template <class T>
void reserve(std::vector<T>& v, long long size) {
  if (static_cast<long long>(v.size()) < size) {
    resizeArray(v, size);
  }
}

// r[m] = r[m + 1]: the registers move on by one row (a loop the compiler
// unrolls into register moves).
template <std::size_t N>
void shiftDown(std::array<double, N>& r) {
  for (std::size_t m = 0; m + 1 < N; ++m) {
    r[m] = r[m + 1];
  }
}

// The factors of dgbtrf for H sub- and H superdiagonals, column-major with
// leading dimension 3H + 1: column j holds U(j - m, j), m = 0 .. 2H, at row
// 2H - m and the multipliers L(j + i, j), i = 1 .. H, at row 2H + i. The
// pivot of column j (1-based) is ipiv[j].
template <int H>
struct Factors {
  static constexpr int K = 2 * H;  // superdiagonals of U
  static constexpr int leading = 3 * H + 1;
  const double* ab;
  const int* ipiv;
  int n;
  // Row 2H of column j: U(j, j); u(j)[-m] = U(j - m, j), u(j)[i] = L(j + i, j).
  const double* column(int j) const { return ab + static_cast<std::ptrdiff_t>(j) * leading + K; }
};

// A x = b: the row interchanges and L, then U; the loops of dgbtrs (dswap,
// dger with alpha = -1 and its skip of a zero, dtbsv upper with its skip of
// a zero), b[j .. j + H] and b[j - 2H .. j] carried in registers.
template <int H>
void solvePlain(const Factors<H>& f, double* b) {
  constexpr int K = Factors<H>::K;
  const int n = f.n;
  int j = 0;
  if (n - 1 > H) {
    std::array<double, H + 1> c;  // c[m] = b[j + m]
    std::copy_n(b, H + 1, c.begin());
    for (; j < n - 1 - H; ++j) {
      const int p = f.ipiv[j] - 1 - j;
      for (int m = 1; m <= H; ++m) {
        if (p == m) {
          std::swap(c[0], c[m]);
        }
      }
      if (c[0] != 0.0) {
        const double temp = -c[0];
        const double* l = f.column(j);
        for (int i = 1; i <= H; ++i) {
          c[i] = c[i] + l[i] * temp;
        }
      }
      b[j] = c[0];
      shiftDown(c);
      c[H] = b[j + H + 1];
    }
    std::copy(c.begin(), c.end(), b + j);
  }
  for (; j < n - 1; ++j) {
    const int lm = std::min(H, n - 1 - j);
    const int l = f.ipiv[j] - 1;
    if (l != j) {
      std::swap(b[l], b[j]);
    }
    if (b[j] != 0.0) {
      const double temp = -b[j];
      const double* lj = f.column(j);
      for (int i = 1; i <= lm; ++i) {
        b[j + i] = b[j + i] + lj[i] * temp;
      }
    }
  }
  j = n - 1;
  if (n > K) {
    std::array<double, K + 1> a;  // a[m] = b[j - m]
    for (int m = 0; m <= K; ++m) {
      a[m] = b[j - m];
    }
    for (; j > K; --j) {
      if (a[0] != 0.0) {
        const double* u = f.column(j);
        a[0] = a[0] / u[0];
        const double temp = a[0];
        for (int m = 1; m <= K; ++m) {
          a[m] = a[m] - temp * u[-m];
        }
      }
      b[j] = a[0];
      shiftDown(a);
      a[K] = b[j - K - 1];
    }
    for (int m = 0; m <= K; ++m) {
      b[j - m] = a[m];
    }
  }
  for (; j >= 0; --j) {
    if (b[j] != 0.0) {
      const double* u = f.column(j);
      b[j] = b[j] / u[0];
      const double temp = b[j];
      for (int i = j - 1; i >= std::max(0, j - K); --i) {
        b[i] = b[i] - temp * u[i - j];
      }
    }
  }
}

// A^T x = b: U^T, then L^T and the interchanges in reverse; the loops of
// dgbtrs (dtbsv upper transposed, dgemv transposed with alpha = -1 and
// beta = 1, dswap), the last 2H values of x carried in registers.
template <int H>
void solveTransposed(const Factors<H>& f, double* b) {
  constexpr int K = Factors<H>::K;
  const int n = f.n;
  int j = 0;
  for (; j < std::min(n, K); ++j) {
    const double* u = f.column(j);
    double temp = b[j];
    for (int i = 0; i < j; ++i) {
      temp = temp - u[i - j] * b[i];
    }
    b[j] = temp / u[0];
  }
  if (n > K) {
    std::array<double, K> w;  // w[m] = x[j - K + m]
    std::copy_n(b + j - K, K, w.begin());
    for (; j < n; ++j) {
      const double* u = f.column(j);
      double temp = b[j];
      for (int m = 0; m < K; ++m) {
        temp = temp - u[m - K] * w[m];
      }
      temp = temp / u[0];
      b[j] = temp;
      shiftDown(w);
      w[K - 1] = temp;
    }
  }
  // The last rows, whose columns of L are shorter, in memory; then
  // b[j .. j + H] in registers: row j reads b[j + 1 .. j + H] and may swap
  // b[j] with one of them, after which b[j + H] is final.
  for (j = n - 2; j >= 0 && j > n - 2 - H; --j) {
    const int lm = std::min(H, n - 1 - j);
    const double* l = f.column(j);
    double temp = 0.0;
    for (int i = 1; i <= lm; ++i) {
      temp = temp + b[j + i] * l[i];
    }
    b[j] = b[j] + -temp;
    const int p = f.ipiv[j] - 1;
    if (p != j) {
      std::swap(b[p], b[j]);
    }
  }
  if (j >= 0) {
    std::array<double, H + 1> c;  // c[m] = b[j + m]
    std::copy_n(b + j, H + 1, c.begin());
    for (;; --j) {
      const double* l = f.column(j);
      double temp = 0.0;
      for (int i = 1; i <= H; ++i) {
        temp = temp + c[i] * l[i];
      }
      c[0] = c[0] + -temp;
      const int p = f.ipiv[j] - 1 - j;
      for (int m = 1; m <= H; ++m) {
        if (p == m) {
          std::swap(c[0], c[m]);
        }
      }
      b[j + H] = c[H];
      if (j == 0) {
        break;
      }
      for (int m = H; m > 0; --m) {
        c[m] = c[m - 1];
      }
      c[0] = b[j - 1];
    }
    std::copy_n(c.begin(), H, b);
  }
}

template <int H>
void solveWith(const double* ab, const int* ipiv, int n, double* b, bool transposed) {
  const Factors<H> f{ab, ipiv, n};
  if (transposed) {
    solveTransposed(f, b);
  } else {
    solvePlain(f, b);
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
  switch (half) {
    case 1:
      solveWith<1>(factors.data(), pivots.data(), n, x, transposed);
      return;
    case 2:
      solveWith<2>(factors.data(), pivots.data(), n, x, transposed);
      return;
    case 3:
      solveWith<3>(factors.data(), pivots.data(), n, x, transposed);
      return;
    default:
      break;
  }
  const char trans = transposed ? 'T' : 'N';
  const int nrhs = 1;
  const int ldb = std::max(1, n);
  int info = 0;
  dgbtrs_(&trans, &n, &half, &half, &nrhs, factors.data(), &leading, pivots.data(), x, &ldb, &info,
          1);
}

LinearSolveSummary BandedLUSolver::solve(const LinearOperator&, const double*, double*) {
  throw std::invalid_argument(
      "BandedLUSolver: solves banded matrices only, not a matrix given as an operator");
}
