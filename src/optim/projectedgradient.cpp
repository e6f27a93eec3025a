#include "optim/projectedgradient.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "common/allocation.h"
#include "common/fpmpcconfig.h"
#include "model/model.h"

ProjectedGradient::ProjectedGradient(Model* model, OdeSolver* odeSolver, FPMPCConfig* config)
    : ProjectedGradient(model, odeSolver, config->getHorizon(), config->getMpcStepsize(),
                        config->getOptimizerTol(), config->getOptimizerMaxSteps(),
                        config->getComputeGradientNumerically(), config->getOptimizerHu(),
                        config->getCompareGradients(), config->getUseLinesearch()) {}

ProjectedGradient::ProjectedGradient(Model* model, OdeSolver* odeSolver, int horizon,
                                     double mpcStepsize, double optimizerTol, int maxSteps,
                                     bool computeGradientNumerically, double optimizerHu,
                                     bool compareGradients, bool useLinesearch)
    : Optimizer(model, odeSolver, horizon, mpcStepsize, optimizerTol, maxSteps, optimizerHu,
                computeGradientNumerically, compareGradients, useLinesearch,
                LastComponentDifference::Forward) {
  gradient = allocateArray<double>(horizonControlDim);
  direction = allocateArray<double>(horizonControlDim);
  residual = allocateArray<double>(horizonControlDim);
  step = allocateArray<double>(horizonControlDim);
}

double ProjectedGradient::linesearchArmijo(double t0, const double* x0, const double* d,
                                           const double* g, double step0) {
  return armijoLinesearch(projectedGradientLinesearch, t0, x0, d, g, step0);
}

double ProjectedGradient::linesearchBorzi(double t0, const double* x0, const double* d,
                                          const double* g, double step0) {
  return borziLinesearch(projectedGradientLinesearch, t0, x0, d, g, step0);
}

double ProjectedGradient::linesearchBorziPaper(double t0, const double* x0, const double* d,
                                               const double* g, double step0) {
  return borziPaperLinesearch(projectedGradientLinesearch, t0, x0, d, g, step0);
}

void ProjectedGradient::projectedResidual() {
  for (int i = 0; i < horizon; ++i) {
    for (int j = 0; j < controlDim; ++j) {
      const int e = i * controlDim + j;
      residual[e] = u[e] - project(u[e] - gradient[e], j);
    }
  }
}

void ProjectedGradient::calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut,
                             double t0, int nImpl, int costIndex, double* adjointOut,
                             double* desiredOut) {
  const int N = horizon;
  const double Ts = mpcStepsize;
  const int n = horizonControlDim;
  double* g = gradient.data();
  double* d = direction.data();

  this->u = u;
  std::copy(x, x + stateDim, x0.begin());

  computeGradient(t0, x0.data(), u, g);
  double normGradient = model->normU(g, N, Ts);
  projectedResidual();
  // Stopping threshold tauR ||u_0 - u_0(1)|| + tauA from the initial iterate,
  // with tauR = tauA = optimizerTol.
  const double threshold = optimizerTol * model->normU(residual.data(), N, Ts) + optimizerTol;

  if (maxSteps > 0) {
    int k = 0;
    double stepScale = 1.0;
    bool atBound = false;
    if (optimizerTol > normGradient) {
      std::cout << "ProjectedGradient::calc: gradient = 0. Aborting." << std::endl;
      std::cout << "Steps needed: " << k << std::endl;
    } else {
      for (;;) {
        for (int i = 0; i < N; ++i) {
          for (int j = 0; j < controlDim; ++j) {
            const double value = u[i * controlDim + j];
            if (std::fabs(value - controlLbArray[j]) < 1e-14 ||
                std::fabs(value - controlUbArray[j]) < 1e-14) {
              atBound = true;
            }
          }
        }
        if (atBound && model->normU(residual.data(), N, Ts) < threshold) {
          std::cout << "ProjectedGradient::calc: ||u_k - u_k(1)|| <= tauR * ||u_0 - u_0(1)|| "
                       "+ tauA. Aborting."
                    << std::endl;
          std::cout << "Steps needed: " << k << std::endl;
          break;
        }
        for (int e = 0; e < n; ++e) {
          d[e] = -g[e];
        }
        const double sigma0 = stepScale / normGradient;
        double sigma;
        if (useLinesearch) {
          sigma = linesearchBorziPaper(t0, x0.data(), d, g, sigma0);
        } else {
          sigma = sigma0 < 1.0 ? sigma0 : 1.0;
        }
        for (int i = 0; i < N; ++i) {
          for (int j = 0; j < controlDim; ++j) {
            const int e = i * controlDim + j;
            const double old = u[e];
            u[e] = project(sigma * d[e] + u[e], j);
            step[e] = old - u[e];
          }
        }
        stepScale = 3.0 * model->normU(step.data(), N, Ts);

        computeGradient(t0, x0.data(), u, g);
        normGradient = model->normU(g, N, Ts);
        projectedResidual();

        if (k == maxSteps - 1) {
          std::cout << "May not converge!!" << std::endl;
          std::cout << "normGradient: " << normGradient << std::endl;
        }
        if (k % 10 == 0) {
          std::cout << "step = " << k << ", normGradient: " << normGradient << std::endl;
        }
        k = k + 1;
        if (k >= maxSteps) {
          break;
        }
        if (optimizerTol > normGradient) {
          std::cout << "ProjectedGradient::calc: gradient = 0. Aborting." << std::endl;
          std::cout << "Steps needed: " << k << std::endl;
          break;
        }
      }
    }
  }

  // Results, from the trajectories of the last gradient evaluation.
  deliverResults(x, u, stateCostsOut, controlCostsOut, t0, nImpl, costIndex, adjointOut,
                 desiredOut);
}
