#pragma once

#include <string>

// How an optimizer call ended.
enum class OptimizerOutcome {
  // The method's convergence test passed (BFGS: the residual of the
  // optimality system below optimizerTol; projected gradient: the projected
  // step below its threshold; L-BFGS-B: the projected gradient or the
  // relative decrease below its tolerance).
  Converged,
  // The iteration limit was reached first (also a limit of 0).
  IterationLimit,
  // The line search found no acceptable step.
  LineSearchExhausted,
  // The gradient norm fell below optimizerTol (projected gradient).
  GradientZero,
  // The cost, the gradient or the residual stopped being finite; the call
  // ended at once.
  NonFinite,
};

// The name of an outcome in lower case with underscores ("converged",
// "iteration_limit", "line_search_exhausted", "gradient_zero",
// "non_finite"), fit for a column of a table.
const char* outcomeName(OptimizerOutcome outcome);
// The same name in words ("converged", "iteration limit", ...), for people.
std::string outcomeWords(OptimizerOutcome outcome);

// The optimizers of a horizon problem, as progress reports name them.
enum class OptimizerMethod { ProjectedGradient, Bfgs, Lbfgsb };
