/*
 * Turns a line search rule into a new search object owned by the caller, choosing between two sets
 * of constants by the optimizer method.
 */
#include "optim/linesearchfactory.h"

#include <stdexcept>

#include "optim/armijolinesearch.h"
#include "optim/borzilinesearch.h"
#include "optim/borzipaperlinesearch.h"

std::unique_ptr<LineSearch> makeLineSearch(LineSearchRule rule, OptimizerMethod method,
                                           const ControlSpace& space, ProgressSink& progress) {
  // Any method other than the projected gradient gets the BFGS constants.
  const bool pg = method == OptimizerMethod::ProjectedGradient;
  switch (rule) {
    case LineSearchRule::BorziPaper:
      return std::make_unique<BorziPaperLineSearch>(
          pg ? BorziPaperLineSearch::projectedGradientRule : BorziPaperLineSearch::bfgsRule, space,
          progress);
    case LineSearchRule::Armijo:
      return std::make_unique<ArmijoLineSearch>(
          pg ? ArmijoLineSearch::projectedGradientRule : ArmijoLineSearch::bfgsRule, space,
          progress);
    case LineSearchRule::Borzi:
      return std::make_unique<BorziLineSearch>(
          pg ? BorziLineSearch::projectedGradientRule : BorziLineSearch::bfgsRule, space);
  }
  // Reached when rule holds a value outside the enumerators, such as a 4 cast from an integer
  // parameter.
  throw std::invalid_argument("unknown line search rule");
}
