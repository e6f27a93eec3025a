#include "optim/horizonproblem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

#include "common/allocation.h"
#include "common/outputfile.h"
#include "model/model.h"
#include "ode/odesolver.h"

HorizonProblem::HorizonProblem(Model& model, OdeSolver& odeSolver, const Settings& settings)
    : model(&model),
      odeSolver(&odeSolver),
      controls(model, settings.horizon, settings.mpcStepsize),
      horizon(settings.horizon),
      mpcStepsize(settings.mpcStepsize),
      controlDim(model.getControlDimension()),
      stateDim(model.getStateDimension()),
      stepsPerSample(static_cast<int>(std::ceil(settings.mpcStepsize / odeSolver.getDt()))),
      optimizerHu(settings.optimizerHu),
      computeGradientNumerically(settings.computeGradientNumerically),
      compareGradients(settings.compareGradients),
      exactGradient(settings.exactGradient),
      trackStateOverTime(model.getTrackStateOverTime()),
      chargeStart(model.stageCostAtStart()) {
  const long long n = stateDim;
  const long long rows = static_cast<long long>(horizon) + 1;
  x0 = allocateArray<double>(n);
  xWork = allocateArray<double>(n);
  stateTrajectory = allocateArray<double>(rows * n);
  adjointTrajectory = allocateArray<double>(rows * n);
  fineTrajectory =
      allocateArray<double>((static_cast<long long>(stepsPerSample) * horizon + 1) * n);
  absorbedMasses = allocateArray<double>(horizon);
  savedAbsorbedMasses = allocateArray<double>(horizon);
  gradNum = allocateArray<double>(compareGradients ? size() : 0);
  statePair = allocateArray<double>(2 * n);
  fdStageCosts = allocateArray<double>(horizon);
  innerSource = allocateArray<double>(n);
  savedStateTrajectory = allocateArray<double>(rows * n);
  savedAdjointTrajectory = allocateArray<double>(rows * n);
  lastControl = allocateArray<double>(size());
  lastGradient = allocateArray<double>(size());
  if (exactGradient) {
    controlDerivative = allocateArray<double>(controlDim);
    derivativeWeights = allocateArray<double>(size());
    controls.derivativeWeights(derivativeWeights);
  }
  comparisonFile = settings.comparisonFile;
}

void HorizonProblem::start(double t0, const double* x0) {
  if (compareGradients && !comparisonStarted) {
    OutputFile file(comparisonFile);
    file.stream() << "#Time \t i \t j \t gradAdj[i,j] \t\t gradNum[i,j]" << std::endl;
    file.close();
    comparisonStarted = true;
  }
  const bool sameStart = std::memcmp(&t0, &this->t0, sizeof t0) == 0 &&
                         std::memcmp(x0, this->x0.data(), sizeof(double) * stateDim) == 0;
  if (!sameStart) {
    lastGradientValid = false;
  }
  this->t0 = t0;
  std::copy(x0, x0 + stateDim, this->x0.begin());
}

// ---------------------------------------------------------------------------
// Cost

double HorizonProblem::cost(const double* u) const {
  double J = 0.0;
  for (int i = 0; i < horizon; ++i) {
    J = J + model->stageCosts(t0 + i * mpcStepsize, mpcStepsize,
                              stateTrajectory.data() + i * stateDim, u + i * controlDim);
  }
  return J;
}

// Integrates interval by interval in statePair (the state at the start of
// the interval in the first half, at its end in the second), the shape that
// stageCosts reads.
double HorizonProblem::trialCost(const double* v) {
  ++costCount;
  double* first = statePair.data();
  double* second = statePair.data() + stateDim;
  std::copy(x0.begin(), x0.end(), second);
  double J = 0.0;
  double t = t0;
  for (int i = 0; i < horizon; ++i) {
    std::copy(second, second + stateDim, first);
    odeSolver->calc(t, mpcStepsize, second, v + i * controlDim, nullptr);
    J = J + model->stageCosts(t0 + i * mpcStepsize, mpcStepsize, first, v + i * controlDim);
    t = t + mpcStepsize;
  }
  return J;
}

// ---------------------------------------------------------------------------
// Gradient

void HorizonProblem::solveState(double* x, const double* u) {
  lastGradientValid = false;
  std::copy(x, x + stateDim, stateTrajectory.begin());
  std::copy(x, x + stateDim, fineTrajectory.begin());
  double t = t0;
  for (int i = 0; i < horizon; ++i) {
    odeSolver->calc(
        t, mpcStepsize, x, u + i * controlDim,
        fineTrajectory.data() + (static_cast<long long>(i) * stepsPerSample + 1) * stateDim);
    std::copy(x, x + stateDim, stateTrajectory.begin() + (i + 1) * stateDim);
    absorbedMasses[i] = odeSolver->absorbedMass();
    t = t + mpcStepsize;
  }
}

