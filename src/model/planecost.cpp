/*
 * Evaluates a quadratic cost of a density and a control, together with its derivatives. The state
 * methods compare against desiredDensity and the control methods against referenceControl; both
 * return tables, computed on the first request for a time and then looked up in a cache, which is
 * why these methods are not const. A controlDim of 2 means one control vector with weight 1;
 * otherwise the control has two values per grid point and its sums carry the cell area.
 */
#include "model/planecost.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/allocation.h"
#include "common/messagetext.h"
#include "model/planegrid.h"
#include "model/planeprocess.h"

namespace {

constexpr int desiredDensitiesKept = 8;

}  // namespace

// The reference cache gets length 0 when neither component has a formula, because referenceControl
// then returns the fixed table before reaching it. The process's own reference is tabulated for
// both components even so, and a component's formula takes precedence over it later.
PlaneCost::PlaneCost(const PlaneProcess& process, const PlaneGrid& grid, const Settings& settings)
    : process(process),
      grid(grid),
      n(grid.size()),
      area(grid.cellArea()),
      settings(settings),
      reference(allocateArray<double>(settings.controlDim)),
      cache(grid.size(), desiredDensitiesKept),
      referenceCache(
          settings.controlReference[0] || settings.controlReference[1] ? settings.controlDim : 0,
          desiredDensitiesKept) {
  for (int l = 0; l < 2; ++l) {
    if (!settings.controlReference[l]) {
      continue;
    }
    // The formula is copied out of the shared pointer because an Expression keeps state while it
    // is evaluated and the pointer may have other holders.
    referenceFormula[l].emplace(*settings.controlReference[l]);
    // A constant control has no point at which to evaluate x or y; referenceControl passes zeros
    // for them, so such a formula would silently be taken at the origin.
    if (settings.controlDim == 2 &&
        (referenceFormula[l]->uses("x") || referenceFormula[l]->uses("y"))) {
      throw std::invalid_argument(
          "controlRef" + std::to_string(l + 1) + " = " +
          quotedForMessage(referenceFormula[l]->text(), quotedFormulaLength) +
          " uses x or y, but the control is one vector on the whole rectangle (controlDim = 2): "
          "write it in t alone");
    }
  }
  if (settings.controlDim == 2) {
    // The reference of a constant control: its value at the centre.
    const double xc = grid.x().left() + 0.5 * grid.x().length();
    const double yc = grid.y().left() + 0.5 * grid.y().length();
    reference[0] = process.controlReference(0, xc, yc);
    reference[1] = process.controlReference(1, xc, yc);
    return;
  }
  // Component 0 fills the first n entries and component 1 the next n: with nx = 3 and ny = 2,
  // point (2, 1) of component 1 is at 6 + 5 = 11.
  for (int l = 0; l < 2; ++l) {
    for (int j = 0; j < grid.ny(); ++j) {
      for (int i = 0; i < grid.nx(); ++i) {
        reference[l * static_cast<long long>(n) + grid.index(i, j)] =
            process.controlReference(l, grid.x().point(i), grid.y().point(j));
      }
    }
  }
}

// On a miss the process is evaluated at every interior point. The pointer is the cache's own, and
// the callers here finish with it before they ask for another time.
const double* PlaneCost::desiredDensity(double t) {
  if (const double* cached = cache.find(t)) {
    return cached;
  }
  double* entry = cache.insert(t);
  for (int j = 0; j < grid.ny(); ++j) {
    for (int i = 0; i < grid.nx(); ++i) {
      entry[grid.index(i, j)] = process.desiredDensity(grid.x().point(i), grid.y().point(j), t);
    }
  }
  return entry;
}

