/*
 * Computes cost gradients over a control horizon and searches step lengths, for a model integrated
 * by an ODE solver. solveState runs forward and fills the state arrays; the adjoint solves run
 * backward over them, so they need a preceding solveState with the same controls. The line
 * searches place trial controls in trialU, overwrite stateTrajectory while solving for them, and
 * copy the saved one back before returning. Control arrays hold controlDim entries per interval,
 * and stateTrajectory and adjointTrajectory hold stateDim entries per sampling instant, both ends
 * included.
 */
#include "optim/optimizer.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "common/allocation.h"
#include "common/outputfile.h"
#include "model/model.h"
#include "ode/odesolver.h"

// Delegates with the adjoint gradient, no comparison, no line search and backward differences.
Optimizer::Optimizer(Model* model, OdeSolver* odeSolver, int horizon, double mpcStepsize,
                     double optimizerTol, int maxSteps, double optimizerHu)
    : Optimizer(model, odeSolver, horizon, mpcStepsize, optimizerTol, maxSteps, optimizerHu, false,
                false, false, LastComponentDifference::Backward) {}

// The model is queried already in the initializers and must not be null; the solver may be null as
// far as construction goes.
Optimizer::Optimizer(Model* model, OdeSolver* odeSolver, int horizon, double mpcStepsize,
                     double optimizerTol, int maxSteps, double optimizerHu,
                     bool computeGradientNumerically, bool compareGradients, bool useLinesearch,
                     LastComponentDifference lastComponent)
    : model(model),
      odeSolver(odeSolver),
      horizon(horizon),
      mpcStepsize(mpcStepsize),
      optimizerTol(optimizerTol),
      controlDim(model->getControlDimension()),
      stateDim(model->getStateDimension()),
      horizonControlDim(horizon * controlDim),
      maxSteps(maxSteps),
      optimizerHu(optimizerHu),
      _trackStateOverTime(model->getTrackStateOverTime()),
      computeNumericalGradient(computeGradientNumerically),
      compareGradients(compareGradients),
      useLinesearch(useLinesearch),
      lastComponentDifference(lastComponent) {
  controlLbArray = allocateArray<double>(controlDim);
  controlUbArray = allocateArray<double>(controlDim);
  model->getControlBounds(controlLbArray.data(), controlUbArray.data());
  // Rounding up makes room for a shorter last step: a sampling interval of 0.1 with a solver step
  // of 0.03 gives 3.33, hence 4 steps. This has to precede init, which sizes fineTrajectory with
  // the result.
  if (odeSolver != nullptr) {
    stepsPerSample = static_cast<int>(std::ceil(mpcStepsize / odeSolver->getDt()));
  }
  init();
}

// Sizes every work array once, so that the gradient and line search methods can use them without
// allocating. The 64-bit factors keep the row products from overflowing int. fineTrajectory needs
// one row for the initial state and stepsPerSample rows per interval: 4 steps and a horizon of 10
// give 41 rows.
void Optimizer::init() {
  const long long n = stateDim;
  const long long rows = static_cast<long long>(horizon) + 1;
  xWork = allocateArray<double>(n);
  x0 = allocateArray<double>(n);
  stateTrajectory = allocateArray<double>(rows * n);
  fineTrajectory =
      allocateArray<double>((static_cast<long long>(stepsPerSample) * horizon + 1) * n);
  adjointTrajectory = allocateArray<double>(rows * n);

  gradNum = allocateArray<double>(compareGradients ? horizonControlDim : 0);
  fdStates = allocateArray<double>(2 * n);
  fdStageCosts = allocateArray<double>(horizon);
  adjointSource = allocateArray<double>(n);
  savedStateTrajectory = allocateArray<double>(rows * n);
  savedAdjointTrajectory = allocateArray<double>(rows * n);
  trialU = allocateArray<double>(horizonControlDim);
  trialGradient = allocateArray<double>(horizonControlDim);
  stepDifference = allocateArray<double>(horizonControlDim);
  trialState = allocateArray<double>(n);

  // The header is written here once; writeGradientComparison later appends its rows below it.
  if (compareGradients) {
    OutputFile file(compareGradientsFileName);
    file.stream() << "#Time \t i \t j \t gradAdj[i,j] \t\t gradNum[i,j]" << std::endl;
  }
}

// ---------------------------------------------------------------------------
// Gradient evaluation

