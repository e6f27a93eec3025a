#include "model/upwindscheme.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common/allocation.h"
#include "model/explicitsteplimit.h"
#include "model/processdispatch.h"
#include "model/trapezoid.h"
#include "model/uniformgrid.h"

namespace {

// Central first difference (g_{i+1} - g_{i-1}) / (2h) of the n values g with
// zero values beyond both ends, handed to sink(i, value) in index order, but
// for the rows skipFirst <= i < skipLast, which the caller forms itself.
template <class Sink>
void centralDifference(int n, double h, const double* g, Sink sink, int skipFirst = 1,
                       int skipLast = 1) {
  const double h2 = 2 * h;
  sink(0, g[1] / h2);
  for (int i = 1; i < skipFirst; ++i) {
    sink(i, (g[i + 1] - g[i - 1]) / h2);
  }
  for (int i = skipLast; i < n - 1; ++i) {
    sink(i, (g[i + 1] - g[i - 1]) / h2);
  }
  sink(n - 1, (0 - g[n - 2]) / h2);
}

}  // namespace

UpwindScheme::UpwindScheme(const Process& process, const UniformGrid& grid,
                           const Settings& settings)
    : process(process),
      coefficients(process, grid.points(), settings.coefficientTimesKept),
      gridPoints(grid.points().data()),
      n(grid.size()),
      controlDim(settings.controlDim),
      h(grid.spacing()),
      integrateByParts(settings.integrateByParts),
      bands(10, n),
      kernel(settings.vectorPath) {
  if (n < 4) {
    throw std::invalid_argument(
        "UpwindScheme: the grid needs at least 4 points (the boundary rows of the five-point "
        "stencil need four grid points), got " +
        std::to_string(n));
  }
  if (controlDim != 1 && controlDim != n) {
    throw std::invalid_argument("UpwindScheme: the control dimension must be 1 or the " +
                                std::to_string(n) + " grid points, got " +
                                std::to_string(controlDim));
  }
  driftTable = allocateArray<double>(n, 0.0);
  diffusionTable = allocateArray<double>(n, 0.0);
  beta = allocateArray<double>(n, 0.0);
  refreshControlDrift(0.0);
  densityWork = allocateArray<double>(controlDim, 0.0);
  differenceWork = allocateArray<double>(n, 0.0);
  productWork = allocateArray<double>(n, 0.0);
}

void UpwindScheme::refreshControlDrift(double t) {
  withConcreteProcess(process, [&](const auto& p) {
    if constexpr (isTabulated<decltype(p)>) {
      coefficients.load(t);
      std::copy(coefficients.g().begin(), coefficients.g().end(), beta.begin());
    } else {
      for (int i = 0; i < n; ++i) {
        beta[i] = p.controlDrift(gridPoints[i], t);
      }
    }
  });
  unitControlDrift = std::all_of(beta.begin(), beta.end(), [](double d) { return d == 1.0; });
}

void UpwindScheme::refresh(double t, const double* u) {
  if (process.coefficientsDependOnTime()) {
    refreshControlDrift(t);
  }
  const double* xs = gridPoints;
  double* b = driftTable.data();
  double* D = diffusionTable.data();
  // u_i = u[0] for a scalar control, u[i] for a distributed one.
  const int uStride = controlDim == 1 ? 0 : 1;
  withConcreteProcess(process, [&](const auto& p) {
    if constexpr (isTabulated<decltype(p)>) {
      coefficients.load(t);
      const double* f = coefficients.f().data();
      const double* g = coefficients.g().data();
      const double* Dt = coefficients.D().data();
      for (int i = 0; i < n; ++i) {
        D[i] = Dt[i];
        b[i] = f[i] + g[i] * u[i * uStride];
      }
    } else {
      for (int i = 0; i < n; ++i) {
        D[i] = p.diffusion(xs[i], t);
        b[i] = p.drift(xs[i], t, u[i * uStride]);
      }
    }
  });

  // The speed and the first point where it is attained.
  double a = 0.0;
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const double absB = std::fabs(b[i]);
    if (absB > a) {
      a = absB;
      k = i;
    }
  }
  speed = a;
  speedPoint = k;

  // Band entries of A(u) by column: grid point i enters rows i-2 .. i+2 with
  // the coefficients of its own drift and diffusion.
  const double c = 0.5;
  const double hh = h * h;
  const double h2 = 2 * h;
  const double h3 = 3 * h;
  const double h12 = 12 * h;
  double* toRowM2 = columnBand(0);
  double* toRowM1 = columnBand(1);
  double* toRow0 = columnBand(2);
  double* toRowP1 = columnBand(3);
  double* toRowP2 = columnBand(4);
  for (int i = 0; i < n; ++i) {
    const double cD = (c * D[i]) / hh;
    toRowM2[i] = (b[i] - a) / h12;
    toRowM1[i] = cD - (2 * b[i] - a) / h3;
    toRow0[i] = ((-2 * c) * D[i]) / hh - a / h2;
    toRowP1[i] = cD + (2 * b[i] + a) / h3;
    toRowP2[i] = -(b[i] + a) / h12;
  }
  // The same entries by row: A[j][j+k-2] is entry j+k-2 of column band 4-k;
  // 0 where the column lies outside the grid (never read by a product).
  for (int band = 0; band < 5; ++band) {
    const double* column = columnBand(4 - band);
    double* row = rowBand(band);
    for (int j = 0; j < n; ++j) {
      const int i = j + band - 2;
      row[j] = i >= 0 && i < n ? column[i] : 0.0;
    }
  }
}

