/*
 * Backtracks along d, testing each trial's cost and its slope along d against the slope at the
 * start. The step is shrunk before the tests, so they and the result use the reduced value.
 */
#include "optim/borzilinesearch.h"

#include "common/allocation.h"
#include "optim/controlspace.h"

BorziLineSearch::BorziLineSearch(const Rule& rule, const ControlSpace& space)
    : rule(rule),
      space(space),
      trial(allocateArray<double>(space.size())),
      trialGradient(allocateArray<double>(space.size())) {}

LineSearchResult BorziLineSearch::search(const LineSearchTrials& trials, const double* u,
                                         const double* d, const double* g, double J0,
                                         double /*step0*/) {
  double sigma = rule.initialStep;
  const double gamma0 = space.dot(g, d);
  LineSearchResult result;
  for (;;) {
    space.trialPoint(rule.projected, sigma, d, u, trial.data());
    const double J = trials.costAndGradient(trial.data(), trialGradient.data());
    const double gammaV = space.dot(trialGradient.data(), d);
    sigma = rule.shrink * sigma;
    ++result.trials;
    if (result.trials == rule.maxTrials) {
      break;
    }
    // For gamma0 = -2, decrease 0.1, curvature 0.4 and a step reduced to 0.08, this needs J <= J0
    // - 0.016 and gammaV > -0.8.
    if (J <= J0 + rule.decrease * sigma * gamma0 && gammaV > rule.curvature * gamma0) {
      break;
    }
  }
  result.step = sigma;
  return result;
}
