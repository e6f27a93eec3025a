/*
 * Wraps a concrete method's iteration in the steps common to a horizon solve: start the problem,
 * iterate on u in place, then gather costs, bound counts, results and timings. The steps after the
 * iteration read the trajectories it left in the problem, so nothing may evaluate another control
 * in between.
 */
#include "optim/horizonoptimizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "optim/controlspace.h"
#include "optim/horizonproblem.h"

HorizonOptimizer::HorizonOptimizer(HorizonProblem& problem, double optimizerTol, int maxSteps)
    : Optimizer(maxSteps), problem(problem), space(problem.space()), optimizerTol(optimizerTol) {}

OptimizerSummary HorizonOptimizer::calc(double* x, double* u, double* stateCostsOut,
                                        double* controlCostsOut, double t0, int nImpl,
                                        int costIndex, double* adjointOut, double* desiredOut) {
  const auto wallStart = std::chrono::steady_clock::now();
  const std::clock_t processorStart = std::clock();
  // The problem's counters run on across calls and optimizers; subtracting these readings leaves
  // this call's share.
  const long gradientsBefore = problem.gradientEvaluations();
  const long costsBefore = problem.costEvaluations();

  OptimizerSummary summary;
  problem.start(t0, x);
  solve(u, summary);

  summary.gradientEvaluations = problem.gradientEvaluations() - gradientsBefore;
  summary.costEvaluations = problem.costEvaluations() - costsBefore;
  summary.finalCost = problem.cost(u);
  summary.atLowerBound = space.countAtLower(u);
  summary.atUpperBound = space.countAtUpper(u);
  // With nImpl >= 1 this overwrites x with the state after nImpl intervals; the problem copied the
  // initial state at its start.
  problem.deliverResults(x, u, stateCostsOut, controlCostsOut, nImpl, costIndex, adjointOut,
                         desiredOut);
  summary.absorbedMass = problem.absorbedMass(nImpl);
  summary.processorSeconds =
      static_cast<double>(std::clock() - processorStart) / static_cast<double>(CLOCKS_PER_SEC);
  summary.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return summary;
}

bool HorizonOptimizer::allFinite(const double* v) const {
  return std::all_of(v, v + space.size(), [](double value) { return std::isfinite(value); });
}
