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

  const double* row(int i) const { return M + static_cast<std::ptrdiff_t>(i) * nCols; }
};

// y = x - s (M x - r), r = ra + rb (rb may be null): the explicit half of a
// step with s = dt / 2, half an Euler step of x' = A x + r with s = -dt / 2
// or dt / 2. Each (M x)_i sums its row's entries left to right. y and x must
// not overlap.
void bandStep(const Band& band, double s, const double* x, const double* ra, const double* rb,
              double* y) {
  const int half = band.nCols / 2;
  const int n = band.n;
  for (int i = 0; i < n; ++i) {
    const double* m = band.row(i);
    const int cFirst = std::max(0, half - i);
    const int cLast = std::min(band.nCols, n - i + half);
    double sum = 0.0;
    for (int c = cFirst; c < cLast; ++c) {
      sum += m[c] * x[i - half + c];
    }
    const double r = rb != nullptr ? ra[i] + rb[i] : ra[i];
    y[i] = x[i] - s * (sum - r);
  }
}

// y = p - s M^T p, the transposed explicit half: (M^T p)_j sums M(i, j) p_i
// over the rows i = j - half .. j + half in order. y and p must not overlap.
void transposedBandStep(const Band& band, double s, const double* p, double* y) {
  const int half = band.nCols / 2;
  const int n = band.n;
  for (int j = 0; j < n; ++j) {
    const int iFirst = std::max(0, j - half);
    const int iLast = std::min(n, j + half + 1);
    double sum = 0.0;
    for (int i = iFirst; i < iLast; ++i) {
      sum += band.row(i)[j - i + half] * p[i];
    }
    y[j] = p[j] - s * sum;
  }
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
  // The outflow of the step's start state under its start's operator: that
  // of the last step's end state after the first step.
  double outflowStart = 0.0;
  absorbed = 0.0;
  for (int k = 0; k < steps; ++k) {
    const bool firstStep = k == 0;
    const double tNext = t + dt;
    if (firstStep) {
      model->stepMatrix(earlier, t, u, true);
      model->stateSource(t, u, start, true);
      outflowStart = model->boundaryOutflow(current);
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
    const double outflowEnd = model->boundaryOutflow(next);
    absorbed = absorbed + half * (outflowStart + outflowEnd);
    outflowStart = outflowEnd;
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
  const bool finalStateOnly = model->controlCostGradient(tEnd - T, u, grad);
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