// Without tracking, the horizon cost holds the state cost at every sampling
// instant t0 + i Ts, i = 1 .. N, not only at the end. The derivative of the
// cost at an inner instant enters the adjoint as a jump there: once the
// interval ending at t0 + i Ts has been integrated backward, p receives
// adjointSource(t0 + i Ts, x(t0 + i Ts)) before the next interval starts.
void HorizonProblem::addInnerAdjointSource(int i, double* p) {
  model->adjointSource(t0 + i * mpcStepsize, stateTrajectory.data() + i * stateDim,
                       innerSource.data());
  for (int k = 0; k < stateDim; ++k) {
    p[k] = p[k] + innerSource[k];
  }
}

// The adjoint at the end of the horizon: zero when the state cost is tracked
// along the horizon (it is then a source term) or the stage costs charge the
// states at the start of their intervals (the final state is not charged),
// the derivative of the state cost at the final state otherwise. Also stored
// as the last row of adjointTrajectory. Returns the end time N Ts + t0.
double HorizonProblem::terminalAdjoint(double* p) {
  const double tEnd = static_cast<double>(horizon) * mpcStepsize + t0;
  double* adjointEnd = adjointTrajectory.data() + horizon * stateDim;
  if (trackStateOverTime || chargeStart) {
    std::fill(p, p + stateDim, 0.0);
    std::fill(adjointEnd, adjointEnd + stateDim, 0.0);
  } else {
    model->adjointSource(tEnd, stateTrajectory.data() + horizon * stateDim, p);
    std::copy(p, p + stateDim, adjointEnd);
  }
  return tEnd;
}

// The integrator's backward step that starts at time t reads the state at t
// (fine row i S + S - k for step k of interval i) without tracking, and the
// state one step earlier with tracking.
void HorizonProblem::solveAdjointAndCalcGradient(double* p, const double* u, double* grad) {
  double t = terminalAdjoint(p);
  for (int i = horizon - 1; i >= 0; --i) {
    const long long firstRow =
        static_cast<long long>(i) * stepsPerSample + (trackStateOverTime ? 0 : 1);
    odeSolver->calcAdjointAndGradient(t, mpcStepsize, p, u + i * controlDim,
                                      fineTrajectory.data() + firstRow * stateDim,
                                      grad + i * controlDim);
    if (!trackStateOverTime && i > 0) {
      addInnerAdjointSource(i, p);
    }
    std::copy(p, p + stateDim, adjointTrajectory.begin() + i * stateDim);
    t = t - mpcStepsize;
  }
}

void HorizonProblem::gradient(double* u, double* grad, LastComponentDifference last) {
  if (computeGradientNumerically) {
    numericalGradient(u, grad, last);
    return;
  }
  if (lastGradientValid &&
      std::memcmp(u, lastControl.data(), sizeof(double) * lastControl.size()) == 0) {
    std::copy(lastGradient.begin(), lastGradient.end(), grad);
    return;
  }
  ++gradientCount;
  std::copy(x0.begin(), x0.end(), xWork.begin());
  solveState(xWork.data(), u);
  if (exactGradient) {
    exactAdjointAndGradient(xWork.data(), u, grad);
  } else {
    solveAdjointAndCalcGradient(xWork.data(), u, grad);
  }
  if (compareGradients) {
    finiteDifferences(u, gradNum.data(), last);
    writeGradientComparison(grad, gradNum.data());
  } else {
    std::copy(u, u + size(), lastControl.begin());
    std::copy(grad, grad + size(), lastGradient.begin());
    lastGradientValid = true;
  }
}

// Interval i of the fine trajectory, rows i S .. (i + 1) S, holds the states
// of its forward sweep from its start; the stage cost of interval i - 1,
// stateCosts(t0 + (i - 1) Ts, Ts, .), charges X_i. Charged at the starts of
// the intervals, X_i (i >= 1) is interval i's, the same cost of the same
// state, and X_N is not charged.
void HorizonProblem::exactAdjointAndGradient(double* lambda, const double* u, double* grad) {
  const double tEnd = static_cast<double>(horizon) * mpcStepsize + t0;
  if (chargeStart) {
    std::fill(lambda, lambda + stateDim, 0.0);
  } else {
    model->stateCostsDerivative(t0 + (horizon - 1) * mpcStepsize, mpcStepsize,
                                stateTrajectory.data() + (horizon - 1) * stateDim, lambda);
  }
  std::copy(lambda, lambda + stateDim, adjointTrajectory.begin() + horizon * stateDim);
  double t = tEnd;
  for (int i = horizon - 1; i >= 0; --i) {
    const int first = i * controlDim;
    odeSolver->calcExactAdjointAndGradient(
        t, mpcStepsize, lambda, u + first,
        fineTrajectory.data() + static_cast<long long>(i) * stepsPerSample * stateDim,
        controlDerivative.data());
    model->controlCostGradient(t - mpcStepsize, u + first, grad + first);
    for (int j = 0; j < controlDim; ++j) {
      grad[first + j] += controlDerivative[j] / derivativeWeights[first + j];
    }
    if (i > 0) {
      model->stateCostsDerivative(t0 + (i - 1) * mpcStepsize, mpcStepsize,
                                  stateTrajectory.data() + (i - 1) * stateDim, innerSource.data());
      for (int k = 0; k < stateDim; ++k) {
        lambda[k] = lambda[k] + innerSource[k];
      }
    }
    std::copy(lambda, lambda + stateDim, adjointTrajectory.begin() + i * stateDim);
    t = t - mpcStepsize;
  }
}

