#include "optim/bfgs.h"

#include <algorithm>
#include <iostream>

#include "common/allocation.h"
#include "common/fpmpcconfig.h"
#include "les/lessolver.h"
#include "model/model.h"
#include "optim/newtonoperator.h"

BFGS::BFGS(Model* model, OdeSolver* odeSolver, LesSolver* lesSolver, FPMPCConfig* config)
    : BFGS(model, odeSolver, lesSolver, config->getHorizon(), config->getMpcStepsize(),
           config->getOptimizerTol(), config->getOptimizerMaxSteps(),
           config->getComputeGradientNumerically(), config->getOptimizerHu(),
           config->getCompareGradients(), config->getUseLinesearch()) {}

BFGS::BFGS(Model* model, OdeSolver* odeSolver, LesSolver* lesSolver, int horizon,
           double mpcStepsize, double optimizerTol, int maxSteps, bool computeGradientNumerically,
           double optimizerHu, bool compareGradients, bool useLinesearch)
    : Optimizer(model, odeSolver, horizon, mpcStepsize, optimizerTol, maxSteps, optimizerHu,
                computeGradientNumerically, compareGradients, useLinesearch,
                LastComponentDifference::Backward),
      lesSolver(lesSolver),
      hessianApprox(horizonControlDim) {
  init();
}

void BFGS::init() {
  const long long n = horizonControlDim;
  activeUpper = allocateArray<int>(n);
  activeLower = allocateArray<int>(n);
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

double BFGS::dotProductEucl(const double* a, const double* b, int len) {
  double sum = 0.0;
  for (int i = 0; i < len; ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

void BFGS::activeSets(const double* u, const double* multiplier) {
  for (int i = 0; i < horizon; ++i) {
    for (int j = 0; j < controlDim; ++j) {
      const int e = i * controlDim + j;
      if (multiplier[e] + (u[e] - controlUbArray[j]) > 0.0) {
        activeUpper[e] = 1;
        activeLower[e] = 0;
      } else if (multiplier[e] + (u[e] - controlLbArray[j]) < 0.0) {
        activeUpper[e] = 0;
        activeLower[e] = 1;
      } else {
        activeUpper[e] = 0;
        activeLower[e] = 0;
      }
    }
  }
}

double BFGS::linesearchArmijo(double t0, const double* x0, const double* d, const double* g,
                              double step0) {
  return armijoLinesearch(bfgsLinesearch, t0, x0, d, g, step0);
}

double BFGS::linesearchBorzi(double t0, const double* x0, const double* d, const double* g,
                             double step0) {
  return borziLinesearch(bfgsLinesearch, t0, x0, d, g, step0);
}

double BFGS::linesearchBorziPaper(double t0, const double* x0, const double* d, const double* g,
                                  double step0) {
  return borziPaperLinesearch(bfgsLinesearch, t0, x0, d, g, step0);
}

void BFGS::updateHessian() {
  const int n = horizonControlDim;
  const double* y = gradientChange.data();
  const double* hs = hessianStep.data();
  // H s with the matrix before the update, each entry summed in column order.
  hessianApprox.product(step, hessianStep);
  const double sy = dotProductEucl(y, step.data(), n);
  const double sHs = dotProductEucl(step.data(), hs, n);
  // Applied whatever the signs of sy and sHs.
  hessianApprox.bfgsUpdate(gradientChange, sy, hessianStep, sHs);
}

void BFGS::calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut, double t0,
                int nImpl, int costIndex, double* adjointOut, double* desiredOut) {
  const int N = horizon;
  const double Ts = mpcStepsize;
  const int n = horizonControlDim;
  double* lambda = multiplier.data();
  double* g = gradient.data();
  double* F = residual.data();
  double* z = newtonStep.data();
  double* du = z;
  double* dLambda = z + n;
  double* chi = activeIndicator.data();
  const NewtonOperator newtonMatrix(hessianApprox, chi);

  this->u = u;
  std::copy(x, x + stateDim, x0.begin());

  hessianApprox.setIdentity();
  std::fill(multiplier.begin(), multiplier.end(), 0.0);

  computeGradient(t0, x0.data(), u, g);

  int k = 0;
  double stepScale = 1.0;
  while (k < maxSteps) {
    activeSets(u, lambda);
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < controlDim; ++j) {
        const int e = i * controlDim + j;
        const double upper = activeUpper[e];
        const double lower = activeLower[e];
        F[e] = -(g[e] + lambda[e]);
        F[n + e] = -(upper * (u[e] - controlUbArray[j]) + lower * (u[e] - controlLbArray[j]));
        gradientOld[e] = g[e];
        hessianStep[e] = 0.0;
        chi[e] = upper + lower;
      }
    }
    const double res = model->normU(F, N, Ts) + model->normU(F + n, N, Ts);
    if (optimizerTol > res) {
      std::cout << "BFGS::calc: gradient = 0. Aborting." << std::endl;
      std::cout << "Steps needed: " << k << std::endl;
      break;
    }

    // M z = F with M = [H D; D 0]; the solver starts from z = 0. Applying M
    // through the operator gives the dense row products of M exactly.
    lesSolver->solve(newtonMatrix, F, z);

    const double sigma0 = stepScale / model->normU(du, N, Ts);
    double sigma;
    if (useLinesearch) {
      sigma = linesearchBorziPaper(t0, x0.data(), z, g, sigma0);
    } else {
      sigma = sigma0 < 1.0 ? sigma0 : 1.0;
    }

    for (int e = 0; e < n; ++e) {
      iterateChange[e] = u[e];
      u[e] = sigma * du[e] + u[e];
      iterateChange[e] = iterateChange[e] - u[e];
      if (activeUpper[e] + activeLower[e] == 1) {
        lambda[e] = sigma * dLambda[e] + lambda[e];
      } else {
        lambda[e] = 0.0;
      }
      step[e] = sigma * du[e];
    }
    stepScale = 3.0 * model->normU(iterateChange.data(), N, Ts);

    computeGradient(t0, x0.data(), u, g);

    if (n > 0) {
      for (int e = 0; e < n; ++e) {
        gradientChange[e] = g[e] - gradientOld[e];
      }
      updateHessian();
    }

    if (k == maxSteps - 1) {
      std::cout << "Newton may not converge!!" << std::endl;
      std::cout << "Residuum:" << res << std::endl;
    }
    std::cout << "step = " << k << ", resnewton: " << res << std::endl;
    k = k + 1;
  }

  deliverResults(x, u, stateCostsOut, controlCostsOut, t0, nImpl, costIndex, adjointOut,
                 desiredOut);
}
