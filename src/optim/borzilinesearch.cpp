#include "optim/borzilinesearch.h"

#include "common/allocation.h"
#include "optim/controlspace.h"

BorziLinesearch::BorziLinesearch(const Rule& rule, const ControlSpace& space)
    : rule(rule),
      space(space),
      trial(allocateArray<double>(space.size())),
      trialGradient(allocateArray<double>(space.size())) {}

LinesearchResult BorziLinesearch::search(const TrialCostAndGradient& costAndGradient,
                                         const double* u, const double* d, const double* g,
                                         double J0) {
  double sigma = rule.initialStep;
  const double gamma0 = space.dot(g, d);
  LinesearchResult result;
  for (;;) {
    space.trialPoint(rule.projected, sigma, d, u, trial.data());
    const double J = costAndGradient(trial.data(), trialGradient.data());
    const double gammaV = space.dot(trialGradient.data(), d);
    sigma = rule.shrink * sigma;
    ++result.trials;
    if (result.trials == rule.maxTrials) {
      break;
    }
    if (J <= J0 + rule.decrease * sigma * gamma0 && gammaV > rule.curvature * gamma0) {
      break;
    }
  }
  result.step = sigma;
  return result;
}