void Optimizer::solveState(double* x, double t0, const double* u) {
  std::copy(x, x + stateDim, stateTrajectory.begin());
  std::copy(x, x + stateDim, fineTrajectory.begin());
  double t = t0;
  for (int i = 0; i < horizon; ++i) {
    // Interval i writes its fine states from row i * stepsPerSample + 1 on, behind the row where
    // the previous interval ended. With 4 steps, interval 2 starts writing at row 9, and row 8 is
    // its initial state.
    odeSolver->calc(
        t, mpcStepsize, x, u + i * controlDim,
        fineTrajectory.data() + (static_cast<long long>(i) * stepsPerSample + 1) * stateDim);
    std::copy(x, x + stateDim, stateTrajectory.begin() + (i + 1) * stateDim);
    t = t + mpcStepsize;
  }
}

// Without tracking, the horizon cost holds the state cost at every sampling
// instant t0 + i Ts, i = 1 .. N, not only at the end. The derivative of the
// cost at an inner instant enters the adjoint as a jump there: once the
// interval ending at t0 + i Ts has been integrated backward, p receives
// adjointRhs(t0 + i Ts, x(t0 + i Ts)) before the next interval starts.
void Optimizer::addInnerAdjointSource(int i, double t0, double* p) {
  // Reads row i of stateTrajectory, which must still belong to the controls of the running adjoint
  // solve.
  model->adjointRhs(t0 + i * mpcStepsize, stateTrajectory.data() + i * stateDim,
                    adjointSource.data());
  for (int k = 0; k < stateDim; ++k) {
    p[k] = p[k] + adjointSource[k];
  }
}

// The adjoint at the end of the horizon: zero when the state cost is tracked
// along the horizon (it is then a source term), the derivative of the state
// cost at the final state otherwise. Also stored as the last row of
// adjointTrajectory. Returns the end time N Ts + t0.
double Optimizer::terminalAdjoint(double* p, double t0) {
  const double tEnd = static_cast<double>(horizon) * mpcStepsize + t0;
  double* adjointEnd = adjointTrajectory.data() + horizon * stateDim;
  if (_trackStateOverTime) {
    std::fill(p, p + stateDim, 0.0);
    std::fill(adjointEnd, adjointEnd + stateDim, 0.0);
  } else {
    model->adjointRhs(tEnd, stateTrajectory.data() + horizon * stateDim, p);
    std::copy(p, p + stateDim, adjointEnd);
  }
  return tEnd;
}

// Each interval is entered with t at its end and p as the adjoint there; the solver moves p to the
// interval's start and writes the interval's part of grad. The incoming content of p is ignored,
// since terminalAdjoint overwrites it.
void Optimizer::solveAdjointAndCalcGradient(double* p, double t0, const double* u, double* grad) {
  double t = terminalAdjoint(p, t0);
  for (int i = horizon - 1; i >= 0; --i) {
    // With tracking, the interval's rows begin at its initial state; without it, they begin one
    // row later. For 4 steps and i = 2 that is row 8 or row 9.
    const long long firstRow =
        static_cast<long long>(i) * stepsPerSample + (_trackStateOverTime ? 0 : 1);
    odeSolver->calcAdjointAndGradient(t, mpcStepsize, p, u + i * controlDim,
                                      fineTrajectory.data() + firstRow * stateDim,
                                      grad + i * controlDim);
    // At this point p stands at t0 + i Ts, so the jump belongs to that instant and must be added
    // before the row is stored and the next interval starts. The final instant was already covered
    // by terminalAdjoint, and the initial one carries no cost.
    if (!_trackStateOverTime && i > 0) {
      addInnerAdjointSource(i, t0, p);
    }
    std::copy(p, p + stateDim, adjointTrajectory.begin() + i * stateDim);
    t = t - mpcStepsize;
  }
}

// The same backward sweep without a gradient. The solver gets the fine states when the state cost
// is tracked and a null pointer otherwise.
void Optimizer::solveAdjoint(double* p, double t0, const double* u) {
  double t = terminalAdjoint(p, t0);
  for (int i = horizon - 1; i >= 0; --i) {
    const double* q = _trackStateOverTime ? fineTrajectory.data() + static_cast<long long>(i) *
                                                                        stepsPerSample * stateDim
                                          : nullptr;
    odeSolver->calcAdjoint(t, mpcStepsize, p, u + i * controlDim, q);
    if (!_trackStateOverTime && i > 0) {
      addInnerAdjointSource(i, t0, p);
    }
    std::copy(p, p + stateDim, adjointTrajectory.begin() + i * stateDim);
    t = t - mpcStepsize;
  }
}

