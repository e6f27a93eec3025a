/*
 * Steps a state forward by solving one banded system per step, and steps the adjoint backward by
 * solving with the transpose. Both directions get their system from prepareStep, which must run
 * with k = 0 first because later steps may reuse what it built. The solves overwrite their
 * right-hand side, so one array carries the state or adjoint from step to step.
 */
#include "ode/impleuler.h"

#include <algorithm>
#include <cstddef>

#include "common/allocation.h"
#include "model/model.h"

namespace {

// p[i] = p[i] + dt * g[i].
void addScaled(double* __restrict p, const double* __restrict g, double dt, int n) {
  // __restrict promises that p and g do not overlap; passing the same array for both would be
  // undefined behaviour.
  for (int i = 0; i < n; ++i) {
    p[i] = p[i] + dt * g[i];
  }
}

}  // namespace

ImplEuler::ImplEuler(Model* model, LesSolver* lesSolver, const Settings& settings)
    : OdeSolver(model, settings.dt),
      system(lesSolver, stateDim, model->stepMatrixBandColumns()),
      rhs(allocateArray<double>(stateDim)),
      f(allocateArray<double>(stateDim)),
      trackingSource(allocateArray<double>(stateDim)),
      gi(allocateArray<double>(controlDim)) {}

void ImplEuler::prepareStep(double t, const double* u, bool firstStep, bool transposed) {
  // The system left by the first step still holds here, as u and dt are fixed within a call.
  if (!firstStep && model->stepMatrixConstantInTime()) {
    return;
  }
  model->stepMatrix(system.band(), t, u, firstStep);
  system.build(system.band(), dt, transposed);
}

void ImplEuler::calc(double t0, double T, double* x, const double* u, double* traj) {
  const int steps = stepCount(T);
  // rhs holds the current state between steps. For one unknown with M = 1, dt = 0.1, no source and
  // state 2.2, the matrix is 1.1 and the solve leaves 2 in rhs, the next step's start.
  std::copy(x, x + stateDim, rhs.begin());
  double t = t0;
  absorbed = 0.0;
  for (int k = 0; k < steps; ++k) {
    const bool firstStep = k == 0;
    prepareStep(t, u, firstStep, false);
    model->stateSource(t, u, f.data(), firstStep);
    addScaled(rhs.data(), f.data(), dt, stateDim);
    system.solveInPlace(rhs.data(), false);
    absorbed = absorbed + dt * model->boundaryOutflow(rhs.data());
    if (traj != nullptr) {
      std::copy(rhs.begin(), rhs.end(), traj + static_cast<std::ptrdiff_t>(k) * stateDim);
    }
    t = t + dt;
  }
  if (steps > 0) {
    std::copy(rhs.begin(), rhs.end(), x);
  }
}

void ImplEuler::calcAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                       const double* traj, double* grad) {
  // The returned flag picks the route: if true, the steps add to the grad filled here; if false,
  // the source term enters the sweep and grad is evaluated once at the end.
  const bool finalStateOnly = model->controlCostGradient(tEnd - T, u, grad);
  const int steps = stepCount(T);
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    // Backward step k undoes forward step N-1-k, which started at t - dt
    // and produced the state in trajectory row N-1-k.
    const double tStart = t - dt;
    const double* x = traj + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim;
    prepareStep(tStart, u, k == 0, true);
    // The source is added before the solve so that it too passes through the inverse transpose.
    if (!finalStateOnly) {
      model->adjointSource(t, x, trackingSource.data());
      addScaled(p, trackingSource.data(), dt, stateDim);
    }
    system.solveInPlace(p, true);
    if (finalStateOnly) {
      // dA/du belongs to the matrix of the forward step, assembled at its
      // start time.
      model->gradientDensity(tStart, x, p, u, gi.data());
      addScaled(grad, gi.data(), dt, controlDim);
    }
    t = tStart;
  }
  if (!finalStateOnly) {
    model->gradientDensity(tEnd - T, traj, p, u, grad);
  }
}

void ImplEuler::calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                            const double* states, double* dJdu) {
  std::fill(dJdu, dJdu + controlDim, 0.0);
  const int steps = stepCount(T);
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    const double tStart = t - dt;
    // Row 0 of states is the interval's start, so the state produced by the undone step is one row
    // later than in traj: with 4 steps, k = 0 reads row 4.
    const double* xNext = states + static_cast<std::ptrdiff_t>(steps - k) * stateDim;
    prepareStep(tStart, u, k == 0, true);
    system.solveInPlace(p, true);
    model->addControlDerivative(tStart, dt, xNext, p, u, dJdu, false);
    t = tStart;
  }
}
