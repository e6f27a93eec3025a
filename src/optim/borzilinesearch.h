#pragma once

#include <vector>

#include "optim/linesearch.h"

class ControlSpace;

// Shrinking step with a sufficient-decrease and a curvature test, every
// trial a full gradient evaluation: from sigma = initialStep (the proposed
// step is not used), trial v = sigma d + u (projected when the rule says so)
// with cost J(v) and gradient g_v; sigma is reduced to rho sigma, and the
// trial is accepted when
//   J(v) <= J(u) + c1 sigma <g, d>  and  <g_v, d> > c2 <g, d>,
// sigma being the reduced step. The result is rho times the last step
// tried; a trial limit of 1 makes the result the fixed rho initialStep.
class BorziLineSearch final : public LineSearch {
 public:
  struct Rule {
    bool projected;
    double initialStep;
    double shrink;  // rho
    int maxTrials;
    double decrease;   // c1
    double curvature;  // c2
  };
  static constexpr Rule projectedGradientRule{.projected = true,
                                              .initialStep = 0.1,
                                              .shrink = 0.8,
                                              .maxTrials = 10,
                                              .decrease = 0.1,
                                              .curvature = 0.4};
  // One trial at 0.003: the result is always 0.8 * 0.003.
  static constexpr Rule bfgsRule{.projected = false,
                                 .initialStep = 0.003,
                                 .shrink = 0.8,
                                 .maxTrials = 1,
                                 .decrease = 0.1,
                                 .curvature = 0.4};

  BorziLineSearch(const Rule& rule, const ControlSpace& space);

  // Each trial evaluates the cost and the gradient; step0 is not used.
  LineSearchResult search(const LineSearchTrials& trials, const double* u, const double* d,
                          const double* g, double J0, double step0) override;

 private:
  Rule rule;
  const ControlSpace& space;
  std::vector<double> trial;
  std::vector<double> trialGradient;
};
