#pragma once

#include <vector>

#include "optim/borzipaperlinesearch.h"
#include "optim/horizonoptimizer.h"

class FPMPCConfig;
class LesSolver;

// Active-set quasi-Newton method for one horizon problem. It runs a Newton
// iteration on the optimality system of the box-constrained problem,
//
//   g(u) + lambda = 0,  lambda = 0 where no bound is active,
//   u = the bound where a bound is active,
//
// with a multiplier estimate lambda and a dense BFGS approximation H of the
// Hessian of the horizon cost that starts as the identity. Each Newton system
//
//   [ H  D ] [ du      ]   [ -(g + lambda)          ]
//   [ D  0 ] [ dlambda ] = [ -(chi+ (u - ub) + chi- (u - lb)) ],  D = diag(chi)
//
// is solved by the linear solver given to the constructor through the
// structured operator NewtonOperator. The iterate is not projected: the
// bounds act only through the active sets. The numerical gradient takes the
// backward difference for every entry.
class BFGS : public HorizonOptimizer {
 public:
  BFGS(HorizonProblem& problem, LesSolver& lesSolver, const FPMPCConfig& config);
  BFGS(HorizonProblem& problem, LesSolver& lesSolver, double optimizerTol, int maxSteps,
       bool useLinesearch);

  // Classifies every entry e = i controlDim + j of the ControlSequence u with
  // the multiplier estimate lambda: upper-active when
  // lambda_e + (u_e - ub_j) > 0, otherwise lower-active when
  // lambda_e + (u_e - lb_j) < 0, otherwise inactive (also when a comparison
  // involves a value that is not a number).
  void activeSets(const double* u, const double* multiplier);

  // Sum of a[i] * b[i] accumulated from 0.0 in index order; 0 when len <= 0.
  static double dotProductEucl(const double* a, const double* b, int len);

  // The classification of the last iteration: 1 where the bound is active.
  const int* getActiveUpper() const { return activeUpper.data(); }
  const int* getActiveLower() const { return activeLower.data(); }
  // The multiplier estimate and the BFGS matrix (n * n, row-major) at the
  // end of the last calc.
  const double* getMultiplier() const { return multiplier.data(); }
  const double* getHessianApprox() const { return hessianApprox.data(); }
  int getHorizonControlDim() const { return static_cast<int>(multiplier.size()); }

 protected:
  void solve(double* u, OptimizerSummary& summary) override;

 private:
  // H = (y y^T / y^T s + H) - (H s)(H s)^T / s^T H s, entry by entry, with H s
  // from the matrix before the update. Every entry's expression is symmetric
  // in its row and column, so H stays exactly symmetric, which NewtonOperator
  // relies on.
  void updateHessian();
  // Projects u onto the box; true when an entry moved. Marks in
  // landedOnBound the entries that were inactive in this iteration and moved:
  // 1 onto the upper, -1 onto the lower bound, 0 for every other entry.
  bool projectIterate(double* u);

  LesSolver& lesSolver;
  bool useLinesearch;
  BorziPaperLinesearch linesearch;
  TrialCost trialCost;

  std::vector<int> activeUpper;
  std::vector<int> activeLower;
  std::vector<int> landedOnBound;
  std::vector<double> hessianApprox;    // H, n * n row-major
  std::vector<double> multiplier;       // lambda
  std::vector<double> gradient;         // g
  std::vector<double> gradientOld;      // g of the previous iterate
  std::vector<double> residual;         // F, 2n: the control rows, then the bound rows
  std::vector<double> newtonStep;       // z = (du, dlambda), 2n
  std::vector<double> step;             // s = sigma du
  std::vector<double> gradientChange;   // y = g - g_old
  std::vector<double> hessianStep;      // H s
  std::vector<double> iterateChange;    // Delta = u_old - u_new
  std::vector<double> activeIndicator;  // chi = chi+ + chi-, as doubles
};
