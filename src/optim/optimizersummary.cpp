#include "optim/optimizersummary.h"

const char* outcomeName(OptimizerOutcome outcome) {
  switch (outcome) {
    case OptimizerOutcome::Converged:
      return "converged";
    case OptimizerOutcome::IterationLimit:
      return "iteration_limit";
    case OptimizerOutcome::LineSearchExhausted:
      return "line_search_exhausted";
    case OptimizerOutcome::GradientZero:
      return "gradient_zero";
    case OptimizerOutcome::NonFinite:
      return "non_finite";
  }
  return "unknown";
}

void OptimizerSummary::addLinearSolve(const LinearSolveSummary& solve) {
  ++linearSolves;
  cgIterations += solve.iterations;
  cgMostIterations = solve.iterations > cgMostIterations ? solve.iterations : cgMostIterations;
  cgLimitHits += solve.limitReached ? 1 : 0;
}