// With numerical gradients no adjoint is solved and adjointTrajectory keeps its old content. Both
// ways leave the states of u in stateTrajectory, which borziLinesearch relies on when it sums the
// trial's cost right afterwards.
void Optimizer::computeGradient(double t0, const double* x0, double* u, double* grad) {
  if (computeNumericalGradient) {
    computeGradientNumerically(t0, x0, u, grad);
    return;
  }
  std::copy(x0, x0 + stateDim, xWork.begin());
  solveState(xWork.data(), t0, u);
  // xWork can be reused for the adjoint because the final state is read from stateTrajectory, not
  // from this buffer.
  solveAdjointAndCalcGradient(xWork.data(), t0, u, grad);
  if (compareGradients) {
    computeGradientNumerically(t0, x0, u, gradNum.data());
    writeGradientComparison(t0, grad, gradNum.data());
  }
}

void Optimizer::writeGradientComparison(double t0, const double* grad, const double* gradNum) {
  OutputFile file(compareGradientsFileName, OutputFile::Mode::Append);
  std::ostream& os = file.stream();
  for (int i = 0; i < horizon; ++i) {
    for (int j = 0; j < controlDim; ++j) {
      const int e = i * controlDim + j;
      os << t0 << "\t" << i << "\t" << j << "\t" << grad[e] << "\t\t" << gradNum[e] << std::endl;
    }
  }
}