template <class Sink, class Interior>
void UpwindScheme::applyBands(const BandTerms& w, const double* y, Sink sink,
                              Interior interior) const {
  const double* w0 = w[0];
  const double* w1 = w[1];
  const double* w2 = w[2];
  const double* w3 = w[3];
  const double* w4 = w[4];
  // Rows 0 and 1: the terms left of the grid are dropped.
  sink(0, w2[0] * y[0] + w3[0] * y[1] + w4[0] * y[2]);
  sink(1, w1[1] * y[0] + w2[1] * y[1] + w3[1] * y[2] + w4[1] * y[3]);
  interior(2, n - 2);
  // Rows n-2 and n-1: the terms right of the grid are dropped.
  const int j = n - 2;
  sink(j, w0[j] * y[j - 2] + w1[j] * y[j - 1] + w2[j] * y[j] + w3[j] * y[j + 1]);
  const int k = n - 1;
  sink(k, w0[k] * y[k - 2] + w1[k] * y[k - 1] + w2[k] * y[k]);
}

void UpwindScheme::bandProduct(const BandTerms& w, const double* y, double* out) const {
  const BandStepKernel::Rows rows{w, y, out, 0.0};
  applyBands(
      w, y, [out](int j, double s) { out[j] = s; },
      [&](int first, int last) { kernel.product(rows, first, last); });
}

template <class Interior>
void UpwindScheme::bandStep(const BandTerms& w, double dt, const double* y, double* out,
                            Interior interior) const {
  const BandStepKernel::Rows rows{w, y, out, dt};
  applyBands(
      w, y, [=](int j, double s) { out[j] = y[j] + dt * s; },
      [&](int first, int last) { interior(rows, first, last); });
}

void UpwindScheme::bandStep(const BandTerms& w, double dt, const double* y, double* out) const {
  bandStep(w, dt, y, out, [this](const BandStepKernel::Rows& rows, int first, int last) {
    kernel.step(rows, first, last);
  });
}

void UpwindScheme::applyOperator(const double* y, double* out) const {
  bandProduct(stateTerms(), y, out);
}

void UpwindScheme::eulerStep(double dt, const double* y, double* out) const {
  bandStep(stateTerms(), dt, y, out);
}

void UpwindScheme::applyTransposed(const double* p, double* out) const {
  bandProduct(adjointTerms(), p, out);
}

void UpwindScheme::transposedEulerStep(double dt, const double* p, double* out) const {
  bandStep(adjointTerms(), dt, p, out);
}

void UpwindScheme::negatedOperator(double* A) const {
  // -A(u) by rows: position k of row i holds -A[i][i+k-2].
  const BandTerms w = stateTerms();
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 5; ++k) {
      A[5 * i + k] = -w[k][i];
    }
  }
  // Positions whose column lies outside the grid.
  A[0] = 0.0;
  A[1] = 0.0;
  A[5] = 0.0;
  A[5 * (n - 2) + 4] = 0.0;
  A[5 * (n - 1) + 3] = 0.0;
  A[5 * (n - 1) + 4] = 0.0;
}

void UpwindScheme::gradientDensity(const double* x, const double* p, double* out) {
  const double* b = beta.data();
  if (controlDim == n) {
    // Density of the gradient at every grid point: (db/du) rho dp/dx.
    centralDifference(n, h, p, [&](int i, double dpdx) { out[i] = (b[i] * x[i]) * dpdx; });
    return;
  }
  double* q = differenceWork.data();
  const auto difference = [&](const double* g) {
    centralDifference(n, h, g, [q](int i, double d) { q[i] = d; });
  };
  if (integrateByParts) {
    // h int (db/du) rho dp/dx.
    difference(p);
    out[0] = h * trapezoid(n, [&](int i) { return (b[i] * x[i]) * q[i]; });
  } else {
    // -h int p d/dx((db/du) rho).
    double* bx = productWork.data();
    for (int i = 0; i < n; ++i) {
      bx[i] = b[i] * x[i];
    }
    difference(bx);
    out[0] = -h * trapezoid(n, [&](int i) { return q[i] * p[i]; });
  }
}

