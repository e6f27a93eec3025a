#include "ode/expleuler.h"

#include <algorithm>
#include <cstddef>

#include "driver/allocation.h"
#include "driver/fpmpcconfig.h"
#include "model/model.h"

namespace {

// p[i] = p[i] + dt * g[i], the update of one Euler step.
void addScaled(double* __restrict p, const double* __restrict g, double dt, int n) {
  for (int i = 0; i < n; ++i) {
    p[i] = p[i] + dt * g[i];
  }
}

// next[i] = x[i] + dt * f[i], the same step written to a separate array.
void eulerStep(double* __restrict next, const double* __restrict x, const double* __restrict f,
               double dt, int n) {
  for (int i = 0; i < n; ++i) {
    next[i] = x[i] + dt * f[i];
  }
}

}  // namespace

ExplEuler::ExplEuler(Model* model, double dt)
    : OdeSolver(model, dt),
      f(allocateArray<double>(stateDim)),
      gi(allocateArray<double>(controlDim)) {}

ExplEuler::ExplEuler(Model* model, FPMPCConfig* config) : ExplEuler(model, config->getDt()) {}

// With a trajectory, each step writes the new state straight into its row
// and the next step reads it from there; x receives the last row at the end.
void ExplEuler::calc(double t0, double T, double* x, const double* u, double* traj) {
  const int steps = stepCount(T);
  double t = t0;
  const double* current = x;
  for (int k = 0; k < steps; ++k) {
    model->stateEquation(t, current, f.data(), u, k == 0);
    if (traj != nullptr) {
      double* row = traj + static_cast<std::ptrdiff_t>(k) * stateDim;
      eulerStep(row, current, f.data(), dt, stateDim);
      current = row;
    } else {
      addScaled(x, f.data(), dt, stateDim);
    }
    t = t + dt;
  }
  if (current != x) {
    std::copy(current, current + stateDim, x);
  }
}

// The adjoint after each step is not copied anywhere: no part of the program
// keeps or reads a trajectory of these adjoints, so the model holds no such
// array.
void ExplEuler::calcAdjoint(double tEnd, double T, double* p, const double* u,
                            const double* traj) {
  const int steps = stepCount(T);
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    const double* x =
        traj != nullptr ? traj + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim : nullptr;
    model->adjointEquation(t, p, f.data(), u, x, k == 0);
    addScaled(p, f.data(), dt, stateDim);
    t = t - dt;
  }
}

void ExplEuler::calcAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                       const double* traj, double* grad) {
  const bool finalStateOnly = model->objFctGradInit(u, grad);
  const int steps = stepCount(T);
  double t = tEnd;
  if (finalStateOnly) {
    for (int k = 0; k < steps; ++k) {
      model->adjointEquation(t, p, f.data(), u, nullptr, k == 0);
      model->objFctGradV2(t, traj + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim, p, u,
                          gi.data());
      addScaled(p, f.data(), dt, stateDim);
      addScaled(grad, gi.data(), dt, controlDim);
      t = t - dt;
    }
  } else {
    for (int k = 0; k < steps; ++k) {
      model->adjointEquation(t, p, f.data(),
                             u, traj + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim,
                             k == 0);
      addScaled(p, f.data(), dt, stateDim);
      t = t - dt;
    }
    model->objFctGradV2(tEnd - T, traj, p, u, grad);
  }
}
