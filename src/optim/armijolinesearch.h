#pragma once

#include <vector>

#include "optim/linesearchresult.h"

class ControlSpace;

// Shrinking step with a sufficient-decrease test measured by the step
// actually taken: trial k at sigma_k = rho^k sigma_0 from the current
// iterate u along d gives v = sigma_k d + u (projected onto the box when the
// rule says so) and is accepted when
//   J(v) - J(u) <= -(c / sigma_{k+1}) ||u - v||^2,
// with sigma_{k+1} = rho sigma_k the already reduced step. The result is
// rho times the last step tried (also when that step passed), and the trial
// limit ends the search without a test of its last trial. Prints
// "stepsize = " with the initial step.
class ArmijoLinesearch {
 public:
  struct Rule {
    bool projected;      // trial points projected onto the box
    bool hasLowerLimit;  // initial step at least minStep (NaN: minStep)
    double minStep;
    double shrink;  // rho
    int maxTrials;
    double decrease;  // c
  };
  // The constants of the projected gradient method and of the BFGS method.
  static constexpr Rule projectedGradientRule{.projected = true,
                                              .hasLowerLimit = true,
                                              .minStep = 1e-5,
                                              .shrink = 0.8,
                                              .maxTrials = 10,
                                              .decrease = 0.1};
  static constexpr Rule bfgsRule{.projected = false,
                                 .hasLowerLimit = false,
                                 .minStep = 0.0,
                                 .shrink = 0.7,
                                 .maxTrials = 50,
                                 .decrease = 0.1};

  ArmijoLinesearch(const Rule& rule, const ControlSpace& space);

  // u: the current iterate with cost J0; d: the direction; step0: the
  // proposed first step, limited to min(step0, 1) (and below by minStep).
  LinesearchResult search(const TrialCost& cost, const double* u, const double* d, double J0,
                          double step0);

 private:
  Rule rule;
  const ControlSpace& space;
  std::vector<double> trial;
  std::vector<double> stepTaken;  // u - v
};
