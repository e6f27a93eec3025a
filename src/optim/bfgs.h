#pragma once

#include <memory>
#include <vector>

#include "common/progresssink.h"
#include "common/vectorpath.h"
#include "optim/horizonoptimizer.h"
#include "optim/linesearch.h"
#include "optim/symmetricmatrix.h"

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
// structured operator NewtonOperator. The step length is min(s / ||du||, 1),
// s three times the length of the previous step (1 at first), or the line
// search's when useLineSearch is set. The iterate is kept in the box: an
// entry the step carries past a bound is put back onto it, and an inactive
// entry that landed there gets the multiplier estimate that makes it active
// when the gradient points out of the box. The numerical gradient takes the
// backward difference for every entry. Every iteration, the stop and the
// last allowed iteration are reported to the progress sink.
class BFGS : public HorizonOptimizer {
 public:
  struct Settings {
    // The bound on the residual of the optimality system.
    double optimizerTol = 1e-5;
    int maxSteps = 4000;
    bool useLineSearch = false;
    LineSearchRule lineSearchRule = LineSearchRule::BorziPaper;
  };

  BFGS(HorizonProblem& problem, LesSolver& lesSolver, const Settings& settings,
       ProgressSink& progress = ProgressSink::none());

  // Classifies every entry e = i controlDim + j of the ControlSequence u with
  // the multiplier estimate lambda: upper-active when
  // lambda_e + (u_e - ub_j) > 0, otherwise lower-active when
  // lambda_e + (u_e - lb_j) < 0, otherwise inactive (also when a comparison
  // involves a value that is not a number).
  void activeSets(const double* u, const double* multiplier);

  // The classification of the last iteration: 1 where the bound is active.
  const int* getActiveUpper() const { return activeUpper.data(); }
  const int* getActiveLower() const { return activeLower.data(); }
  // The multiplier estimate and the BFGS matrix at the end of the last calc.
  const double* getMultiplier() const { return multiplier.data(); }
  const SymmetricMatrix& getHessianApprox() const { return hessianApprox; }
  int getHorizonControlDim() const { return static_cast<int>(multiplier.size()); }
  // The vector path of the BFGS matrix's product and update (the default
  // one unless set); both give the same bits.
  void setVectorPath(VectorPath path) {
    hessianApprox = SymmetricMatrix(hessianApprox.order(), path);
  }

 protected:
  void solve(double* u, OptimizerSummary& summary) override;

 private:
  // H = (y y^T / y^T s + H) - (H s)(H s)^T / s^T H s, entry by entry, with H s
  // from the matrix before the update.
  void updateHessian();
  // Projects u onto the box; true when an entry moved. Marks in
  // landedOnBound the entries that were inactive in this iteration and moved:
  // 1 onto the upper, -1 onto the lower bound, 0 for every other entry.
  bool projectIterate(double* u);

  LesSolver& lesSolver;
  bool useLineSearch;
  ProgressSink& progress;
  std::unique_ptr<LineSearch> lineSearch;
  LineSearchTrials trials;

  std::vector<int> activeUpper;
  std::vector<int> activeLower;
  std::vector<int> landedOnBound;
  SymmetricMatrix hessianApprox;        // H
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
