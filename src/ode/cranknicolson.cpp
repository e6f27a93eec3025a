#include "ode/cranknicolson.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/allocation.h"
#include "model/model.h"

namespace {

// The band layout of the step matrix: nCols entries a row, the middle one
// on the diagonal; entries outside the matrix are never read.
struct Band {
  const double* M;
  int n;
  int nCols;
};

// Rows first .. last - 1 of y = x - s (M x - r) with r = ra + rb (rb only
// when twoSources), each row's sum over band positions cFirst(i) ..
// cLast(i) - 1 left to right. NC is the band width, or 0 for band.nCols.
template <int NC, bool twoSources, class Positions>
void bandStepRows(const Band& band, int first, int last, Positions positions, double s,
                  const double* __restrict x, const double* __restrict ra,
                  const double* __restrict rb, double* __restrict y) {
  const int nCols = NC > 0 ? NC : band.nCols;
  const int half = nCols / 2;
  for (int i = first; i < last; ++i) {
    const double* __restrict m = band.M + static_cast<std::ptrdiff_t>(i) * nCols;
    const auto [cFirst, cLast] = positions(i);
    double sum = 0.0;
    for (int c = cFirst; c < cLast; ++c) {
      sum += m[c] * x[i - half + c];
    }
    const double r = twoSources ? ra[i] + rb[i] : ra[i];
    y[i] = x[i] - s * (sum - r);
  }
}

// y = x - s (M x - r), r = ra + rb (rb may be null): the explicit half of a
// step with s = dt / 2, half an Euler step of x' = A x + r with s = -dt / 2
// or dt / 2. Each (M x)_i sums its row's entries left to right; the rows
// whose band lies inside the matrix take a loop of fixed width. y and x
// must not overlap.
template <bool twoSources>
void bandStepWith(const Band& band, double s, const double* x, const double* ra, const double* rb,
                  double* y) {
  const int n = band.n;
  const int half = band.nCols / 2;
  const int interiorFirst = std::min(half, n);
  const int interiorLast = std::max(interiorFirst, n - half);
  const auto clipped = [&](int i) {
    return std::pair{std::max(0, half - i), std::min(band.nCols, n - i + half)};
  };
  bandStepRows<0, twoSources>(band, 0, interiorFirst, clipped, s, x, ra, rb, y);
  switch (band.nCols) {
    case 3:
      bandStepRows<3, twoSources>(
          band, interiorFirst, interiorLast,
          [](int) {
            return std::pair{0, 3};
          },
          s, x, ra, rb, y);
      break;
    case 5:
      bandStepRows<5, twoSources>(
          band, interiorFirst, interiorLast,
          [](int) {
            return std::pair{0, 5};
          },
          s, x, ra, rb, y);
      break;
    default:
      bandStepRows<0, twoSources>(band, interiorFirst, interiorLast, clipped, s, x, ra, rb, y);
      break;
  }
  bandStepRows<0, twoSources>(band, interiorLast, n, clipped, s, x, ra, rb, y);
}

void bandStep(const Band& band, double s, const double* x, const double* ra, const double* rb,
              double* y) {
  if (rb != nullptr) {
    bandStepWith<true>(band, s, x, ra, rb, y);
  } else {
    bandStepWith<false>(band, s, x, ra, rb, y);
  }
}

// Rows first .. last - 1 of y = p - s M^T p: (M^T p)_j sums M(i, j) p_i over
// the rows i = iFirst(j) .. iLast(j) - 1 in order. NC as above.
template <int NC, class Rows>
void transposedRows(const Band& band, int first, int last, Rows rows, double s,
                    const double* __restrict p, double* __restrict y) {
  const int nCols = NC > 0 ? NC : band.nCols;
  const int half = nCols / 2;
  for (int j = first; j < last; ++j) {
    const auto [iFirst, iLast] = rows(j);
    double sum = 0.0;
    for (int i = iFirst; i < iLast; ++i) {
      sum += band.M[static_cast<std::ptrdiff_t>(i) * nCols + (j - i + half)] * p[i];
    }
    y[j] = p[j] - s * sum;
  }
}

// y = p - s M^T p, the transposed explicit half. y and p must not overlap.
void transposedBandStep(const Band& band, double s, const double* p, double* y) {
  const int n = band.n;
  const int half = band.nCols / 2;
  const int interiorFirst = std::min(half, n);
  const int interiorLast = std::max(interiorFirst, n - half);
  const auto clipped = [&](int j) {
    return std::pair{std::max(0, j - half), std::min(n, j + half + 1)};
  };
  transposedRows<0>(band, 0, interiorFirst, clipped, s, p, y);
  switch (band.nCols) {
    case 3:
      transposedRows<3>(
          band, interiorFirst, interiorLast,
          [](int j) {
            return std::pair{j - 1, j + 2};
          },
          s, p, y);
      break;
    case 5:
      transposedRows<5>(
          band, interiorFirst, interiorLast,
          [](int j) {
            return std::pair{j - 2, j + 3};
          },
          s, p, y);
      break;
    default:
      transposedRows<0>(band, interiorFirst, interiorLast, clipped, s, p, y);
      break;
  }
  transposedRows<0>(band, interiorLast, n, clipped, s, p, y);
}

}  // namespace

