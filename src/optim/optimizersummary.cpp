/*
 * Folds the figures of one linear solve into the running totals of an optimizer call.
 */
#include "optim/optimizersummary.h"

void OptimizerSummary::addLinearSolve(const LinearSolveSummary& solve) {
  ++linearSolves;
  cgIterations += solve.iterations;
  cgMostIterations = solve.iterations > cgMostIterations ? solve.iterations : cgMostIterations;
  cgLimitHits += solve.limitReached ? 1 : 0;
}
