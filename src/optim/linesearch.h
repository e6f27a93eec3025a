#pragma once

#include <functional>

// What the line searches see of a problem: the cost J(v) of a trial control
// sequence, and J(v) with the gradient at v written to g. Neither may change
// what the caller holds for the current iterate.
using TrialCost = std::function<double(const double* v)>;
using TrialCostAndGradient = std::function<double(double* v, double* g)>;

struct LineSearchTrials {
  TrialCost cost;
  TrialCostAndGradient costAndGradient;
};

// The outcome of one line search.
struct LineSearchResult {
  double step = 0.0;  // the step size chosen
  int trials = 0;     // trial points evaluated
};

// The rules of the optimizers' step lengths (parameter lineSearchRule):
// 1 the largest accepted step refined by a shrinking increment
// (BorziPaperLineSearch), 2 a shrinking step with a sufficient decrease
// measured by the step taken (ArmijoLineSearch), 3 a shrinking step with a
// sufficient decrease and a curvature test (BorziLineSearch).
enum class LineSearchRule { BorziPaper = 1, Armijo = 2, Borzi = 3 };

// A step length along a direction d from the current iterate u.
class LineSearch {
 public:
  LineSearch() = default;
  virtual ~LineSearch() = default;

  LineSearch(const LineSearch&) = delete;
  LineSearch& operator=(const LineSearch&) = delete;

  // u: the current iterate with cost J0 and gradient g; d: the direction;
  // step0: the step the optimizer proposes. A rule uses what it needs of
  // these.
  virtual LineSearchResult search(const LineSearchTrials& trials, const double* u, const double* d,
                                  const double* g, double J0, double step0) = 0;
};