// Without formulas the table from the constructor serves every t. With at least one, a full set of
// controlDim values is built per time, so callers need not know which components have formulas.
const double* PlaneCost::referenceControl(double t) {
  if (!referenceFormula[0] && !referenceFormula[1]) {
    return reference.data();
  }
  if (const double* cached = referenceCache.find(t)) {
    return cached;
  }
  double* entry = referenceCache.insert(t);
  if (settings.controlDim == 2) {
    for (int l = 0; l < 2; ++l) {
      entry[l] = referenceFormula[l] ? (*referenceFormula[l])(0.0, 0.0, t) : reference[l];
    }
    return entry;
  }
  for (int l = 0; l < 2; ++l) {
    double* out = entry + static_cast<long long>(l) * n;
    if (!referenceFormula[l]) {
      // A component without a formula does not change with t, but it is copied so that the cached
      // entry is complete.
      std::copy_n(reference.data() + static_cast<long long>(l) * n, n, out);
      continue;
    }
    const Expression& r = *referenceFormula[l];
    for (int j = 0; j < grid.ny(); ++j) {
      for (int i = 0; i < grid.nx(); ++i) {
        out[grid.index(i, j)] = r(grid.x().point(i), grid.y().point(j), t);
      }
    }
  }
  return entry;
}

// Here x holds two states back to back, the start in the first n values and the end in the next n.
double PlaneCost::stateCost(double t, double Ts, const double* x) {
  // The state at the end of the interval.
  return stateCostAt(t + Ts, x + n);
}

double PlaneCost::stateCostAt(double t, const double* y) {
  const double* z = desiredDensity(t);
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    const double d = y[k] - z[k];
    sum += d * d;
  }
  return ((0.5 * settings.alpha) * area) * sum;
}

double PlaneCost::controlCost(double t, const double* u) {
  const double* r = referenceControl(t);
  double sum = 0.0;
  for (int e = 0; e < settings.controlDim; ++e) {
    const double d = u[e] - r[e];
    sum += d * d;
  }
  const double weight = settings.controlDim == 2 ? 1.0 : area;
  return ((0.5 * settings.gamma) * weight) * sum;
}

// When the start is charged, only the first n values of x are read and the desired density is
// taken at t, not t + Ts. The control part is the same either way.
double PlaneCost::stageCost(double t, double Ts, const double* x, const double* u) {
  const double state = settings.chargeStart ? stateCostAt(t, x) : stateCost(t, Ts, x);
  return state + controlCost(t, u);
}

// A single interval leaves out Ts, in line with controlCost, which has no Ts factor either. For Ts
// = 0.1 and a cell area of 0.01, the weight per point is 0.01 for N = 1 and 0.001 for N = 3.
double PlaneCost::dotProductU(const double* u, const double* v, int N, double Ts) const {
  const long long count = static_cast<long long>(N) * settings.controlDim;
  double sum = 0.0;
  for (long long e = 0; e < count; ++e) {
    sum += u[e] * v[e];
  }
  const double weight = settings.controlDim == 2 ? 1.0 : area;
  return (N == 1 ? weight : Ts * weight) * sum;
}

// These must stay equal to the factors in dotProductU, so that summing out[e] u[e] v[e] gives the
// same product up to rounding.
void PlaneCost::weights(int N, double Ts, double* out) const {
  const long long count = static_cast<long long>(N) * settings.controlDim;
  const double weight = settings.controlDim == 2 ? 1.0 : area;
  const double w = N == 1 ? weight : Ts * weight;
  for (long long e = 0; e < count; ++e) {
    out[e] = w;
  }
}

// The plain derivative of controlCost is gamma * weight * (u - r); the weight is absent here
// because the single-interval inner product supplies it.
void PlaneCost::controlCostGradient(double t, const double* u, double* grad) {
  const double* r = referenceControl(t);
  for (int e = 0; e < settings.controlDim; ++e) {
    grad[e] = settings.gamma * (u[e] - r[e]);
  }
}

// Here x is one state of n values at time t, not the pair that stateCost reads.
void PlaneCost::adjointSource(double t, const double* x, double* out) {
  const double* z = desiredDensity(t);
  for (int k = 0; k < n; ++k) {
    out[k] = settings.alpha * (x[k] - z[k]);
  }
}

// Differentiates stateCost by the end state whatever chargeStart says. The area is included, so
// this is the plain partial derivative: alpha = 2, area 0.25 and a difference of 3 give 1.5.
void PlaneCost::stateCostDerivative(double t, double Ts, const double* x, double* out) {
  const double* y = x + n;
  const double* z = desiredDensity(t + Ts);
  const double scale = settings.alpha * area;
  for (int k = 0; k < n; ++k) {
    out[k] = scale * (y[k] - z[k]);
  }
}
