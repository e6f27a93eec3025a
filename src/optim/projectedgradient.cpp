/*
 * Minimises the horizon cost over a box of control bounds by gradient steps that are projected
 * back component by component. Each round of solve tests the projected residual, picks a step
 * length, moves u in place, then recomputes the gradient, its norm and the residual, so at the top
 * of the loop all three belong to the current u. The step length carries over: the size of one
 * projected move sets the scale of the next. The work arrays are members, so one object can run
 * only one solve at a time.
 */
#include "optim/projectedgradient.h"

#include <cmath>

#include "common/allocation.h"
#include "optim/linesearchfactory.h"

ProjectedGradient::ProjectedGradient(HorizonProblem& problem, const Settings& settings,
                                     ProgressSink& progress)
    : HorizonOptimizer(problem, settings.optimizerTol, settings.maxSteps),
      useLineSearch(settings.useLineSearch),
      progress(progress),
      lineSearch(makeLineSearch(settings.lineSearchRule, OptimizerMethod::ProjectedGradient,
                                problem.space(), progress)),
      trials{[&problem](const double* v) { return problem.trialCost(v); },
             [&problem](double* v, double* g) {
               return problem.trialGradient(v, g, lastComponentDifference);
             }},
      gradient(allocateArray<double>(problem.size())),
      direction(allocateArray<double>(problem.size())),
      residual(allocateArray<double>(problem.size())),
      step(allocateArray<double>(problem.size())) {}

// Reads the member gradient, so the gradient at u must have been computed first.
void ProjectedGradient::projectedResidual(const double* u) {
  const int m = space.controlDim();
  for (int i = 0; i < space.horizon(); ++i) {
    for (int j = 0; j < m; ++j) {
      const int e = i * m + j;
      residual[e] = u[e] - space.project(u[e] - gradient[e], j);
    }
  }
}

// Only reports and records the outcome; the caller must still return.
void ProjectedGradient::stop(OptimizerSummary& summary, OptimizerOutcome outcome, int steps) {
  progress.optimizerStopped(OptimizerMethod::ProjectedGradient, outcome, steps);
  summary.outcome = outcome;
}

void ProjectedGradient::solve(double* u, OptimizerSummary& summary) {
  const int N = space.horizon();
  const int m = space.controlDim();
  const int n = space.size();
  double* g = gradient.data();
  double* d = direction.data();

  problem.gradient(u, g, lastComponentDifference);
  double normGradient = space.norm(g);
  summary.finalResidual = normGradient;
  // An ordering comparison with NaN is false, so the tolerance tests below would not catch it.
  if (!std::isfinite(normGradient)) {
    summary.outcome = OptimizerOutcome::NonFinite;
    return;
  }
  projectedResidual(u);
  // Stopping threshold tauR ||u_0 - u_0(1)|| + tauA from the initial iterate,
  // with tauR = tauA = optimizerTol.
  const double threshold = optimizerTol * space.norm(residual.data()) + optimizerTol;

  if (maxSteps <= 0) {
    return;
  }
  int k = 0;
  double stepScale = 1.0;
  // Once set it stays set, even if later iterates leave the bounds.
  bool atBound = false;
  if (optimizerTol > normGradient) {
    stop(summary, OptimizerOutcome::GradientZero, k);
    return;
  }
  for (;;) {
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < m; ++j) {
        const double value = u[i * m + j];
        if (std::fabs(value - space.lowerBound(j)) < 1e-14 ||
            std::fabs(value - space.upperBound(j)) < 1e-14) {
          atBound = true;
        }
      }
    }
    if (atBound && space.norm(residual.data()) < threshold) {
      stop(summary, OptimizerOutcome::Converged, k);
      return;
    }
    for (int e = 0; e < n; ++e) {
      d[e] = -g[e];
    }
    // Scale 1 and a gradient norm of 4 give 0.25, a move of length 1 before projection. If nothing
    // is clipped the next scale is 3, and a norm of 2 then gives 1.5, capped to 1 without line
    // search.
    const double sigma0 = stepScale / normGradient;
    double sigma;
    if (useLineSearch) {
      sigma = lineSearch->search(trials, u, d, g, problem.cost(u), sigma0).step;
    } else {
      sigma = sigma0 < 1.0 ? sigma0 : 1.0;
    }
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < m; ++j) {
        const int e = i * m + j;
        const double old = u[e];
        u[e] = space.project(sigma * d[e] + u[e], j);
        // Measured after projection, so the clipped part of a move does not enlarge the next step.
        step[e] = old - u[e];
      }
    }
    stepScale = 3.0 * space.norm(step.data());

    problem.gradient(u, g, lastComponentDifference);
    normGradient = space.norm(g);
    projectedResidual(u);
    summary.iterations = k + 1;
    summary.finalResidual = normGradient;

    if (k == maxSteps - 1) {
      progress.optimizerMayNotConverge(OptimizerMethod::ProjectedGradient, normGradient);
    }
    progress.optimizerIteration(OptimizerMethod::ProjectedGradient, k, normGradient);
    k = k + 1;
    if (!std::isfinite(normGradient)) {
      summary.outcome = OptimizerOutcome::NonFinite;
      return;
    }
    // Comes before the tolerance test, so the last allowed step ends the call without going
    // through stop.
    if (k >= maxSteps) {
      return;
    }
    if (optimizerTol > normGradient) {
      stop(summary, OptimizerOutcome::GradientZero, k);
      return;
    }
  }
}
