/*
 * Steps a plane density forward by row solves followed by column solves, and applies the
 * transposed solves in reverse order for the exact gradient. Both sweeps call prepareStep before
 * the solves of a step, because the factors are kept in the plane's scheme, not here.
 */
#include "ode/adieuler.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "common/allocation.h"
#include "model/fokkerplanck2d.h"

AdiEuler::AdiEuler(FokkerPlanck2D* model, const Settings& settings)
    : OdeSolver(model, settings.dt),
      plane(model),
      between(allocateArray<double>(stateDim)),
      mu(allocateArray<double>(stateDim)) {}

void AdiEuler::prepareStep(double t, const double* u, bool firstStep) {
  const bool timeDependent = plane->coefficientsDependOnTime();
  if (timeDependent) {
    plane->scheme().refreshCoefficients(t);
  }
  // Factors left by an earlier call may belong to another control, so the first step always
  // factors anew.
  if (firstStep || timeDependent) {
    plane->scheme().factor(dt, u);
  }
}

void AdiEuler::calc(double t0, double T, double* x, const double* u, double* traj) {
  ChangCooperPlane& scheme = plane->scheme();
  const int steps = stepCount(T);
  const std::ptrdiff_t n = stateDim;
  double t = t0;
  const double* previous = x;
  for (int k = 0; k < steps; ++k) {
    prepareStep(t, u, k == 0);
    // With traj, row k receives x_{k+1} and x stays untouched until the final copy; without it
    // every step works in place.
    double* next = traj != nullptr ? traj + k * n : x;
    if (next != previous) {
      std::copy(previous, previous + n, next);
    }
    scheme.solveX(next);
    scheme.solveY(next);
    previous = next;
    t = t + dt;
  }
  if (steps > 0 && previous != x) {
    std::copy(previous, previous + n, x);
  }
}

void AdiEuler::calcAdjointAndGradient(double, double, double*, const double*, const double*,
                                      double*) {
  throw std::logic_error(
      "the alternating-direction integrator gives the exact gradient only (exactGradient = 1)");
}

void AdiEuler::calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                           const double* states, double* dJdu) {
  ChangCooperPlane& scheme = plane->scheme();
  std::fill(dJdu, dJdu + controlDim, 0.0);
  const int steps = stepCount(T);
  const std::ptrdiff_t n = stateDim;
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    // Backward step k undoes forward step s from x_s to x_{s+1}.
    const int s = steps - 1 - k;
    const double tStart = t - dt;
    prepareStep(tStart, u, k == 0);
    // states begins with the initial state, a row that calc does not write to traj: with 4 steps,
    // k = 0 gives s = 3 and reads rows 3 and 4.
    const double* xs = states + s * n;
    const double* xNext = states + (s + 1) * n;
    scheme.solveYTransposed(p);
    // Saved because the next solve overwrites p, while the gradient needs both adjoints.
    std::copy(p, p + n, mu.begin());
    scheme.solveXTransposed(p);
    std::copy(xs, xs + n, between.begin());
    scheme.solveX(between.data());
    scheme.addControlDerivative(dt, p, between.data(), mu.data(), xNext, dJdu);
    t = tStart;
  }
}