double HorizonProblem::trialGradient(double* v, double* grad, LastComponentDifference last) {
  std::copy(stateTrajectory.begin(), stateTrajectory.end(), savedStateTrajectory.begin());
  std::copy(adjointTrajectory.begin(), adjointTrajectory.end(), savedAdjointTrajectory.begin());
  std::copy(absorbedMasses.begin(), absorbedMasses.end(), savedAbsorbedMasses.begin());
  gradient(v, grad, last);
  const double J = cost(v);
  std::copy(savedStateTrajectory.begin(), savedStateTrajectory.end(), stateTrajectory.begin());
  std::copy(savedAdjointTrajectory.begin(), savedAdjointTrajectory.end(),
            adjointTrajectory.begin());
  std::copy(savedAbsorbedMasses.begin(), savedAbsorbedMasses.end(), absorbedMasses.begin());
  // The trajectories are the current point's again, the fine one still v's.
  lastGradientValid = false;
  return J;
}

void HorizonProblem::writeGradientComparison(const double* grad, const double* gradNum) {
  OutputFile file(comparisonFile, OutputFile::Mode::Append);
  std::ostream& os = file.stream();
  for (int i = 0; i < horizon; ++i) {
    for (int j = 0; j < controlDim; ++j) {
      const int e = i * controlDim + j;
      os << t0 << "\t" << i << "\t" << j << "\t" << grad[e] << "\t\t" << gradNum[e] << std::endl;
    }
  }
  file.close();
}

void HorizonProblem::numericalGradient(double* u, double* grad, LastComponentDifference last) {
  ++gradientCount;
  finiteDifferences(u, grad, last);
}

void HorizonProblem::finiteDifferences(double* u, double* grad, LastComponentDifference last) {
  double* first = statePair.data();
  double* second = statePair.data() + stateDim;
  const double h = optimizerHu;

  std::copy(x0.begin(), x0.end(), second);
  solveState(second, u);

  double J = 0.0;
  for (int i = 0; i < horizon; ++i) {
    fdStageCosts[i] = model->stageCosts(i * mpcStepsize + t0, mpcStepsize,
                                        stateTrajectory.data() + i * stateDim, u + i * controlDim);
    J = fdStageCosts[i] + J;
  }

  for (int j = 0; j < horizon; ++j) {
    for (int k = 0; k < controlDim; ++k) {
      const int e = j * controlDim + k;
      const bool forward = k == controlDim - 1 && last == LastComponentDifference::Forward;
      std::copy(stateTrajectory.begin() + j * stateDim,
                stateTrajectory.begin() + (j + 1) * stateDim, second);
      if (forward) {
        u[e] = u[e] + h;
      } else {
        u[e] = u[e] - h;
      }
      grad[e] = J;
      for (int l = 0; l < j; ++l) {
        grad[e] = grad[e] - fdStageCosts[l];
      }
      double t = j * mpcStepsize + t0;
      for (int l = j; l < horizon; ++l) {
        std::copy(second, second + stateDim, first);
        odeSolver->calc(t, mpcStepsize, second, u + l * controlDim, nullptr);
        grad[e] = grad[e] - model->stageCosts(t, mpcStepsize, first, u + l * controlDim);
        t = t + mpcStepsize;
      }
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
// Results

double HorizonProblem::absorbedMass(int intervals) const {
  double sum = 0.0;
  for (int i = 0; i < intervals; ++i) {
    sum += absorbedMasses[i];
  }
  return sum;
}

void HorizonProblem::deliverResults(double* x, const double* u, double* stateCostsOut,
                                    double* controlCostsOut, int nImpl, int costIndex,
                                    double* adjointOut, double* desiredOut) {
  const double Ts = mpcStepsize;
  for (int j = 0; j < nImpl; ++j) {
    stateCostsOut[costIndex + j] = model->stateCosts(static_cast<double>(j) * Ts + t0, Ts,
                                                     stateTrajectory.data() + j * stateDim);
    controlCostsOut[costIndex + j] =
        model->controlCosts(static_cast<double>(j) * Ts + t0, u + j * controlDim);
  }
  if (nImpl >= 1) {
    std::copy(stateTrajectory.begin() + nImpl * stateDim,
              stateTrajectory.begin() + (nImpl + 1) * stateDim, x);
    std::copy(adjointTrajectory.begin() + (nImpl - 1) * stateDim,
              adjointTrajectory.begin() + nImpl * stateDim, adjointOut);
  }
  for (int j = 0; j < nImpl; ++j) {
    model->desiredState(static_cast<double>(j + 1) * Ts + t0, desiredOut + j * stateDim);
  }
}
