#pragma once

#include <functional>

// What the line searches see of a problem: the cost J(v) of a trial control
// sequence, and J(v) with the gradient at v written to g. Neither may change
// what the caller holds for the current iterate.
using TrialCost = std::function<double(const double* v)>;
using TrialCostAndGradient = std::function<double(double* v, double* g)>;

// The outcome of one line search.
struct LinesearchResult {
  double step = 0.0;  // the step size chosen
  int trials = 0;     // trial points evaluated
};
