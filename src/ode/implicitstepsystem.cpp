/*
 * Builds I + s M in band storage and solves with it or its transpose, overwriting the right-hand
 * side. A direct solver factors once in build and serves both kinds of solve; another solver gets
 * the matrix or an explicit transposed copy, so a transposed solve needs a build with transposed
 * set.
 */
#include "ode/implicitstepsystem.h"

#include <algorithm>
#include <cstddef>

#include "common/allocation.h"
#include "les/directlessolver.h"
#include "les/lessolver.h"

// The transposed width is odd to keep the diagonal central: 4 columns hold two entries below it
// and one above, and swapping those sides takes 5.
ImplicitStepSystem::ImplicitStepSystem(LesSolver* solver, int n, int nCols)
    : solver(solver),
      direct(dynamic_cast<DirectLesSolver*>(solver)),
      n(n),
      nCols(nCols),
      nColsTransposed(2 * (nCols / 2) + 1),
      matrix(allocateArray<double>(static_cast<long long>(n) * nCols)),
      transposedMatrix(allocateArray<double>(
          direct != nullptr ? 0 : static_cast<long long>(n) * nColsTransposed)),
      solution(allocateArray<double>(direct != nullptr ? 0 : n)) {}

void ImplicitStepSystem::build(const double* M, double s, bool transposed) {
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(n) * nCols;
  double* m = matrix.data();
  // M may be this same matrix, since an entry is read before it is overwritten.
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    m[j] = s * M[j];
  }
  const int diag = nCols / 2;
  for (int i = 0; i < n; ++i) {
    m[static_cast<std::ptrdiff_t>(i) * nCols + diag] += 1.0;
  }
  if (direct != nullptr) {
    direct->factor(matrix.data(), n, nCols);
  } else if (transposed) {
    transpose();
  }
}

void ImplicitStepSystem::transpose() {
  // Entry (i, j) of the transpose, j = i - half + c, is entry (j, i) of the
  // band, stored in row j at position i - j + half = 2 half - c. Positions
  // outside the matrix are set to 0.
  const int half = nCols / 2;
  const int width = nColsTransposed;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < width; ++c) {
      const int j = i - half + c;
      const int position = 2 * half - c;
      // For nCols = 3, i = 2 and c = 0 give j = 1 and position 2, which is entry (1, 2).
      const bool inRange = j >= 0 && j < n && position < nCols;
      transposedMatrix[static_cast<std::ptrdiff_t>(i) * width + c] =
          inRange ? matrix[static_cast<std::ptrdiff_t>(j) * nCols + position] : 0.0;
    }
  }
}

void ImplicitStepSystem::solveInPlace(double* v, bool transposed) {
  if (direct != nullptr) {
    direct->solveFactored(v, v, transposed);
    return;
  }
  if (transposed) {
    solver->calc(transposedMatrix.data(), v, solution.data(), n, nColsTransposed);
  } else {
    solver->calc(matrix.data(), v, solution.data(), n, nCols);
  }
  std::copy(solution.begin(), solution.end(), v);
}
