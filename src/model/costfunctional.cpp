/*
 * Evaluates the cost of one interval, a squared state term chosen by costFuncNo plus the squared
 * distance of the control from a reference, and the derivatives of both. adjointSource and
 * controlCostGradient give values per point without quadrature weights, while stateCostDerivative
 * differentiates the discrete sum itself. Desired densities and references go through caches keyed
 * by time, so even a cost evaluation can change the object's state.
 */
#include "model/costfunctional.h"

#include <cmath>
#include <stdexcept>

#include "common/allocation.h"
#include "common/messagetext.h"
#include "model/process.h"
#include "model/trapezoid.h"
#include "model/uniformgrid.h"

namespace {

// Desired densities kept: enough for the sampling instants of a horizon of
// eight intervals, which every evaluation of one closed-loop step asks for.
constexpr int desiredDensitiesKept = 8;

}  // namespace

CostFunctional::CostFunctional(const Process& process, const UniformGrid& grid,
                               const Settings& settings)
    : process(process),
      gridPoints(grid.points().data()),
      n(grid.size()),
      h(grid.spacing()),
      settings(settings),
      cache(grid.size(), desiredDensitiesKept),
      referenceCache(settings.controlReference ? settings.controlDim : 0, desiredDensitiesKept),
      zeroReference(allocateArray<double>(settings.controlDim, 0.0)) {
  if (settings.controlReference) {
    reference.emplace(*settings.controlReference);
    // A scalar control has no point of its own and its reference is evaluated at x = 0, so a
    // formula in x would silently take its value there.
    if (settings.controlDim == 1 && reference->uses("x")) {
      throw std::invalid_argument(
          "controlRef = " + quotedForMessage(reference->text(), quotedFormulaLength) +
          " uses x, but the control is one value on the whole interval "
          "(controlDim = 1): write it in t alone");
    }
  }
}

// On a miss the table is written straight into the cache's storage. The returned pointer is a view
// into the cache, not a copy for the caller.
const double* CostFunctional::desiredDensity(double t) {
  if (const double* cached = cache.find(t)) {
    return cached;
  }
  double* entry = cache.insert(t);
  process.desiredDensityTable(t, {gridPoints, static_cast<std::size_t>(n)},
                              {entry, static_cast<std::size_t>(n)});
  return entry;
}

const double* CostFunctional::controlReference(double t) {
  // The zero vector stands in for a missing formula, so controlCost and controlCostGradient need
  // no case for it.
  if (!reference) {
    return zeroReference.data();
  }
  if (const double* cached = referenceCache.find(t)) {
    return cached;
  }
  double* entry = referenceCache.insert(t);
  for (int j = 0; j < settings.controlDim; ++j) {
    entry[j] = (*reference)(settings.controlDim == 1 ? 0.0 : gridPoints[j], t);
  }
  return entry;
}

double CostFunctional::stateCost(double t, double Ts, const double* x) {
  // The state at the end of the interval.
  return stateCostAt(t + Ts, x + n);
}

// With n = 3, h = 0.5, alpha = 2 and differences y - z of 2, 1, 2, the end points count half: S =
// 2 + 1 + 2 = 5 and the cost is 0.5 * 2 * 0.5 * 5 = 2.5.
double CostFunctional::stateCostAt(double t, const double* y) {
  const double alpha = settings.alpha;
  switch (settings.costFuncNo) {
    case 1: {
      const double* z = desiredDensity(t);
      const double S = trapezoid(n, [&](int i) {
        const double d = y[i] - z[i];
        return d * d;
      });
      return ((0.5 * alpha) * h) * S;
    }
    case 2: {
      const double* xs = gridPoints;
      const double S = trapezoid(n, [&](int i) {
        // The comparisons are strict, so a point exactly on a bound costs nothing.
        const double chi = (xs[i] < settings.xAdLb || xs[i] > settings.xAdRb) ? 1.0 : 0.0;
        return chi * (y[i] * y[i]);
      });
      return (h * (0.5 * alpha)) * S;
    }
    default:
      return 0.0;
  }
}

