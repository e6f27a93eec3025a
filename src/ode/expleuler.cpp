#include "ode/expleuler.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/allocation.h"
#include "model/model.h"

ExplEuler::ExplEuler(Model* model, const Settings& settings)
    : OdeSolver(model, settings.dt),
      f(allocateArray<double>(stateDim)),
      gi(allocateArray<double>(controlDim)) {}

// With a trajectory, each step writes the new state straight into its row
// and the next step reads it from there; without one the steps go between x
// and the work vector f in turn. x receives the last state at the end. The
// absorbed mass of a step is dt times the outflow of the state at its start,
// under the operator the step used.
void ExplEuler::calc(double t0, double T, double* x, const double* u, double* traj) {
  const int steps = stepCount(T);
  double t = t0;
  const double* current = x;
  absorbed = 0.0;
  for (int k = 0; k < steps; ++k) {
    double* next = traj != nullptr ? traj + static_cast<std::ptrdiff_t>(k) * stateDim
                   : current == x  ? f.data()
                                   : x;
    model->stateEulerStep(t, dt, current, next, u, k == 0);
    absorbed = absorbed + dt * model->boundaryOutflow(current);
    current = next;
    t = t + dt;
  }
  if (current != x) {
    std::copy(current, current + stateDim, x);
  }
}

// The backward sweeps step the adjoint between p and the work vector f in
// turn, so that each step reads the adjoint at its start in one array and
// writes the next one to the other; p receives the last adjoint at the end.
// step(k, steps, t, current, next) makes backward step k from time t.
//
// The adjoint after each step is not copied anywhere: no part of the program
// keeps or reads a trajectory of these adjoints, so the model holds no such
// array.
template <class Step>
void ExplEuler::backwardSweep(double tEnd, double T, double* p, Step step) {
  const int steps = stepCount(T);
  double t = tEnd;
  double* current = p;
  double* next = f.data();
  for (int k = 0; k < steps; ++k) {
    step(k, steps, t, current, next);
    std::swap(current, next);
    t = t - dt;
  }
  if (current != p) {
    std::copy(current, current + stateDim, p);
  }
}

void ExplEuler::calcAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                       const double* traj, double* grad) {
  const bool finalStateOnly = model->controlCostGradient(tEnd - T, u, grad);
  backwardSweep(tEnd, T, p, [&](int k, int steps, double t, const double* current, double* next) {
    const double* x = traj + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim;
    if (finalStateOnly) {
      // The gradient density pairs the adjoint at t, before the step, with
      // trajectory row N-1-k.
      model->adjointEulerStepWithGradient(t, dt, current, next, u, x, grad, gi.data(), k == 0);
    } else {
      model->adjointEulerStep(t, dt, current, next, u, x, k == 0);
    }
  });
  if (!finalStateOnly) {
    model->gradientDensity(tEnd - T, traj, p, u, grad);
  }
}

void ExplEuler::calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                            const double* states, double* dJdu) {
  std::fill(dJdu, dJdu + controlDim, 0.0);
  backwardSweep(tEnd, T, p, [&](int k, int steps, double t, const double* current, double* next) {
    // Backward step k undoes forward step steps-1-k, which started at t - dt
    // from the state in row steps-1-k.
    const double* x = states + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim;
    model->transposedEulerStepWithControlDerivative(t, dt, current, next, u, x, dJdu, k == 0);
  });
}
