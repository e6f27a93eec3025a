#pragma once

#include <span>

#include "common/optimizeroutcome.h"

// Where the numerical components report how a run goes: the optimizers'
// iterations and notices, the linear solvers' limits, the closed loop's
// steps and the particle ensemble's intervals and paths. Each event is a
// typed call; what reaches a terminal, and how it is worded, is the
// receiver's business.
// Every event does nothing here, so that a receiver overrides only those it
// shows; the components report to none() unless they are given a sink.
class ProgressSink {
 public:
  ProgressSink() = default;
  virtual ~ProgressSink() = default;

  ProgressSink(const ProgressSink&) = delete;
  ProgressSink& operator=(const ProgressSink&) = delete;

  // Iteration `iteration` (counted from 0) of an optimizer call is done; its
  // residual is the one the method tests (projected gradient: the gradient
  // norm after the step; BFGS: the residual of the optimality system before
  // it; L-BFGS-B: the projected gradient's norm at the new iterate).
  virtual void optimizerIteration(OptimizerMethod /*method*/, int /*iteration*/,
                                  double /*residual*/) {}
  // An optimizer's test ended the call after `steps` iterations: the
  // outcome is Converged or GradientZero.
  virtual void optimizerStopped(OptimizerMethod /*method*/, OptimizerOutcome /*outcome*/,
                                int /*steps*/) {}
  // An optimizer makes its last allowed iteration with this residual.
  virtual void optimizerMayNotConverge(OptimizerMethod /*method*/, double /*residual*/) {}
  // A line search starts from this step (the shrinking-step rule).
  virtual void lineSearchStarted(double /*step*/) {}
  // A line search used all of its trials.
  virtual void lineSearchTrialLimit(int /*trials*/) {}
  // An iterative linear solver stopped at its iteration limit; the squared
  // residual norm measured at the start of its last iteration.
  virtual void linearSolverLimit(double /*squaredResidual*/) {}
  // The control history that serves as the initial guess, as read.
  virtual void controlHistoryRead(std::span<const double> /*values*/) {}

  // Closed-loop step `step` (1 .. plannedSteps) starts.
  virtual void closedLoopStepStarted(int /*step*/, int /*plannedSteps*/) {}
  // It finished, in this much processor time, its main optimizer call having
  // ended with `outcome`.
  virtual void closedLoopStepFinished(int /*step*/, int /*plannedSteps*/,
                                      double /*processorSeconds*/, OptimizerOutcome /*outcome*/) {}
  // The particle ensemble has advanced `done` of `total` sampling intervals
  // (0 when its paths have started).
  virtual void ensembleAdvanced(int /*done*/, int /*total*/) {}
  // Within the interval the ensemble is advancing: `done` of its `total`
  // paths have reached the end (reported on the thread that called the
  // advance, as its own share of the paths goes).
  virtual void pathsAdvanced(long long /*done*/, long long /*total*/) {}

  // A sink that ignores every event.
  static ProgressSink& none();
};
