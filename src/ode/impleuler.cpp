#include "ode/impleuler.h"

#include <algorithm>
#include <cstddef>

#include "common/allocation.h"
#include "les/directlessolver.h"
#include "les/lessolver.h"
#include "model/model.h"

namespace {

// p[i] = p[i] + dt * g[i].
void addScaled(double* __restrict p, const double* __restrict g, double dt, int n) {
  for (int i = 0; i < n; ++i) {
    p[i] = p[i] + dt * g[i];
  }
}

}  // namespace

ImplEuler::ImplEuler(Model* model, LesSolver* lesSolver, const Settings& settings)
    : OdeSolver(model, settings.dt),
      lesSolver(lesSolver),
      directSolver(dynamic_cast<DirectLesSolver*>(lesSolver)),
      nColsState(model->stepMatrixBandColumns()),
      nColsTransposed(2 * (nColsState / 2) + 1),
      M(allocateArray<double>(static_cast<long long>(stateDim) * nColsState)),
      MT(allocateArray<double>(static_cast<long long>(stateDim) * nColsTransposed)),
      rhs(allocateArray<double>(stateDim)),
      xNew(allocateArray<double>(stateDim)),
      f(allocateArray<double>(stateDim)),
      trackingSource(allocateArray<double>(stateDim)),
      gi(allocateArray<double>(controlDim)) {}

void ImplEuler::assembleStepMatrix(double t, const double* u, bool firstStep) {
  const int nCols = nColsState;
  model->stepMatrix(M.data(), t, u, firstStep);
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(stateDim) * nCols;
  double* __restrict m = M.data();
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    m[j] = dt * m[j];
  }
  const int diag = nCols / 2;
  for (int i = 0; i < stateDim; ++i) {
    m[static_cast<std::ptrdiff_t>(i) * nCols + diag] += 1.0;
  }
}

void ImplEuler::transposeStepMatrix() {
  const int nCols = nColsState;
  // Entry (i, j) of the transpose, j = i - half + c, is entry (j, i) of the
  // step matrix, stored in row j at position i - j + half = 2 half - c.
  // Positions outside the matrix are set to 0.
  const int half = nCols / 2;
  const int width = nColsTransposed;
  for (int i = 0; i < stateDim; ++i) {
    for (int c = 0; c < width; ++c) {
      const int j = i - half + c;
      const int position = 2 * half - c;
      const bool inRange = j >= 0 && j < stateDim && position < nCols;
      MT[static_cast<std::ptrdiff_t>(i) * width + c] =
          inRange ? M[static_cast<std::ptrdiff_t>(j) * nCols + position] : 0.0;
    }
  }
}

void ImplEuler::prepareStep(double t, const double* u, bool firstStep, bool transposed) {
  if (!firstStep && model->stepMatrixConstantInTime()) {
    return;
  }
  assembleStepMatrix(t, u, firstStep);
  if (directSolver != nullptr) {
    directSolver->factor(M.data(), stateDim, nColsState);
  } else if (transposed) {
    transposeStepMatrix();
  }
}

void ImplEuler::solveStep(const double* b, double* x, bool transposed) {
  if (directSolver != nullptr) {
    directSolver->solveFactored(b, x, transposed);
  } else if (transposed) {
    lesSolver->calc(MT.data(), b, x, stateDim, nColsTransposed);
  } else {
    lesSolver->calc(M.data(), b, x, stateDim, nColsState);
  }
}

void ImplEuler::calc(double t0, double T, double* x, const double* u, double* traj) {
  const int steps = stepCount(T);
  std::copy(x, x + stateDim, rhs.begin());
  double t = t0;
  absorbed = 0.0;
  for (int k = 0; k < steps; ++k) {
    const bool firstStep = k == 0;
    prepareStep(t, u, firstStep, false);
    model->stateSource(t, u, f.data(), firstStep);
    addScaled(rhs.data(), f.data(), dt, stateDim);
    // A direct solver solves in place; an iterative one needs its own output.
    double* next = directSolver != nullptr ? rhs.data() : xNew.data();
    solveStep(rhs.data(), next, false);
    if (next != rhs.data()) {
      std::copy(next, next + stateDim, rhs.begin());
    }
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
  const bool finalStateOnly = model->controlCostGradient(u, grad);
  const int steps = stepCount(T);
  double t = tEnd;
  for (int k = 0; k < steps; ++k) {
    // Backward step k undoes forward step N-1-k, which started at t - dt
    // and produced the state in trajectory row N-1-k.
    const double tStart = t - dt;
    const double* x = traj + static_cast<std::ptrdiff_t>(steps - 1 - k) * stateDim;
    prepareStep(tStart, u, k == 0, true);
    const double* b = p;
    if (!finalStateOnly || directSolver == nullptr) {
      std::copy(p, p + stateDim, rhs.begin());
      if (!finalStateOnly) {
        model->adjointSource(t, x, trackingSource.data());
        addScaled(rhs.data(), trackingSource.data(), dt, stateDim);
      }
      b = rhs.data();
    }
    solveStep(b, p, true);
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
    const double* xNext = states + static_cast<std::ptrdiff_t>(steps - k) * stateDim;
    prepareStep(tStart, u, k == 0, true);
    if (directSolver != nullptr) {
      solveStep(p, p, true);
    } else {
      std::copy(p, p + stateDim, rhs.begin());
      solveStep(rhs.data(), p, true);
    }
    model->addControlDerivative(tStart, dt, xNext, p, u, dJdu, false);
    t = tStart;
  }
}