void UpwindScheme::transposedEulerStepWithGradient(double dt, const double* p, double* pNext,
                                                   const double* x, double* grad) {
  if (controlDim != n) {
    transposedEulerStep(dt, p, pNext);
    double* gi = densityWork.data();
    gradientDensity(x, p, gi);
    for (int j = 0; j < controlDim; ++j) {
      grad[j] = grad[j] + dt * gi[j];
    }
    return;
  }
  // The step and the density (db/du) rho dp/dx, added to grad times dt, in
  // one pass over the rows between the two at each end.
  const double* b = beta.data();
  const BandStepKernel::Gradient density{unitControlDrift ? nullptr : b, x, grad, 2 * h};
  bandStep(adjointTerms(), dt, p, pNext,
           [&](const BandStepKernel::Rows& rows, int first, int last) {
             kernel.stepWithGradient(rows, density, first, last);
           });
  centralDifference(
      n, h, p,
      [=](int i, double dpdx) {
        grad[i] = BandStepKernel::gradientUpdate(grad[i], dt, b[i], x[i], dpdx);
      },
      2, n - 2);
}

void UpwindScheme::addControlDerivative(double scale, const double* x, const double* p,
                                        double* dJdu) {
  controlDerivativePass(scale, x, p, dJdu,
                        [&](BandStepKernel::ControlDerivative& d, int first, int last) {
                          kernel.controlDerivative(p, d, first, last);
                        });
}

void UpwindScheme::transposedEulerStepWithControlDerivative(double dt, const double* p,
                                                            double* pPrev, const double* x,
                                                            double* dJdu) {
  // The step hands the same rows between the two at each end to its kernel,
  // which adds their terms of the derivative as it steps them.
  controlDerivativePass(dt, x, p, dJdu,
                        [&](BandStepKernel::ControlDerivative& d, int /*first*/, int /*last*/) {
                          bandStep(adjointTerms(), dt, p, pPrev,
                                   [&](const BandStepKernel::Rows& rows, int first, int last) {
                                     kernel.stepWithControlDerivative(rows, d, first, last);
                                   });
                        });
}

template <class Interior>
void UpwindScheme::controlDerivativePass(double scale, const double* x, const double* p,
                                         double* dJdu, Interior interior) {
  const int m = controlDim;
  const double* b = beta.data();
  BandStepKernel::ControlDerivative d{unitControlDrift ? nullptr : b, x, m == n ? dJdu : nullptr,
                                      scale / (12 * h)};
  // Point i adds to sum i mod 4, but the points after the last group of
  // four go into the first sum; of the rows 2 .. n-3 only the point
  // 4 floor(n / 4) can be one of them, and its sum is the first either way.
  const int lastGroupEnd = n / 4 * 4;
  auto row = [&](int j, const double(&window)[5]) {
    BandStepKernel::controlDerivativeRow(d, j, window, j < lastGroupEnd ? j % 4 : 0);
  };
  // The adjoint is zero beyond both ends.
  row(0, {0.0, 0.0, p[0], p[1], p[2]});
  row(1, {0.0, p[0], p[1], p[2], p[3]});
  interior(d, 2, n - 2);
  row(n - 2, {p[n - 4], p[n - 3], p[n - 2], p[n - 1], 0.0});
  row(n - 1, {p[n - 3], p[n - 2], p[n - 1], 0.0, 0.0});

  // The sums over the points, added as (s0 + s1) + (s2 + s3), times 1 / 12h.
  auto total = [](const std::array<double, 4>& s) { return (s[0] + s[1]) + (s[2] + s[3]); };
  if (m == 1) {
    dJdu[0] += d.factor * total(d.driftSums);
  }
  // The speed a = |b_k| of the first point k where the maximum is attained.
  if (speed > 0.0) {
    const int k = speedPoint;
    const double speedDerivative = (driftTable[k] > 0.0 ? 1.0 : -1.0) * b[k];
    dJdu[m == n ? k : 0] += d.factor * (speedDerivative * total(d.speedSums));
  }
}

double UpwindScheme::explicitStepLimit() const {
  return ::explicitStepLimit(driftTable, diffusionTable, speed, h);
}

double UpwindScheme::boundaryOutflow(const double* y) const {
  const double* toRowM2 = columnBand(0);
  const double* toRowM1 = columnBand(1);
  const double* toRowP1 = columnBand(3);
  const double* toRowP2 = columnBand(4);
  const int j = n - 2;
  const int k = n - 1;
  const double left = (toRowM2[0] + toRowM1[0]) * y[0] + toRowM2[1] * y[1];
  const double right = toRowP2[j] * y[j] + (toRowP1[k] + toRowP2[k]) * y[k];
  return h * (left + right);
}
