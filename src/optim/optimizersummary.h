#pragma once

#include <limits>

#include "common/optimizeroutcome.h"
#include "les/linearsolvesummary.h"

// What one optimizer call did, filled by the optimizer for every call.
struct OptimizerSummary {
  OptimizerOutcome outcome = OptimizerOutcome::IterationLimit;
  // Iterations of the method (accepted steps).
  int iterations = 0;
  // Gradient evaluations by any route, line-search trials included (each a
  // forward and a backward sweep, or a finite-difference gradient).
  long gradientEvaluations = 0;
  // Cost-only evaluations of trial points (one forward sweep each).
  long costEvaluations = 0;
  // Linear solves of the method (BFGS: one per iteration), their conjugate
  // gradient iterations in all, the most in one solve, and the solves that
  // stopped at their iteration limit.
  int linearSolves = 0;
  long cgIterations = 0;
  int cgMostIterations = 0;
  int cgLimitHits = 0;
  // The last residual the method measured: projected gradient the gradient
  // norm at the final iterate; BFGS the residual of the optimality system
  // at the start of its last iteration (at the final iterate when it
  // converged); L-BFGS-B the norm of the projected gradient at the final
  // iterate. Norms are the model's normU.
  double finalResidual = 0.0;
  // The horizon cost J at the final iterate.
  double finalCost = 0.0;
  // Entries of the final control sequence at their lower and upper bounds
  // (within 1e-8 (1 + |bound|)).
  int atLowerBound = 0;
  int atUpperBound = 0;
  // The mass the delivered prediction lost at the model's boundary over the
  // implemented intervals (HorizonProblem::absorbedMass; NaN when the
  // integrator does not count it).
  double absorbedMass = std::numeric_limits<double>::quiet_NaN();
  // Wall-clock and processor time of the call, in seconds.
  double wallSeconds = 0.0;
  double processorSeconds = 0.0;

  // Counts one linear solve of the method.
  void addLinearSolve(const LinearSolveSummary& solve);
};
