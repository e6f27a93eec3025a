#include "optim/bfgs.h"

#include <algorithm>
#include <cmath>

#include "common/allocation.h"
#include "common/euclideandot.h"
#include "les/lessolver.h"
#include "optim/horizonproblem.h"
#include "optim/linesearchfactory.h"
#include "optim/newtonoperator.h"

BFGS::BFGS(HorizonProblem& problem, LesSolver& lesSolver, const Settings& settings,
           ProgressSink& progress)
    : HorizonOptimizer(problem, settings.optimizerTol, settings.maxSteps),
      lesSolver(lesSolver),
      useLineSearch(settings.useLineSearch),
      progress(progress),
      lineSearch(makeLineSearch(settings.lineSearchRule, OptimizerMethod::Bfgs, problem.space(),
                                progress)),
      trials{[&problem](const double* v) { return problem.trialCost(v); },
             [&problem](double* v, double* g) {
               return problem.trialGradient(v, g,
                                            HorizonProblem::LastComponentDifference::Backward);
             }},
      hessianApprox(problem.size()) {
  const long long n = problem.size();
  activeUpper = allocateArray<int>(n);
  activeLower = allocateArray<int>(n);
  landedOnBound = allocateArray<int>(n);
  multiplier = allocateArray<double>(n);
  gradient = allocateArray<double>(n);
  gradientOld = allocateArray<double>(n);
  residual = allocateArray<double>(2 * n);
  newtonStep = allocateArray<double>(2 * n);
  step = allocateArray<double>(n);
  gradientChange = allocateArray<double>(n);
  hessianStep = allocateArray<double>(n);
  iterateChange = allocateArray<double>(n);
  activeIndicator = allocateArray<double>(n);
}

void BFGS::activeSets(const double* u, const double* multiplier) {
  const int m = space.controlDim();
  for (int i = 0; i < space.horizon(); ++i) {
    for (int j = 0; j < m; ++j) {
      const int e = i * m + j;
      if (multiplier[e] + (u[e] - space.upperBound(j)) > 0.0) {
        activeUpper[e] = 1;
        activeLower[e] = 0;
      } else if (multiplier[e] + (u[e] - space.lowerBound(j)) < 0.0) {
        activeUpper[e] = 0;
        activeLower[e] = 1;
      } else {
        activeUpper[e] = 0;
        activeLower[e] = 0;
      }
    }
  }
}

bool BFGS::projectIterate(double* u) {
  const int m = space.controlDim();
  bool moved = false;
  for (int i = 0; i < space.horizon(); ++i) {
    for (int j = 0; j < m; ++j) {
      const int e = i * m + j;
      const double p = space.project(u[e], j);
      const bool entryMoved = !(p == u[e]);
      const bool wasInactive = activeUpper[e] + activeLower[e] == 0;
      landedOnBound[e] = 0;
      if (entryMoved && wasInactive) {
        landedOnBound[e] = p == space.upperBound(j) ? 1 : -1;
      }
      moved = moved || entryMoved;
      u[e] = p;
    }
  }
  return moved;
}

void BFGS::updateHessian() {
  const int n = space.size();
  const double* y = gradientChange.data();
  const double* hs = hessianStep.data();
  // H s with the matrix before the update, each entry summed in column order.
  hessianApprox.product(step, hessianStep);
  const double sy = dotProductEucl(y, step.data(), n);
  const double sHs = dotProductEucl(step.data(), hs, n);
  // Applied whatever the signs of sy and sHs.
  hessianApprox.bfgsUpdate(gradientChange, sy, hessianStep, sHs);
}

