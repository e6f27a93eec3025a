#pragma once

#include <vector>

#include "optim/linesearch.h"

class ControlSpace;
class ProgressSink;

// Shrinking step with a sufficient-decrease test measured by the step
// actually taken: trial k at sigma_k = rho^k sigma_0 from the current
// iterate u along d gives v = sigma_k d + u (projected onto the box when the
// rule says so) and is accepted when
//   J(v) - J(u) <= -(c / sigma_{k+1}) ||u - v||^2,
// with sigma_{k+1} = rho sigma_k the already reduced step. The result is
// rho times the last step tried (also when that step passed), and the trial
// limit ends the search without a test of its last trial. The initial step
// is reported to the progress sink.
class ArmijoLineSearch final : public LineSearch {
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

  ArmijoLineSearch(const Rule& rule, const ControlSpace& space, ProgressSink& progress);

  // The first step is min(step0, 1) (and at least minStep); g is not used.
  LineSearchResult search(const LineSearchTrials& trials, const double* u, const double* d,
                          const double* g, double J0, double step0) override;

 private:
  Rule rule;
  const ControlSpace& space;
  ProgressSink& progress;
  std::vector<double> trial;
  std::vector<double> stepTaken;  // u - v
};
