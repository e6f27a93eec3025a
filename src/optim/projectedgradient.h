#pragma once

#include <memory>
#include <vector>

#include "common/progresssink.h"
#include "optim/horizonoptimizer.h"
#include "optim/horizonproblem.h"
#include "optim/linesearch.h"

// Projected gradient method for one horizon problem: step along the negative
// gradient and project back onto the box,
//
//   u_{k+1} = P(u_k - sigma_k g_k),
//
// with sigma_k = min(s_k / ||g_k||, 1), s_k three times the length of the
// previous step (s_0 = 1), or from the line search of the chosen rule with
// this method's constants when useLineSearch is set. It stops when ||g|| falls
// below optimizerTol, or, once an iterate has touched a bound, when
// ||u_k - P(u_k - g_k)|| falls below optimizerTol (||u_0 - P(u_0 - g_0)|| + 1),
// and at once when the gradient norm is not finite. Its numerical gradient
// takes the forward difference for the last control component of each
// interval. Every iteration, the stop and the last allowed iteration are
// reported to the progress sink.
class ProjectedGradient : public HorizonOptimizer {
 public:
  struct Settings {
    double optimizerTol = 1e-5;
    int maxSteps = 4000;
    bool useLineSearch = false;
    LineSearchRule lineSearchRule = LineSearchRule::BorziPaper;
  };

  ProjectedGradient(HorizonProblem& problem, const Settings& settings,
                    ProgressSink& progress = ProgressSink::none());

  // The difference the method's numerical gradient takes for the last
  // component.
  static constexpr HorizonProblem::LastComponentDifference lastComponentDifference =
      HorizonProblem::LastComponentDifference::Forward;

 protected:
  void solve(double* u, OptimizerSummary& summary) override;

 private:
  // Ends the call after `steps` iterations with the outcome of a test.
  void stop(OptimizerSummary& summary, OptimizerOutcome outcome, int steps);
  // r = u - P(u - g), the step of the projected gradient iteration of length 1.
  void projectedResidual(const double* u);

  bool useLineSearch;
  ProgressSink& progress;
  std::unique_ptr<LineSearch> lineSearch;
  LineSearchTrials trials;

  // Work arrays of solve, sized once: gradient, direction, residual
  // u - P(u - g) and the difference of consecutive iterates.
  std::vector<double> gradient;
  std::vector<double> direction;
  std::vector<double> residual;
  std::vector<double> step;
};