void BFGS::solve(double* u, OptimizerSummary& summary) {
  const int N = space.horizon();
  const int m = space.controlDim();
  const int n = space.size();
  double* lambda = multiplier.data();
  double* g = gradient.data();
  double* F = residual.data();
  double* z = newtonStep.data();
  double* du = z;
  double* dLambda = z + n;
  double* chi = activeIndicator.data();
  const NewtonOperator newtonMatrix(hessianApprox, chi);

  hessianApprox.setIdentity();
  std::fill(multiplier.begin(), multiplier.end(), 0.0);

  problem.gradient(u, g);

  int k = 0;
  double stepScale = 1.0;
  while (k < maxSteps) {
    activeSets(u, lambda);
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < m; ++j) {
        const int e = i * m + j;
        const double upper = activeUpper[e];
        const double lower = activeLower[e];
        F[e] = -(g[e] + lambda[e]);
        F[n + e] = -(upper * (u[e] - space.upperBound(j)) + lower * (u[e] - space.lowerBound(j)));
        gradientOld[e] = g[e];
        hessianStep[e] = 0.0;
        chi[e] = upper + lower;
      }
    }
    const double res = space.norm(F) + space.norm(F + n);
    summary.finalResidual = res;
    if (!std::isfinite(res)) {
      summary.outcome = OptimizerOutcome::NonFinite;
      break;
    }
    if (optimizerTol > res) {
      progress.optimizerStopped(OptimizerMethod::Bfgs, OptimizerOutcome::Converged, k);
      summary.outcome = OptimizerOutcome::Converged;
      break;
    }

    // M z = F with M = [H D; D 0]; the solver starts from z = 0. Applying M
    // through the operator gives the dense row products of M exactly.
    summary.addLinearSolve(lesSolver.solve(newtonMatrix, F, z));

    const double sigma0 = stepScale / space.norm(du);
    double sigma;
    if (useLineSearch) {
      sigma = lineSearch->search(trials, u, z, g, problem.cost(u), sigma0).step;
    } else {
      sigma = sigma0 < 1.0 ? sigma0 : 1.0;
    }

    for (int e = 0; e < n; ++e) {
      iterateChange[e] = u[e];
      u[e] = sigma * du[e] + u[e];
      if (activeUpper[e] + activeLower[e] == 1) {
        lambda[e] = sigma * dLambda[e] + lambda[e];
      } else {
        lambda[e] = 0.0;
      }
      step[e] = sigma * du[e];
    }
    // The iterate is kept in the box: an inactive entry whose step crosses a
    // bound, or an active one that overshoots, is put back onto the bound.
    // The step of the BFGS update is then the one actually taken.
    const bool projected = projectIterate(u);
    for (int e = 0; e < n; ++e) {
      iterateChange[e] = iterateChange[e] - u[e];
    }
    if (projected) {
      for (int e = 0; e < n; ++e) {
        step[e] = -iterateChange[e];
      }
    }
    stepScale = 3.0 * space.norm(iterateChange.data());

    problem.gradient(u, g);
    summary.iterations = k + 1;
    if (!allFinite(g)) {
      summary.outcome = OptimizerOutcome::NonFinite;
      break;
    }
    if (projected) {
      // An inactive entry put onto a bound has multiplier 0, and with
      // u = bound the active-set test would keep it inactive however hard
      // the gradient pushes outward. Its estimate from g + lambda = 0 at the
      // new iterate, kept where its sign is that of an active bound (lambda
      // > 0 at the upper, < 0 at the lower one) and 0 elsewhere, makes it
      // active exactly when the gradient points out of the box.
      for (int e = 0; e < n; ++e) {
        if (landedOnBound[e] > 0) {
          lambda[e] = -g[e] > 0.0 ? -g[e] : 0.0;
        } else if (landedOnBound[e] < 0) {
          lambda[e] = -g[e] < 0.0 ? -g[e] : 0.0;
        }
      }
    }

    if (n > 0) {
      for (int e = 0; e < n; ++e) {
        gradientChange[e] = g[e] - gradientOld[e];
      }
      updateHessian();
    }

    if (k == maxSteps - 1) {
      progress.optimizerMayNotConverge(OptimizerMethod::Bfgs, res);
    }
    progress.optimizerIteration(OptimizerMethod::Bfgs, k, res);
    k = k + 1;
  }
}