CrankNicolson::CrankNicolson(Model* model, LesSolver* lesSolver, const Settings& settings)
    : OdeSolver(model, settings.dt),
      system(lesSolver, stateDim, model->stepMatrixBandColumns()),
      nCols(model->stepMatrixBandColumns()),
      constantInTime(model->stepMatrixConstantInTime()),
      firstMatrix(allocateArray<double>(static_cast<long long>(stateDim) * nCols)),
      secondMatrix(
          allocateArray<double>(constantInTime ? 0 : static_cast<long long>(stateDim) * nCols)),
      earlier(firstMatrix.data()),
      later(constantInTime ? firstMatrix.data() : secondMatrix.data()),
      firstSource(allocateArray<double>(stateDim)),
      secondSource(allocateArray<double>(stateDim)),
      work(allocateArray<double>(stateDim)),
      midpoint(allocateArray<double>(stateDim)),
      trackingSource(allocateArray<double>(stateDim)),
      gi(allocateArray<double>(controlDim)) {}

void CrankNicolson::calc(double t0, double T, double* x, const double* u, double* traj) {
  const int steps = stepCount(T);
  const double half = 0.5 * dt;
  double* start = firstSource.data();
  double* end = secondSource.data();
  const double* current = x;
  double t = t0;
  for (int k = 0; k < steps; ++k) {
    const bool firstStep = k == 0;
    const double tNext = t + dt;
    if (firstStep) {
      model->stepMatrix(earlier, t, u, true);
      model->stateSource(t, u, start, true);
    } else {
      std::swap(start, end);
    }
    if (!constantInTime) {
      if (!firstStep) {
        std::swap(earlier, later);
      }
      model->stepMatrix(later, tNext, u, false);
    }
    if (firstStep || !constantInTime) {
      system.build(later, half, false);
    }
    model->stateSource(tNext, u, end, firstStep);
    double* next = traj != nullptr ? traj + static_cast<std::ptrdiff_t>(k) * stateDim
                                   : (current == work.data() ? midpoint.data() : work.data());
    bandStep({earlier, stateDim, nCols}, half, current, start, end, next);
    system.solveInPlace(next, false);
    current = next;
    t = tNext;
  }
  if (current != x) {
    std::copy(current, current + stateDim, x);
  }
}

void CrankNicolson::prepareBackwardStep(int k, double t, const double* u, bool transposed) {
  if (k == 0) {
    model->stepMatrix(later, t, u, true);
  } else if (!constantInTime) {
    std::swap(earlier, later);
  }
  if (k == 0 || !constantInTime) {
    system.build(later, 0.5 * dt, transposed);
  }
  if (!constantInTime) {
    model->stepMatrix(earlier, t - dt, u, false);
  }
}

void CrankNicolson::calcAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                           const double* traj, double* grad) {
  const bool finalStateOnly = model->controlCostGradient(u, grad);
  const int steps = stepCount(T);
  const double half = 0.5 * dt;
  double* current = p;
  double* next = work.data();
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    // Backward step k undoes forward step j = N-1-k, from t - dt to t.
    const double tStart = t - dt;
    const double* row = traj + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim;
    prepareBackwardStep(k, t, u, true);
    system.solveInPlace(current, true);
    if (finalStateOnly) {
      model->stateSource(t, u, firstSource.data(), k == 0);
      bandStep({later, stateDim, nCols}, -half, row, firstSource.data(), nullptr, midpoint.data());
      model->gradientDensity(tStart + half, midpoint.data(), current, u, gi.data());
      for (int j = 0; j < controlDim; ++j) {
        grad[j] = grad[j] + dt * gi[j];
      }
    } else {
      model->stateSource(tStart, u, firstSource.data(), k == 0);
      bandStep({earlier, stateDim, nCols}, half, row, firstSource.data(), nullptr, midpoint.data());
      model->adjointSource(tStart + half, midpoint.data(), trackingSource.data());
      for (int i = 0; i < stateDim; ++i) {
        current[i] = current[i] + dt * trackingSource[i];
      }
    }
    transposedBandStep({earlier, stateDim, nCols}, half, current, next);
    std::swap(current, next);
    t = tStart;
  }
  if (current != p) {
    std::copy(current, current + stateDim, p);
  }
  if (!finalStateOnly) {
    model->gradientDensity(tEnd - T, traj, p, u, grad);
  }
}

void CrankNicolson::calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                                const double* states, double* dJdu) {
  std::fill(dJdu, dJdu + controlDim, 0.0);
  const int steps = stepCount(T);
  const double half = 0.5 * dt;
  double* current = p;
  double* next = work.data();
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    const double tStart = t - dt;
    const int j = steps - 1 - k;
    const double* xStart = states + static_cast<std::ptrdiff_t>(j) * stateDim;
    const double* xEnd = xStart + stateDim;
    prepareBackwardStep(k, t, u, true);
    system.solveInPlace(current, true);
    model->addControlDerivative(t, half, xEnd, current, u, dJdu, false);
    model->addControlDerivative(tStart, half, xStart, current, u, dJdu, false);
    transposedBandStep({earlier, stateDim, nCols}, half, current, next);
    std::swap(current, next);
    t = tStart;
  }
  if (current != p) {
    std::copy(current, current + stateDim, p);
  }
}
