#include "model/fokkerplanck1d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/allocation.h"
#include "common/fpmpcconfig.h"
#include "common/outputfile.h"
#include "model/examplecoefficients.h"

namespace {

// Desired densities kept: enough for the sampling instants of a horizon of
// eight intervals, which every evaluation of one closed-loop step asks for.
constexpr int targetCacheSize = 8;

// 1 / (0.2 sqrt(2 pi)): normalisation of the normal densities of example 1.
constexpr double kNormal02 = 1.9947114020071635;
// sqrt(2 pi) and 0.1 sqrt(2 pi): normalisations of the log-normal densities.
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kSqrtTwoPi01 = 0.25066282746310004;
constexpr double kPi = 3.141592653589793;

// Trapezoidal sum 1/2 v_0 + v_1 + ... + v_{n-2} + 1/2 v_{n-1} of the values
// f(i), accumulated in index order.
template <class F>
double trapezoid(int n, F f) {
  double s = 0.0;
  s += 0.5 * f(0);
  for (int i = 1; i < n - 1; ++i) {
    s += f(i);
  }
  s += 0.5 * f(n - 1);
  return s;
}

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

FokkerPlanck1D::FokkerPlanck1D(FPMPCConfig* config)
    : Model(config->getStateDim(), config->getControlDim(), config->getTrackControlOverTime(),
            config->getTrackStateOverTime(), config->getControlLb(), config->getControlUb()),
      exampleNo(config->getExampleNo()),
      xLeft(config->getXLeft()),
      lengthX(config->getLengthX()),
      mu(config->getMu()),
      sigma(config->getSigma()),
      lambda(config->getLambda()),
      alpha(config->getAlpha()),
      costFuncNo(config->getCostFuncNo()),
      xAdLb(config->getXAdLb()),
      xAdRb(config->getXAdRb()),
      useDxpInGradient(config->getUseDxpInGradient()) {
  initialize();
}

FokkerPlanck1D::FokkerPlanck1D(int exampleNo, double xLeft, double lengthX, double mu, double sigma,
                               double lambda, double alpha, double controlLb, double controlUb,
                               int stateDim, bool trackControlOverTime, bool trackStateOverTime,
                               bool useDxpInGradient, int costFuncNo, double xAdLb, double xAdRb,
                               int controlDim)
    : Model(stateDim, controlDim, trackControlOverTime, trackStateOverTime, controlLb, controlUb),
      exampleNo(exampleNo),
      xLeft(xLeft),
      lengthX(lengthX),
      mu(mu),
      sigma(sigma),
      lambda(lambda),
      alpha(alpha),
      costFuncNo(costFuncNo),
      xAdLb(xAdLb),
      xAdRb(xAdRb),
      useDxpInGradient(useDxpInGradient) {
  initialize();
}

void FokkerPlanck1D::initialize() {
  if (stateDim < 4) {
    throw std::invalid_argument(
        "FokkerPlanck1D: stateDim must be at least 4 (the boundary rows of the five-point "
        "stencil need four grid points), got " +
        std::to_string(stateDim));
  }
  maxAbsDrift = 0.0;
  speedPoint = 0;
  diffusionFactor = 0.5;
  dx = lengthX / static_cast<double>(stateDim + 1);
  drift = allocateArray<double>(stateDim, 0.0);
  diffusion = allocateArray<double>(stateDim, 0.0);
  adjointSource = allocateArray<double>(stateDim, 0.0);
  timeIndependentCoefficients = knownExample();

  gridPoints = allocateArray<double>(stateDim, 0.0);
  double x = xLeft + dx;
  for (int i = 0; i < stateDim; ++i) {
    gridPoints[i] = x;
    x += dx;
  }
  // Ten bands and room to start them on a 64-byte boundary.
  constexpr int lineDoubles = 8;
  bandStore = allocateArray<double>(10 * bandStride() + lineDoubles, 0.0);
  const auto address = reinterpret_cast<std::uintptr_t>(bandStore.data());
  const std::uintptr_t misalignment = address % (lineDoubles * sizeof(double));
  bandOrigin =
      bandStore.data() +
      (misalignment == 0 ? 0 : (lineDoubles * sizeof(double) - misalignment) / sizeof(double));
  targetWork = allocateArray<double>(stateDim, 0.0);
  targetCache = DensityCache(stateDim, targetCacheSize);
  dbdu = allocateArray<double>(stateDim, 0.0);
  if (knownExample()) {
    calcDbdu(0.0, nullptr, dbdu.data());
  }
  unitDriftDerivative =
      knownExample() && std::all_of(dbdu.begin(), dbdu.end(), [](double d) { return d == 1.0; });
  gradWork1 = allocateArray<double>(stateDim, 0.0);
  gradWork2 = allocateArray<double>(stateDim, 0.0);
}

void FokkerPlanck1D::reportControlDimension() {
  std::cerr << "Control dimension other than 1 or state dimension not implemented yet!"
            << std::endl;
}

void FokkerPlanck1D::reportExampleNumber() { std::cerr << "Invalid example number." << std::endl; }

// ---------------------------------------------------------------------------
// Initial and desired densities

void FokkerPlanck1D::getInitialState(double* x0) {
  const int n = stateDim;
  const double* xs = gridPoints.data();
  switch (exampleNo) {
    case 1:
      // Normal density, mean 0, standard deviation 0.2.
      for (int i = 0; i < n; ++i) {
        x0[i] = std::exp(-(xs[i] * xs[i]) / 0.08) * kNormal02;
      }
      break;
    case 2:
    case 3:
      // Log-normal density with parameters 0.8 and 0.1.
      for (int i = 0; i < n; ++i) {
        const double y = std::log(xs[i]) - 0.8;
        x0[i] = (1.0 / ((xs[i] * kSqrtTwoPi) * 0.1)) * std::exp(-(y * y) / 0.020000000000000004);
      }
      break;
    default:
      reportExampleNumber();
      break;
  }
}

void FokkerPlanck1D::targetFct(double t, double* out) {
  if (!knownExample()) {
    // Reports the example number and leaves out as it is.
    formTarget(t, out);
    return;
  }
  const double* z = desiredDensity(t);
  std::copy(z, z + stateDim, out);
}

const double* FokkerPlanck1D::desiredDensity(double t) {
  if (!knownExample()) {
    // Reports the example number; the work array keeps its values.
    formTarget(t, targetWork.data());
    return targetWork.data();
  }
  if (const double* cached = targetCache.find(t)) {
    return cached;
  }
  double* entry = targetCache.insert(t);
  formTarget(t, entry);
  return entry;
}

void FokkerPlanck1D::formTarget(double t, double* out) const {
  const int n = stateDim;
  const double* xs = gridPoints.data();
  const double s = std::sin((t * kPi) / 5);
  switch (exampleNo) {
    case 1: {
      // Normal density of standard deviation 0.2 around 2 sin(pi t / 5).
      const double m = s + s;
      for (int i = 0; i < n; ++i) {
        const double d = xs[i] - m;
        out[i] = std::exp(-(d * d) / 0.08) * kNormal02;
      }
      break;
    }
    case 2:
    case 3:
      // Log-normal density of log-mean 1 + sin(pi t / 5), log-deviation 0.1.
      for (int i = 0; i < n; ++i) {
        const double y = std::log(xs[i]) - (s + 1);
        out[i] = (1.0 / (xs[i] * kSqrtTwoPi01)) * std::exp(-(y * y) / 0.02);
      }
      break;
    default:
      reportExampleNumber();
      break;
  }
}

// ---------------------------------------------------------------------------
// Coefficients and the state operator

void FokkerPlanck1D::nonlinearities(double /*t*/, const double* u) {
  const int n = stateDim;
  const double* xs = gridPoints.data();
  double* b = drift.data();
  double* D = diffusion.data();
  double a = 0.0;
  const bool supported = controlDim == 1 || controlDim == stateDim;
  // u_i = u[0] for a scalar control, u[i] for a distributed one.
  const int uStride = controlDim == 1 ? 0 : 1;
  bool validExample = true;

  if (supported) {
    validExample = withExampleCoefficients(exampleNo, mu, sigma, [&](const auto& coefficients) {
      for (int i = 0; i < n; ++i) {
        D[i] = coefficients.diffusion(xs[i]);
        b[i] = coefficients.drift(xs[i], u[i * uStride]);
      }
    });
  } else {
    // The drift keeps its previous values; the diffusion is still set.
    for (int i = 0; i < n; ++i) {
      withExampleCoefficients(exampleNo, mu, sigma, [&](const auto& coefficients) {
        D[i] = coefficients.diffusion(xs[i]);
      });
      reportControlDimension();
    }
    validExample = knownExample();
  }

  // The speed and the first point where it is attained.
  int k = 0;
  if (validExample) {
    for (int i = 0; i < n; ++i) {
      const double absB = std::fabs(b[i]);
      if (absB > a) {
        a = absB;
        k = i;
      }
    }
  } else {
    reportExampleNumber();
  }
  maxAbsDrift = a;
  speedPoint = k;

  // Band entries of A(u) by column: grid point i enters rows i-2 .. i+2 with
  // the coefficients of its own drift and diffusion.
  const double c = diffusionFactor;
  const double h = dx;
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
  for (int k = 0; k < 5; ++k) {
    const double* column = columnBand(4 - k);
    double* row = rowBand(k);
    for (int j = 0; j < n; ++j) {
      const int i = j + k - 2;
      row[j] = i >= 0 && i < n ? column[i] : 0.0;
    }
  }
}

void FokkerPlanck1D::calcDbdu(double /*t*/, const double* /*u*/, double* out) {
  const bool known = withExampleCoefficients(exampleNo, mu, sigma, [&](const auto& coefficients) {
    for (int i = 0; i < stateDim; ++i) {
      out[i] = coefficients.driftDerivative(gridPoints[i]);
    }
  });
  if (!known) {
    reportExampleNumber();
  }
}

template <class Sink, class Interior>
void FokkerPlanck1D::applyBands(const BandTerms& w, const double* y, Sink sink,
                                Interior interior) const {
  const int n = stateDim;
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

void FokkerPlanck1D::bandProduct(const BandTerms& w, const double* y, double* out) const {
  const BandStepKernel::Rows rows{w, y, out, 0.0};
  applyBands(
      w, y, [out](int j, double s) { out[j] = s; },
      [&](int first, int last) { kernel.product(rows, first, last); });
}

template <class Interior>
void FokkerPlanck1D::bandStep(const BandTerms& w, double dt, const double* y, double* out,
                              Interior interior) const {
  const BandStepKernel::Rows rows{w, y, out, dt};
  applyBands(
      w, y, [=](int j, double s) { out[j] = y[j] + dt * s; },
      [&](int first, int last) { interior(rows, first, last); });
}

void FokkerPlanck1D::bandStep(const BandTerms& w, double dt, const double* y, double* out) const {
  bandStep(w, dt, y, out, [this](const BandStepKernel::Rows& rows, int first, int last) {
    kernel.step(rows, first, last);
  });
}

void FokkerPlanck1D::stateEquation(double t, const double* x, double* out, const double* u,
                                   bool firstStep) {
  if (refreshCoefficients(firstStep)) {
    nonlinearities(t, u);
  }
  bandProduct(stateTerms(), x, out);
}

void FokkerPlanck1D::stateEulerStep(double t, double dt, const double* x, double* xNext,
                                    const double* u, bool firstStep) {
  if (refreshCoefficients(firstStep)) {
    nonlinearities(t, u);
  }
  bandStep(stateTerms(), dt, x, xNext);
}

void FokkerPlanck1D::stateRhs(double /*t*/, const double* /*u*/, double* out, bool firstStep) {
  if (refreshCoefficients(firstStep) && out != nullptr) {
    for (int i = 0; i < stateDim; ++i) {
      out[i] = 0.0;
    }
  }
}

int FokkerPlanck1D::getMatrixADimColumns(bool /*adjoint*/) { return 5; }

void FokkerPlanck1D::getMatrixA(double* A, double t, const double* u, bool adjoint,
                                bool firstStep) {
  if (refreshCoefficients(firstStep)) {
    nonlinearities(t, u);
  }
  const int n = stateDim;
  if (!adjoint) {
    // -A(u) by rows: position k of row i holds -A[i][i+k-2].
    const BandTerms w = stateTerms();
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 5; ++k) {
        A[5 * i + k] = -w[k][i];
      }
    }
  } else {
    // Negated discretisation of p -> 1/2 D p'' + b p' with the central second
    // difference and the third-order left-biased first difference, every
    // coefficient taken at row i.
    const double c = diffusionFactor;
    const double h = dx;
    const double hh = h * h;
    const double* b = drift.data();
    const double* D = diffusion.data();
    for (int i = 0; i < n; ++i) {
      A[5 * i + 0] = -b[i] / (6 * h);
      A[5 * i + 1] = -c * D[i] / hh + b[i] / h;
      A[5 * i + 2] = 2 * c * D[i] / hh - b[i] / (2 * h);
      A[5 * i + 3] = -c * D[i] / hh - b[i] / (3 * h);
      A[5 * i + 4] = 0.0;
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

void FokkerPlanck1D::printMatrixA(const double* A) {
  OutputFile file("matrixA.txt");
  std::ostream& os = file.stream();
  for (int i = 0; i < stateDim; ++i) {
    for (int k = 0; k < 5; ++k) {
      os << A[5 * i + k] << "\t\t";
    }
    os << std::endl;
  }
  file.close();
}

// ---------------------------------------------------------------------------
// Cost functional

double FokkerPlanck1D::stateCosts(double t, double dt, const double* x) {
  const int n = stateDim;
  const double h = dx;
  // The state at the end of the interval.
  const double* y = x + n;
  switch (costFuncNo) {
    case 1: {
      const double* z = desiredDensity(t + dt);
      const double S = trapezoid(n, [&](int i) {
        const double d = y[i] - z[i];
        return d * d;
      });
      return ((0.5 * alpha) * h) * S;
    }
    case 2: {
      const double* xs = gridPoints.data();
      const double S = trapezoid(n, [&](int i) {
        const double chi = (xs[i] < xAdLb || xs[i] > xAdRb) ? 1.0 : 0.0;
        return chi * (y[i] * y[i]);
      });
      return (h * (0.5 * alpha)) * S;
    }
    default:
      return 0.0;
  }
}

double FokkerPlanck1D::controlCosts(const double* u) {
  if (controlDim == 1) {
    return (0.5 * lambda) * (u[0] * u[0]);
  }
  if (controlDim == stateDim) {
    const double S = trapezoid(stateDim, [&](int i) { return u[i] * u[i]; });
    return ((0.5 * lambda) * S) * dx;
  }
  reportControlDimension();
  return 0.0;
}

double FokkerPlanck1D::stageCosts(double t, double dt, const double* x, const double* u) {
  const double state = stateCosts(t, dt, x);
  return state + controlCosts(u);
}

double FokkerPlanck1D::dotProductU(const double* u, const double* v, int N, double dt) {
  const int m = controlDim;
  if (N < 1) {
    return 0.0;
  }
  if (m == 1) {
    if (N == 1) {
      return u[0] * v[0];
    }
    // Trapezoidal rule in time.
    return dt * trapezoid(N, [&](int k) { return u[k] * v[k]; });
  }
  if (m == stateDim) {
    const int n = stateDim;
    // Spatial trapezoidal sum of interval k.
    auto T = [&](int k) {
      const double* uk = u + static_cast<long long>(k) * m;
      const double* vk = v + static_cast<long long>(k) * m;
      return trapezoid(n, [&](int i) { return uk[i] * vk[i]; });
    };
    if (N == 1) {
      return dx * T(0);
    }
    // Every interval has weight 1 in time.
    double s = 0.0;
    for (int k = 0; k < N; ++k) {
      s += T(k);
    }
    return (dt * dx) * s;
  }
  reportControlDimension();
  return 0.0;
}

double FokkerPlanck1D::normU(const double* u, int N, double dt) {
  return std::sqrt(dotProductU(u, u, N, dt));
}

// ---------------------------------------------------------------------------
// Adjoint equation and gradient

void FokkerPlanck1D::adjointEquation(double t, const double* p, double* out, const double* u,
                                     const double* x, bool firstStep) {
  if (refreshCoefficients(firstStep)) {
    nonlinearities(t, u);
  }
  bandProduct(adjointTerms(), p, out);
  if (_trackStateOverTime) {
    adjointRhs(t, x, adjointSource.data());
    const double* s = adjointSource.data();
    for (int i = 0; i < stateDim; ++i) {
      out[i] += s[i];
    }
  }
}

void FokkerPlanck1D::adjointEulerStep(double t, double dt, const double* p, double* pNext,
                                      const double* u, const double* x, bool firstStep) {
  if (_trackStateOverTime) {
    Model::adjointEulerStep(t, dt, p, pNext, u, x, firstStep);
    return;
  }
  transposedEulerStep(t, dt, p, pNext, u, firstStep);
}

void FokkerPlanck1D::transposedEulerStep(double t, double dt, const double* p, double* pPrev,
                                         const double* u, bool firstStep) {
  if (refreshCoefficients(firstStep)) {
    nonlinearities(t, u);
  }
  bandStep(adjointTerms(), dt, p, pPrev);
}

void FokkerPlanck1D::adjointEulerStepWithGradient(double t, double dt, const double* p,
                                                  double* pNext, const double* u, const double* x,
                                                  double* grad, double* gi, bool firstStep) {
  const int n = stateDim;
  if (_trackStateOverTime || controlDim != n || !knownExample()) {
    Model::adjointEulerStepWithGradient(t, dt, p, pNext, u, x, grad, gi, firstStep);
    return;
  }
  if (refreshCoefficients(firstStep)) {
    nonlinearities(t, u);
  }
  // The step and the density (db/du) rho dp/dx of objFctGradV2, added to
  // grad times dt, in one pass over the rows between the two at each end.
  const double* beta = dbdu.data();
  const BandStepKernel::Gradient density{unitDriftDerivative ? nullptr : beta, x, grad, 2 * dx};
  bandStep(adjointTerms(), dt, p, pNext,
           [&](const BandStepKernel::Rows& rows, int first, int last) {
             kernel.stepWithGradient(rows, density, first, last);
           });
  centralDifference(
      n, dx, p,
      [=](int i, double dpdx) {
        grad[i] = BandStepKernel::gradientUpdate(grad[i], dt, beta[i], x[i], dpdx);
      },
      2, n - 2);
}

void FokkerPlanck1D::adjointRhs(double t, const double* x, double* out) {
  const int n = stateDim;
  switch (costFuncNo) {
    case 1: {
      const double* z = desiredDensity(t);
      for (int i = 0; i < n; ++i) {
        out[i] = (x[i] - z[i]) * alpha;
      }
      break;
    }
    case 2: {
      const double* xs = gridPoints.data();
      for (int i = 0; i < n; ++i) {
        out[i] = (xs[i] < xAdLb || xs[i] > xAdRb) ? alpha * x[i] : 0.0;
      }
      break;
    }
    default:
      for (int i = 0; i < n; ++i) {
        out[i] = 0.0;
      }
      break;
  }
}

void FokkerPlanck1D::stateCostsDerivative(double t, double dt, const double* x, double* out) {
  const int n = stateDim;
  const double h = dx;
  // The state at the end of the interval; trapezoid weight w_i.
  const double* y = x + n;
  auto weight = [n](int i) { return i == 0 || i == n - 1 ? 0.5 : 1.0; };
  switch (costFuncNo) {
    case 1: {
      double* z = targetWork.data();
      targetFct(t + dt, z);
      for (int i = 0; i < n; ++i) {
        out[i] = (alpha * h) * (weight(i) * (y[i] - z[i]));
      }
      break;
    }
    case 2: {
      const double* xs = gridPoints.data();
      for (int i = 0; i < n; ++i) {
        const bool outside = xs[i] < xAdLb || xs[i] > xAdRb;
        out[i] = outside ? (alpha * h) * (weight(i) * y[i]) : 0.0;
      }
      break;
    }
    default:
      for (int i = 0; i < n; ++i) {
        out[i] = 0.0;
      }
      break;
  }
}

void FokkerPlanck1D::addControlDerivative(double t, double scale, const double* x, const double* p,
                                          const double* u, double* dJdu, bool firstStep) {
  controlDerivativePass(t, scale, x, p, u, dJdu, firstStep,
                        [&](BandStepKernel::ControlDerivative& d, int first, int last) {
                          kernel.controlDerivative(p, d, first, last);
                        });
}

void FokkerPlanck1D::transposedEulerStepWithControlDerivative(double t, double dt, const double* p,
                                                              double* pPrev, const double* u,
                                                              const double* x, double* dJdu,
                                                              bool firstStep) {
  if (controlDim != 1 && controlDim != stateDim) {
    Model::transposedEulerStepWithControlDerivative(t, dt, p, pPrev, u, x, dJdu, firstStep);
    return;
  }
  // The step hands the same rows between the two at each end to its kernel,
  // which adds their terms of the derivative as it steps them.
  controlDerivativePass(t - dt, dt, x, p, u, dJdu, firstStep,
                        [&](BandStepKernel::ControlDerivative& d, int /*first*/, int /*last*/) {
                          bandStep(adjointTerms(), dt, p, pPrev,
                                   [&](const BandStepKernel::Rows& rows, int first, int last) {
                                     kernel.stepWithControlDerivative(rows, d, first, last);
                                   });
                        });
}

template <class Interior>
void FokkerPlanck1D::controlDerivativePass(double t, double scale, const double* x, const double* p,
                                           const double* u, double* dJdu, bool firstStep,
                                           Interior interior) {
  const int n = stateDim;
  const int m = controlDim;
  if (m != 1 && m != n) {
    reportControlDimension();
    return;
  }
  if (refreshCoefficients(firstStep)) {
    nonlinearities(t, u);
  }
  const double* beta = driftDerivative(t, u);
  BandStepKernel::ControlDerivative d{unitDriftDerivative ? nullptr : beta, x,
                                      m == n ? dJdu : nullptr, scale / (12 * dx)};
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
  if (maxAbsDrift > 0.0) {
    const int k = speedPoint;
    const double speedDerivative = (drift[k] > 0.0 ? 1.0 : -1.0) * beta[k];
    dJdu[m == n ? k : 0] += d.factor * (speedDerivative * total(d.speedSums));
  }
}

bool FokkerPlanck1D::objFctGradInit(const double* u, double* grad) {
  for (int j = 0; j < controlDim; ++j) {
    grad[j] = lambda * u[j];
  }
  return !_trackStateOverTime;
}

void FokkerPlanck1D::calcDx(const double* g, double* out, double /*unused*/) {
  centralDifference(stateDim, dx, g, [out](int i, double d) { out[i] = d; });
}

const double* FokkerPlanck1D::driftDerivative(double t, const double* u) {
  if (!knownExample()) {
    // Reports the example number; the derivative stays zero.
    calcDbdu(t, u, dbdu.data());
  }
  return dbdu.data();
}

void FokkerPlanck1D::objFctGradV2(double t, const double* x, const double* p, const double* u,
                                  double* out) {
  const int n = stateDim;
  const int m = controlDim;
  if (m != 1 && m != n) {
    reportControlDimension();
    return;
  }
  const double* beta = driftDerivative(t, u);
  if (m == n) {
    // Density of the gradient at every grid point: (db/du) rho dp/dx.
    centralDifference(n, dx, p, [&](int i, double dpdx) { out[i] = (beta[i] * x[i]) * dpdx; });
    return;
  }
  double* q = gradWork1.data();
  if (useDxpInGradient) {
    // h int (db/du) rho dp/dx.
    calcDx(p, q, 0.0);
    out[0] = dx * trapezoid(n, [&](int i) { return (beta[i] * x[i]) * q[i]; });
  } else {
    // -h int p d/dx((db/du) rho).
    double* bx = gradWork2.data();
    for (int i = 0; i < n; ++i) {
      bx[i] = beta[i] * x[i];
    }
    calcDx(bx, q, 0.0);
    out[0] = -dx * trapezoid(n, [&](int i) { return q[i] * p[i]; });
  }
}

void FokkerPlanck1D::calcDxdbduf(double t, const double* x, const double* u, double* out) {
  const int n = stateDim;
  const double* beta = driftDerivative(t, u);
  if (useDxpInGradient) {
    for (int i = 0; i < n; ++i) {
      out[i] = beta[i] * x[i];
    }
  } else {
    const double h = dx;
    out[0] = beta[0] * x[0] / h;
    for (int i = 1; i < n; ++i) {
      out[i] = (beta[i] * x[i] - beta[i - 1] * x[i - 1]) / h;
    }
  }
}

void FokkerPlanck1D::objectiveFctGradient(double t, const double* x, const double* p,
                                          const double* u, double* grad, int N, double dt) {
  const int n = stateDim;
  const int m = controlDim;
  if (m != 1 && m != n) {
    reportControlDimension();
    return;
  }
  const double h = dx;
  std::vector<double> w = allocateArray<double>(n, 0.0);
  for (int k = 0; k < N; ++k) {
    const double* xk = x + static_cast<long long>(k) * n;
    const double* pk = p + static_cast<long long>(k) * n;
    const double* uk = u + static_cast<long long>(k) * m;
    double* gk = grad + static_cast<long long>(k) * m;
    calcDxdbduf(t + k * dt, xk, uk, w.data());
    if (m == 1) {
      if (useDxpInGradient) {
        double s = 0.0;
        s += 0.5 * w[0] * pk[0] / h;
        for (int j = 1; j < n - 1; ++j) {
          s += w[j] * (pk[j] - pk[j - 1]) / h;
        }
        s += 0.5 * w[n - 1] * (pk[n - 1] - pk[n - 2]) / h;
        gk[0] = lambda * uk[0] + h * s;
      } else {
        gk[0] = lambda * uk[0] - h * trapezoid(n, [&](int j) { return w[j] * pk[j]; });
      }
    } else {
      gk[0] = lambda * uk[0] + w[0] * pk[0] / h;
      for (int j = 1; j < n; ++j) {
        gk[j] = lambda * uk[j] + (pk[j] - pk[j - 1]) * w[j] / h;
      }
    }
  }
}
