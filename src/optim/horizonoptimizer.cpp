#include "optim/horizonoptimizer.h"

#include "optim/horizonproblem.h"

HorizonOptimizer::HorizonOptimizer(HorizonProblem& problem, double optimizerTol, int maxSteps)
    : Optimizer(maxSteps), problem(problem), space(problem.space()), optimizerTol(optimizerTol) {}

void HorizonOptimizer::calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut,
                            double t0, int nImpl, int costIndex, double* adjointOut,
                            double* desiredOut) {
  problem.start(t0, x);
  solve(u);
  problem.deliverResults(x, u, stateCostsOut, controlCostsOut, nImpl, costIndex, adjointOut,
                         desiredOut);
}