// One-sided differences, one control entry at a time. Entries of u are shifted in place and
// shifted back, so u must be writable and must not be read elsewhere meanwhile. The divisor
// optimizerHu must not be zero.
void Optimizer::computeGradientNumerically(double t0, const double* x0, double* u, double* grad) {
  // The two halves of fdStates hold the state at the start of an interval and the state being
  // integrated.
  double* first = fdStates.data();
  double* second = fdStates.data() + stateDim;
  const double h = optimizerHu;

  std::copy(x0, x0 + stateDim, second);
  solveState(second, t0, u);

  double J = 0.0;
  for (int i = 0; i < horizon; ++i) {
    fdStageCosts[i] = model->stageCosts(i * mpcStepsize + t0, mpcStepsize,
                                        stateTrajectory.data() + i * stateDim, u + i * controlDim);
    J = fdStageCosts[i] + J;
  }

  for (int j = 0; j < horizon; ++j) {
    for (int k = 0; k < controlDim; ++k) {
      const int e = j * controlDim + k;
      const bool forward =
          k == controlDim - 1 && lastComponentDifference == LastComponentDifference::Forward;
      // A change in interval j cannot affect earlier states, so the integration restarts from the
      // stored row j instead of from x0.
      std::copy(stateTrajectory.begin() + j * stateDim,
                stateTrajectory.begin() + (j + 1) * stateDim, second);
      if (forward) {
        u[e] = u[e] + h;
      } else {
        u[e] = u[e] - h;
      }
      // grad[e] is built up as J(u) minus the cost of the shifted controls. Stages before j keep
      // their stored costs: for a horizon of 3 and j = 2 it becomes J - c0 - c1 minus the newly
      // computed cost of stage 2.
      grad[e] = J;
      for (int l = 0; l < j; ++l) {
        grad[e] = grad[e] - fdStageCosts[l];
      }
      double t = j * mpcStepsize + t0;
      for (int l = j; l < horizon; ++l) {
        // The solver advances second in place, while the stage cost needs the state at the
        // interval's start, hence the copy.
        std::copy(second, second + stateDim, first);
        // Passing no output array leaves fineTrajectory and stateTrajectory at the unshifted
        // controls, from which the next entry restarts.
        odeSolver->calc(t, mpcStepsize, second, u + l * controlDim, nullptr);
        grad[e] = grad[e] - model->stageCosts(t, mpcStepsize, first, u + l * controlDim);
        t = t + mpcStepsize;
      }
      // The difference is unshifted minus shifted cost, so the forward case needs the negative
      // divisor: J = 5 and 5.2 after adding h = 0.1 give -0.2 / -0.1 = 2.
      if (forward) {
        grad[e] = grad[e] / -h;
        u[e] = u[e] - h;
      } else {
        grad[e] = grad[e] / h;
        u[e] = u[e] + h;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Line searches

// Sum of the stage costs of the current control sequence u along a stored
// StateTrajectory, in interval order from 0.
double Optimizer::referenceCost(double t0, const double* trajectory) const {
  double J = 0.0;
  for (int i = 0; i < horizon; ++i) {
    J = J + model->stageCosts(t0 + i * mpcStepsize, mpcStepsize, trajectory + i * stateDim,
                              u + i * controlDim);
  }
  return J;
}

// Sum of the stage costs of the trial control v along stateTrajectory.
double Optimizer::trialCost(double t0, const double* v) const {
  double J = 0.0;
  for (int i = 0; i < horizon; ++i) {
    J = J + model->stageCosts(t0 + i * mpcStepsize, mpcStepsize,
                              stateTrajectory.data() + i * stateDim, v + i * controlDim);
  }
  return J;
}

// trialU = sigma d + u, projected onto the bounds when the rules say so.
void Optimizer::trialControl(const LinesearchRules& rules, double sigma, const double* d) {
  double* v = trialU.data();
  if (rules.project) {
    for (int i = 0; i < horizon; ++i) {
      for (int j = 0; j < controlDim; ++j) {
        const int e = i * controlDim + j;
        v[e] = project(sigma * d[e] + u[e], j);
      }
    }
  } else {
    for (int e = 0; e < horizonControlDim; ++e) {
      v[e] = sigma * d[e] + u[e];
    }
  }
}

// Shrinking step; a trial passes when the decrease of the cost exceeds
// (0.1 / sigma) times the squared length of the step actually taken. Returns
// the shrink factor times the last step tried.
double Optimizer::armijoLinesearch(const LinesearchRules& rules, double t0, const double* x0,
                                   const double* d, const double*, double step0) {
  double sigma;
  // The proposed step is limited to at most 1 and, with a lower limit, to at least armijoMinStep:
  // for a minimum of 0.01, a proposal of 0.5 is kept, 3 becomes 1 and 0.001 becomes 0.01.
  if (rules.armijoHasLowerLimit) {
    if (rules.armijoMinStep < step0 && step0 < 1.0) {
      sigma = step0;
    } else if (step0 >= 1.0) {
      sigma = 1.0;
    } else {
      sigma = rules.armijoMinStep;
    }
  } else {
    sigma = step0 < 1.0 ? step0 : 1.0;
  }
  std::cout << "stepsize = " << sigma << std::endl;

  // Trials overwrite stateTrajectory, so it is saved for the current iterate. fineTrajectory is
  // not saved and afterwards belongs to the last trial; an adjoint solve for the iterate needs a
  // new solveState first.
  std::copy(stateTrajectory.begin(), stateTrajectory.end(), savedStateTrajectory.begin());
  const double J0 = referenceCost(t0, savedStateTrajectory.data());
  const double* v = trialU.data();
  for (int trials = 0;;) {
    trialControl(rules, sigma, d);
    std::copy(x0, x0 + stateDim, xWork.begin());
    solveState(xWork.data(), t0, v);
    const double J = trialCost(t0, v);
    for (int e = 0; e < horizonControlDim; ++e) {
      stepDifference[e] = u[e] - v[e];
    }
    sigma = rules.armijoShrink * sigma;
    ++trials;
    // The limit is tested before the decrease, so the last permitted trial ends the search
    // whatever its cost.
    if (trials == rules.armijoMaxTrials) {
      break;
    }
    const double stepLength = model->normU(stepDifference.data(), horizon, mpcStepsize);
    if (J - J0 <= -(rules.armijoDecrease / sigma) * (stepLength * stepLength)) {
      break;
    }
  }
  std::copy(savedStateTrajectory.begin(), savedStateTrajectory.end(), stateTrajectory.begin());
  return sigma;
}

// Shrinking step with a sufficient-decrease and a curvature test; every trial
// is a full gradient evaluation. Returns the shrink factor times the last
// step tried.
double Optimizer::borziLinesearch(const LinesearchRules& rules, double t0, const double* x0,
                                  const double* d, const double* g, double) {
  double sigma = rules.borziInitialStep;
  std::copy(stateTrajectory.begin(), stateTrajectory.end(), savedStateTrajectory.begin());
  // Trials here can solve the adjoint as well, so both trajectories are saved and put back.
  std::copy(adjointTrajectory.begin(), adjointTrajectory.end(), savedAdjointTrajectory.begin());
  const double J0 = referenceCost(t0, savedStateTrajectory.data());
  const double gamma0 = model->dotProductU(g, d, horizon, mpcStepsize);
  double* v = trialU.data();
  for (int trials = 0;;) {
    trialControl(rules, sigma, d);
    computeGradient(t0, x0, v, trialGradient.data());
    const double J = trialCost(t0, v);
    const double gammaV = model->dotProductU(trialGradient.data(), d, horizon, mpcStepsize);
    sigma = rules.borziShrink * sigma;
    ++trials;
    if (trials == rules.borziMaxTrials) {
      break;
    }
    // For a descent direction gamma0 is negative, and the second test asks that the slope has
    // flattened: with gamma0 = -2 and borziCurvature = 0.9, gammaV must exceed -1.8.
    if (J <= J0 + rules.borziDecrease * sigma * gamma0 && gammaV > rules.borziCurvature * gamma0) {
      break;
    }
  }
  std::copy(savedStateTrajectory.begin(), savedStateTrajectory.end(), stateTrajectory.begin());
  std::copy(savedAdjointTrajectory.begin(), savedAdjointTrajectory.end(),
            adjointTrajectory.begin());
  return sigma;
}

// Keeps the largest accepted step c and tries c + delta with a shrinking
// increment delta until delta <= tau c, the step becomes negligible against
// u, or the trial limit is reached.
double Optimizer::borziPaperLinesearch(const LinesearchRules& rules, double t0, const double* x0,
                                       const double* d, const double* g, double step0) {
  double sigma = rules.paperInitialStep;
  if (rules.paperUsesStep0) {
    sigma = step0 < 1.0 ? step0 : 1.0;
  }
  double delta = sigma;
  double c = 0.0;
  std::copy(stateTrajectory.begin(), stateTrajectory.end(), savedStateTrajectory.begin());
  const double J0 = referenceCost(t0, savedStateTrajectory.data());
  const double gamma0 = model->dotProductU(g, d, horizon, mpcStepsize);
  const double* v = trialU.data();
  int trials = 0;
  // While no step has been accepted c is 0, and the loop goes on as long as delta is positive.
  // With rho = 0.5 and a start at 1, a rejection leads to 0.5; if that is accepted, c = 0.5 and
  // the next trial is 0.5 + 0.25 = 0.75; if this one fails, 0.625 follows.
  while (delta > rules.paperTau * c) {
    // A step that changes u by no more than a thousandth of its norm is not worth another solve.
    // This also ends the search for a zero direction, where both the step and its effect vanish.
    if (sigma * model->normU(d, horizon, mpcStepsize) <=
        0.001 * model->normU(u, horizon, mpcStepsize)) {
      break;
    }
    if (trials == rules.paperMaxTrials) {
      break;
    }
    trialControl(rules, sigma, d);
    std::copy(x0, x0 + stateDim, trialState.begin());
    solveState(trialState.data(), t0, v);
    const double J = trialCost(t0, v);
    ++trials;
    if (J <= J0 + rules.paperKappa * sigma * gamma0) {
      c = sigma;
    }
    delta = rules.paperRho * delta;
    sigma = c + delta;
  }
  std::copy(savedStateTrajectory.begin(), savedStateTrajectory.end(), stateTrajectory.begin());
  if (rules.paperReportTrialLimit && trials == rules.paperMaxTrials) {
    std::cout << "Needed linesearch steps: " << rules.paperMaxTrials << std::endl;
  }
  return sigma;
}

// ---------------------------------------------------------------------------
// Results of a horizon problem

void Optimizer::deliverResults(double* x, const double* u, double* stateCostsOut,
                               double* controlCostsOut, double t0, int nImpl, int costIndex,
                               double* adjointOut, double* desiredOut) {
  const double Ts = mpcStepsize;
  for (int j = 0; j < nImpl; ++j) {
    // costIndex shifts the costs within the output arrays, while the trajectories and u are read
    // from the start of the horizon.
    stateCostsOut[costIndex + j] = model->stateCosts(static_cast<double>(j) * Ts + t0, Ts,
                                                     stateTrajectory.data() + j * stateDim);
    controlCostsOut[costIndex + j] = model->controlCosts(u + j * controlDim);
  }
  // The new x is the state after the last implemented interval, the adjoint the one at that
  // interval's start: nImpl = 1 takes state row 1 and adjoint row 0. With nImpl = 0 both outputs
  // stay unchanged.
  if (nImpl >= 1) {
    std::copy(stateTrajectory.begin() + nImpl * stateDim,
              stateTrajectory.begin() + (nImpl + 1) * stateDim, x);
    std::copy(adjointTrajectory.begin() + (nImpl - 1) * stateDim,
              adjointTrajectory.begin() + nImpl * stateDim, adjointOut);
  }
  for (int j = 0; j < nImpl; ++j) {
    // Targets are taken at the interval ends, so row 0 belongs to t0 + Ts, the instant of the
    // state returned for nImpl = 1.
    model->targetFct(static_cast<double>(j + 1) * Ts + t0, desiredOut + j * stateDim);
  }
}
