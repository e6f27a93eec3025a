/*
 * Advances a density over an interval by in-place line sweeps, and runs the discrete adjoint
 * backwards to sum the control gradient. prepareStep has to precede the sweeps of a step, since
 * they solve with the factors it leaves in the model's ChangCooperPlane. The backward pass goes
 * through the same preparation and rebuilds the mid-step state from the stored states.
 */
#include "ode/adiintegrator.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "common/allocation.h"
#include "model/fokkerplanck2d.h"

AdiIntegrator::AdiIntegrator(FokkerPlanck2D* model, const Settings& settings)
    : OdeSolver(model, settings.dt),
      plane(model),
      scheme(settings.scheme),
      s(settings.scheme == Scheme::PeacemanRachford ? 0.5 * settings.dt : settings.dt),
      between(allocateArray<double>(stateDim)),
      mu(allocateArray<double>(stateDim)),
      nu(allocateArray<double>(settings.scheme == Scheme::PeacemanRachford ? stateDim : 0)) {}

void AdiIntegrator::prepareStep(double t, const double* u, bool firstStep) {
  const bool timeDependent = plane->coefficientsDependOnTime();
  if (timeDependent) {
    plane->scheme().refreshCoefficients(t);
  }
  // Factoring follows the refresh so that it sees the coefficients at t. A new call factors again
  // even with constant coefficients, because u may differ from the last call's.
  if (firstStep || timeDependent) {
    plane->scheme().factor(s, u);
  }
}

double AdiIntegrator::step(double* x) {
  ChangCooperPlane& lines = plane->scheme();
  // An implicit sweep y = M_d^{-1} z loses s times the outflow of y, an
  // explicit one y = N_d z s times that of z.
  double outflows = 0.0;
  if (scheme == Scheme::PeacemanRachford) {
    // The outflow is read before multiply overwrites x, as the explicit sweep loses mass from its
    // input.
    outflows = lines.outflow(1, x);
    lines.multiply(1, s, x);
    lines.solveX(x);
    outflows = outflows + 2.0 * lines.outflow(0, x);
    lines.multiply(0, s, x);
  } else {
    lines.solveX(x);
    outflows = lines.outflow(0, x);
  }
  lines.solveY(x);
  outflows = outflows + lines.outflow(1, x);
  return s * outflows;
}

void AdiIntegrator::calc(double t0, double T, double* x, const double* u, double* traj) {
  const int steps = stepCount(T);
  const std::ptrdiff_t n = stateDim;
  double t = t0;
  const double* previous = x;
  absorbed = 0.0;
  for (int k = 0; k < steps; ++k) {
    prepareStep(t, u, k == 0);
    // The sweeps work in place, so with a trajectory the state is first copied into row k; without
    // one, next is x itself and nothing is copied.
    double* next = traj != nullptr ? traj + k * n : x;
    if (next != previous) {
      std::copy(previous, previous + n, next);
    }
    absorbed = absorbed + step(next);
    previous = next;
    t = t + dt;
  }
  if (steps > 0 && previous != x) {
    std::copy(previous, previous + n, x);
  }
}

void AdiIntegrator::calcAdjointAndGradient(double, double, double*, const double*, const double*,
                                           double*) {
  throw std::logic_error(
      "the alternating-direction integrator gives the exact gradient only (exactGradient = 1)");
}

void AdiIntegrator::calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                                const double* states, double* dJdu) {
  ChangCooperPlane& lines = plane->scheme();
  std::fill(dJdu, dJdu + controlDim, 0.0);
  const int steps = stepCount(T);
  const std::ptrdiff_t n = stateDim;
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    // Backward step k undoes forward step j from x_j to x_{j+1}.
    const int j = steps - 1 - k;
    const double tStart = t - dt;
    prepareStep(tStart, u, k == 0);
    // states has the start state in row 0, unlike traj in calc: with 4 steps, k = 0 gives j = 3
    // and reads rows 3 and 4.
    const double* xj = states + j * n;
    const double* xNext = states + (j + 1) * n;
    lines.solveYTransposed(p);
    std::copy(p, p + n, mu.begin());
    std::copy(xj, xj + n, between.begin());
    if (scheme == Scheme::PeacemanRachford) {
      lines.multiply(1, s, between.data());
      lines.solveX(between.data());
      lines.multiplyTransposed(0, s, p);
      lines.solveXTransposed(p);
      // nu has to be saved here, since the next multiplyTransposed turns p into the adjoint at the
      // step's start.
      std::copy(p, p + n, nu.begin());
      lines.multiplyTransposed(1, s, p);
      lines.addControlDerivative(1, s, nu.data(), xj, dJdu);
      lines.addControlDerivative(1, s, mu.data(), xNext, dJdu);
      // Both adjoints pair with the same mid-step state, so one call on their sum serves. The sum
      // must wait until the call above has used mu alone.
      for (std::ptrdiff_t e = 0; e < n; ++e) {
        mu[e] += nu[e];
      }
      lines.addControlDerivative(0, s, mu.data(), between.data(), dJdu);
    } else {
      lines.solveXTransposed(p);
      lines.solveX(between.data());
      lines.addControlDerivative(1, s, mu.data(), xNext, dJdu);
      lines.addControlDerivative(0, s, p, between.data(), dJdu);
    }
    t = tStart;
  }
}
