#pragma once

#include <vector>

#include "optim/linesearch.h"

class ControlSpace;
class ProgressSink;

// The largest accepted step refined by a shrinking increment. It keeps the
// trial step sigma, the increment delta (both start at the initial step)
// and the largest accepted step c = 0, and while delta > tau c:
//   stops when sigma ||d|| <= 0.001 ||u|| or at the trial limit;
//   tries v = sigma d + u (projected when the rule says so) and accepts it,
//   c = sigma, when J(v) <= J(u) + kappa sigma <g, d> (a cost that is not a
//   number is not accepted);
//   delta = rho delta, sigma = c + delta.
// The result is the last sigma: it can exceed the steps tried, and with no
// accepted trial it is the last increment.
class BorziPaperLineSearch final : public LineSearch {
 public:
  struct Rule {
    bool projected;
    bool usesStep0;  // initial step min(step0, 1), else initialStep
    double initialStep;
    double kappa;
    double rho;
    double tau;
    int maxTrials;
    bool reportTrialLimit;  // the trial limit reported to the progress sink
  };
  // One trial at 0.5: the result is 0.5 (no trial), 0.9 or 0.4.
  static constexpr Rule projectedGradientRule{.projected = true,
                                              .usesStep0 = false,
                                              .initialStep = 0.5,
                                              .kappa = 1e-6,
                                              .rho = 0.8,
                                              .tau = 1e-4,
                                              .maxTrials = 1,
                                              .reportTrialLimit = false};
  static constexpr Rule bfgsRule{.projected = false,
                                 .usesStep0 = true,
                                 .initialStep = 0.0,
                                 .kappa = 0.1,
                                 .rho = 0.7,
                                 .tau = 0.001,
                                 .maxTrials = 100,
                                 .reportTrialLimit = true};

  BorziPaperLineSearch(const Rule& rule, const ControlSpace& space, ProgressSink& progress);

  LineSearchResult search(const LineSearchTrials& trials, const double* u, const double* d,
                          const double* g, double J0, double step0) override;

 private:
  Rule rule;
  const ControlSpace& space;
  ProgressSink& progress;
  std::vector<double> trial;
};