// With no reference r = 0, and u - 0 is u, bit for bit.
double CostFunctional::controlCost(double t, const double* u) {
  const double lambda = settings.lambda;
  const double* r = controlReference(t);
  if (settings.controlDim == 1) {
    const double d = u[0] - r[0];
    return (0.5 * lambda) * (d * d);
  }
  const double S = trapezoid(n, [&](int i) {
    const double d = u[i] - r[i];
    return d * d;
  });
  return ((0.5 * lambda) * S) * h;
}

double CostFunctional::stageCost(double t, double Ts, const double* x, const double* u) {
  // x holds two states of n values each, start and end of the interval. chargeStart picks the
  // first at time t, otherwise the second is charged at t + Ts; the control is charged at t either
  // way.
  const double state = settings.chargeStart ? stateCostAt(t, x) : stateCost(t, Ts, x);
  return state + controlCost(t, u);
}

// A single interval gets no factor Ts. For a scalar control with N = 3, Ts = 0.1 and u = v = (1,
// 2, 3), the first and last interval count half: 0.1 * (0.5 + 4 + 4.5) = 0.9.
double CostFunctional::dotProductU(const double* u, const double* v, int N, double Ts) const {
  const int m = settings.controlDim;
  if (N < 1) {
    return 0.0;
  }
  if (m == 1) {
    if (N == 1) {
      return u[0] * v[0];
    }
    // Trapezoidal rule in time.
    return Ts * trapezoid(N, [&](int k) { return u[k] * v[k]; });
  }
  // Spatial trapezoidal sum of interval k.
  auto T = [&](int k) {
    const double* uk = u + static_cast<long long>(k) * m;
    const double* vk = v + static_cast<long long>(k) * m;
    return trapezoid(n, [&](int i) { return uk[i] * vk[i]; });
  };
  if (N == 1) {
    return h * T(0);
  }
  // Every interval has weight 1 in time.
  double s = 0.0;
  for (int k = 0; k < N; ++k) {
    s += T(k);
  }
  return (Ts * h) * s;
}

double CostFunctional::normU(const double* u, int N, double Ts) const {
  return std::sqrt(dotProductU(u, u, N, Ts));
}

// For a scalar control this is the exact derivative of controlCost. For a distributed one it is a
// density over the points: the factor h and the half weights of the end points are left out.
void CostFunctional::controlCostGradient(double t, const double* u, double* grad) {
  const double* r = controlReference(t);
  for (int j = 0; j < settings.controlDim; ++j) {
    grad[j] = settings.lambda * (u[j] - r[j]);
  }
}

// x is a single state of n values belonging to time t itself, whereas stateCostDerivative takes a
// start and end pair and reads the second.
void CostFunctional::adjointSource(double t, const double* x, double* out) {
  const double alpha = settings.alpha;
  switch (settings.costFuncNo) {
    case 1: {
      const double* z = desiredDensity(t);
      for (int i = 0; i < n; ++i) {
        out[i] = (x[i] - z[i]) * alpha;
      }
      break;
    }
    case 2: {
      const double* xs = gridPoints;
      for (int i = 0; i < n; ++i) {
        out[i] = (xs[i] < settings.xAdLb || xs[i] > settings.xAdRb) ? alpha * x[i] : 0.0;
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

// Gives the partial derivatives of stateCost with respect to the end state. With h = 0.5, alpha =
// 2 and differences 2, 1, 2 at three points, the result is 1, 1, 1, where adjointSource would give
// 4, 2, 4.
void CostFunctional::stateCostDerivative(double t, double Ts, const double* x, double* out) {
  const double alpha = settings.alpha;
  // The state at the end of the interval; trapezoid weight w_i.
  const double* y = x + n;
  auto weight = [this](int i) { return i == 0 || i == n - 1 ? 0.5 : 1.0; };
  switch (settings.costFuncNo) {
    case 1: {
      const double* z = desiredDensity(t + Ts);
      for (int i = 0; i < n; ++i) {
        out[i] = (alpha * h) * (weight(i) * (y[i] - z[i]));
      }
      break;
    }
    case 2: {
      const double* xs = gridPoints;
      for (int i = 0; i < n; ++i) {
        const bool outside = xs[i] < settings.xAdLb || xs[i] > settings.xAdRb;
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
