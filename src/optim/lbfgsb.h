#pragma once

#include <array>
#include <vector>

#include "common/progresssink.h"
#include "optim/horizonoptimizer.h"

// Limited-memory quasi-Newton method with bounds (L-BFGS-B) for one horizon
// problem: the routine setulb of its authors (Debian's liblbfgsb), driven by
// reverse communication, so that every evaluation and every stopping test
// stays here.
//
// The routine is Euclidean; the problem's inner product is the diagonal
// weighting <a, b> = sum_e W_e a_e b_e of ControlSpace. In the variables
// v = W^(1/2) u the Euclidean inner product is the model's, the box
// W^(1/2) lb <= v <= W^(1/2) ub is still a box, f(v) = J(u), and
//   grad_v f = W^(-1/2) V g
// for the problem's gradient g, which represents the derivative with the
// weights V.
//
// It keeps `memory` correction pairs and stops
//   converged:   when the projected gradient, ||P(v - grad f) - v||_2 (the
//                normU of P(u - W^(-1) V g) - u), falls below optimizerTol,
//                or the cost decreases in one iteration by less than relTol
//                times its value;
//   iteration limit: after maxSteps accepted iterations;
//   line search exhausted: when the routine's line search finds no step;
//   non finite:  when the cost or the gradient at the initial guess is not.
// A trial point whose cost is not finite or exceeds the current cost by more
// than 1e8 (1 + |J|), or whose gradient is not finite (explicit Euler blown
// up), is rejected: the routine is told the cost of the current point raised
// by the decrease it predicted and the current gradient, so that its line
// search cuts the step. Every accepted iterate is reported to the progress
// sink as an iteration.
class LBFGSB : public HorizonOptimizer {
 public:
  struct Settings {
    // The bound on the projected gradient's norm.
    double optimizerTol = 1e-5;
    int maxSteps = 4000;
    // Correction pairs kept.
    int memory = 20;
    // The relative decrease of the cost in one iteration below which it stops.
    double relTol = 1e-10;
  };

  LBFGSB(HorizonProblem& problem, const Settings& settings,
         ProgressSink& progress = ProgressSink::none());

 protected:
  void solve(double* u, OptimizerSummary& summary) override;

 private:
  // u = W^(-1/2) v, projected onto the box.
  void toControls(const double* v, double* u) const;
  // Sets u from v, evaluates the problem there and returns J, with grad_v f
  // in gv.
  double evaluate(const double* v, double* u, double* gv);
  // ||P(v - gv) - v||_2.
  double projectedGradientNorm(const double* v, const double* gv) const;
  // One call of setulb with the current task.
  void callRoutine(double* v, double& f, double* gv);

  int memory;
  double relTol;
  ProgressSink& progress;

  std::vector<double> sqrtWeights;       // W^(1/2)
  std::vector<double> gradientScale;     // W^(-1/2) V
  std::vector<double> lower;             // W^(1/2) lb
  std::vector<double> upper;             // W^(1/2) ub
  std::vector<double> variables;         // v
  std::vector<double> gradient;          // grad_v f at v
  std::vector<double> problemGradient;   // g
  std::vector<double> acceptedPoint;     // v of the current iterate
  std::vector<double> acceptedGradient;  // its grad_v f

  // The routine's state and work arrays, sized once.
  std::vector<int> boundKinds;
  std::vector<double> work;
  std::vector<int> integerWork;
  std::array<char, 60> task{};
  std::array<char, 60> characterState{};
  std::array<int, 4> logicalState{};
  std::array<int, 44> integerState{};
  std::array<double, 29> realState{};
};
