/*
 * Maps outcomes to fixed names and derives the wording for people from them, so the two forms
 * cannot drift apart.
 */
#include "common/optimizeroutcome.h"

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
  // Reached only by a value outside the enumerators listed above.
  return "unknown";
}

std::string outcomeWords(OptimizerOutcome outcome) {
  std::string words = outcomeName(outcome);
  for (char& c : words) {
    c = c == '_' ? ' ' : c;
  }
  return words;
}
