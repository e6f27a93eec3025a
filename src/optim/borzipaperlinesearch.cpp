/*
 * Searches for a long acceptable step by adding ever smaller increments to the largest step
 * accepted so far. Only costs are evaluated at the trials; the slope comes from g and d once,
 * before the loop.
 */
#include "optim/borzipaperlinesearch.h"

#include "common/allocation.h"
#include "common/progresssink.h"
#include "optim/controlspace.h"

BorziPaperLineSearch::BorziPaperLineSearch(const Rule& rule, const ControlSpace& space,
                                           ProgressSink& progress)
    : rule(rule), space(space), progress(progress), trial(allocateArray<double>(space.size())) {}

LineSearchResult BorziPaperLineSearch::search(const LineSearchTrials& trials, const double* u,
                                              const double* d, const double* g, double J0,
                                              double step0) {
  double sigma = rule.initialStep;
  if (rule.usesStep0) {
    sigma = step0 < 1.0 ? step0 : 1.0;
  }
  double delta = sigma;
  double c = 0.0;
  const double gamma0 = space.dot(g, d);
  LineSearchResult result;
  while (delta > rule.tau * c) {
    // Checked before any evaluation, so a zero direction ends the search with no trial and returns
    // the initial step.
    if (sigma * space.norm(d) <= 0.001 * space.norm(u)) {
      break;
    }
    if (result.trials == rule.maxTrials) {
      break;
    }
    space.trialPoint(rule.projected, sigma, d, u, trial.data());
    const double J = trials.cost(trial.data());
    ++result.trials;
    if (J <= J0 + rule.kappa * sigma * gamma0) {
      c = sigma;
    }
    delta = rule.rho * delta;
    // With rho 0.7 and a start at 1, a rejection gives 0.7; accepting that gives 0.7 + 0.49 =
    // 1.19.
    sigma = c + delta;
  }
  if (rule.reportTrialLimit && result.trials == rule.maxTrials) {
    progress.lineSearchTrialLimit(rule.maxTrials);
  }
  result.step = sigma;
  return result;
}
