/*
 * Backtracks from a clamped initial step until the cost falls enough for the distance really
 * moved. Each pass builds a trial in a buffer owned by the object, evaluates its cost and shrinks
 * the step before testing, so test and result both use the reduced step.
 */
#include "optim/armijolinesearch.h"

#include "common/allocation.h"
#include "common/progresssink.h"
#include "optim/controlspace.h"

ArmijoLineSearch::ArmijoLineSearch(const Rule& rule, const ControlSpace& space,
                                   ProgressSink& progress)
    : rule(rule),
      space(space),
      progress(progress),
      trial(allocateArray<double>(space.size())),
      stepTaken(allocateArray<double>(space.size())) {}

LineSearchResult ArmijoLineSearch::search(const LineSearchTrials& trials, const double* u,
                                          const double* d, const double* /*g*/, double J0,
                                          double step0) {
  double sigma;
  if (rule.hasLowerLimit) {
    if (rule.minStep < step0 && step0 < 1.0) {
      sigma = step0;
    } else if (step0 >= 1.0) {
      sigma = 1.0;
    } else {
      sigma = rule.minStep;
    }
  } else {
    // A NaN or infinite step0 fails the comparison and starts at 1.
    sigma = step0 < 1.0 ? step0 : 1.0;
  }
  progress.lineSearchStarted(sigma);

  LineSearchResult result;
  const int n = space.size();
  for (;;) {
    space.trialPoint(rule.projected, sigma, d, u, trial.data());
    const double J = trials.cost(trial.data());
    for (int e = 0; e < n; ++e) {
      stepTaken[e] = u[e] - trial[e];
    }
    sigma = rule.shrink * sigma;
    ++result.trials;
    if (result.trials == rule.maxTrials) {
      break;
    }
    const double stepLength = space.norm(stepTaken.data());
    // With decrease 0.1 and a step reduced from 1 to 0.8, the cost must drop by 0.125 times the
    // squared distance. A NaN cost fails and shrinks further.
    if (J - J0 <= -(rule.decrease / sigma) * (stepLength * stepLength)) {
      break;
    }
  }
  result.step = sigma;
  return result;
}
