#pragma once

#include <string>
#include <vector>

#include "optim/controlspace.h"

class Model;
class OdeSolver;

// The optimal control problem over one horizon of N control intervals of
// length Ts, started at a sampling instant t0 from the state x0:
//
//   minimise  J(u) = sum_{i=0}^{N-1} stageCosts(t0 + i Ts, Ts, X_i, u_i)
//   over the ControlSequences u of the box of ControlSpace,
//
// where X_i, the state at t0 + i Ts, is what the integrator makes of x0 under
// u (row i of the StateTrajectory); the stage cost of interval i charges the
// state at its end, X_{i+1}, and the control u_i, or, when the model's stage
// costs charge the start, X_i and u_i: the sum then holds X_0, which no
// control changes, and not X_N, and both gradient routes start the adjoint
// from 0 at t0 + N Ts (the inner instants X_1 .. X_{N-1} are charged either
// way, by the same cost of the same state).
//
// The gradient of J, represented as ControlSpace says (interval by interval
// in the inner product of one interval), comes by one of three routes:
//
//   adjoint (the default): the adjoint equation as the model discretises it.
//     The adjoint starts at t0 + N Ts from adjointSource of the final state
//     (0 when the state is tracked over time, the model's source term then
//     carrying the state cost), receives adjointSource at every inner sampling
//     instant, and runs backward through the integrator, which accumulates
//     the model's gradient density interval by interval.
//   exact (exactGradient): the derivative of J exactly as the forward sweep
//     computes it. The discrete adjoint lambda_k = dJ / dx_k runs backward
//     from lambda_N = d stateCosts_{N-1} / dX_N, through every integrator
//     step by its transpose (the integrator's calcExactAdjointAndGradient),
//     and receives d stateCosts_{i-1} / dX_i at every inner sampling instant
//     X_i. Interval i's gradient is the control cost's, lambda u_i from
//     controlCostGradient, plus the steps' exact derivatives
//     dt lambda^T (dA/du) x (the model's addControlDerivative) divided by
//     the weights V of ControlSpace. It replaces, term by term, the adjoint
//     route's L2 derivative adjointSource (without h and the trapezoid
//     weights) by the exact derivative of the trapezoidal state cost, its
//     gradient density (a central difference of p or of (db/du) x, and x
//     paired with the adjoint of the same instant) by the exact derivative
//     of the upwind-biased drift and of the Lax-Friedrichs speed
//     a = max |b| (paired with the state at the start of an explicit step,
//     the end of an implicit one), and it ignores the tracking switch, which
//     changes the adjoint route but not the cost. The adjoint trajectory
//     then holds lambda, which carries the grid weights.
//   finite differences (computeGradientNumerically): one-sided differences
//     with increment optimizerHu.
//
// With compareGradients every adjoint or exact gradient is also computed by
// finite differences and both are appended to "compareGradients.txt".
class HorizonProblem {
 public:
  // Which one-sided difference the numerical gradient takes for the last
  // control component of each interval; the other components always take the
  // backward difference (J(u) - J(u - h E)) / h.
  enum class LastComponentDifference { Backward, Forward };

  static constexpr const char* compareGradientsFileName = "compareGradients.txt";

  struct Settings {
    // Where the comparison goes: the file name in the run's output folder.
    std::string comparisonFile = compareGradientsFileName;
    // N intervals of length Ts.
    int horizon = 1;
    double mpcStepsize = 0.5;
    // The increment of the finite differences.
    double optimizerHu = 1e-6;
    bool computeGradientNumerically = false;
    bool compareGradients = false;
    bool exactGradient = false;
  };

  // Allocates the buffers (zero-filled; stepsPerSample = ceil(Ts / dt)); no
  // file is written before the first start.
  HorizonProblem(Model& model, OdeSolver& odeSolver, const Settings& settings);

  HorizonProblem(const HorizonProblem&) = delete;
  HorizonProblem& operator=(const HorizonProblem&) = delete;

  // The problem of the sampling instant t0 with the initial state x0
  // (copied). The first start writes the header of "compareGradients.txt"
  // when compareGradients is set.
  void start(double t0, const double* x0);

  const ControlSpace& space() const { return controls; }
  int size() const { return controls.size(); }

  // J(u) from the StateTrajectory of the last evaluation, which must belong
  // to u: the stage costs summed in interval order.
  double cost(const double* u) const;
  // J(v) of a trial control; the trajectories of the current point stay as
  // they are.
  double trialCost(const double* v);

  // The gradient at u by the chosen route. Leaves the state and fine
  // trajectories for u, and the adjoint trajectory on the adjoint and exact
  // routes. On those two routes (without the comparison) the last gradient
  // is kept with its control while the trajectories are its own: asked for
  // again at the same control and start, as the main optimizer does where
  // the pre-optimizer ended, it is copied, not evaluated again (and not
  // counted).
  // The finite differences perturb u and restore it by adding the increment
  // back (the last bit may differ).
  void gradient(double* u, double* grad,
                LastComponentDifference last = LastComponentDifference::Backward);
  // J(v) and the gradient at a trial control v; the state and adjoint
  // trajectories of the current point stay as they are, the fine trajectory
  // is that of v.
  double trialGradient(double* v, double* grad, LastComponentDifference last);
  // One-sided differences; perturbing interval j re-integrates only the
  // intervals j .. N-1, from the stored state at the start of interval j.
  void numericalGradient(double* u, double* grad, LastComponentDifference last);

  // The results of a solved problem, from the trajectories of the last
  // evaluation: the state and control costs of the first nImpl intervals
  // into entries costIndex .. costIndex + nImpl - 1, the state at
  // t0 + nImpl Ts into x and the adjoint at t0 + (nImpl - 1) Ts into
  // adjointOut (both only when nImpl >= 1), the desired states at
  // t0 + (j + 1) Ts into desiredOut.
  void deliverResults(double* x, const double* u, double* stateCostsOut, double* controlCostsOut,
                      int nImpl, int costIndex, double* adjointOut, double* desiredOut);

  // The mass the state trajectory of the last evaluation lost at the
  // model's boundary over its first `intervals` intervals, as the
  // integrator counted it (OdeSolver::absorbedMass), summed in interval
  // order.
  double absorbedMass(int intervals) const;

  // The buffers of the last evaluation: (N + 1) rows of the state and of the
  // adjoint at t0 + k Ts.
  const double* getStateTrajectory() const { return stateTrajectory.data(); }
  const double* getAdjointTrajectory() const { return adjointTrajectory.data(); }

  // Running totals since construction: gradients by any route (the
  // comparison's extra finite differences not counted), and trial costs.
  long gradientEvaluations() const { return gradientCount; }
  long costEvaluations() const { return costCount; }

 private:
  // x: in the state at t0, out the state at t0 + N Ts.
  void solveState(double* x, const double* u);
  void solveAdjointAndCalcGradient(double* p, const double* u, double* grad);
  // The exact route after solveState; lambda: work StateVector.
  void exactAdjointAndGradient(double* lambda, const double* u, double* grad);
  void addInnerAdjointSource(int i, double* p);
  double terminalAdjoint(double* p);
  void writeGradientComparison(const double* grad, const double* gradNum);
  // numericalGradient without the count (also the comparison's gradient).
  void finiteDifferences(double* u, double* grad, LastComponentDifference last);

  Model* model;
  OdeSolver* odeSolver;
  ControlSpace controls;
  int horizon;
  double mpcStepsize;
  int controlDim;
  int stateDim;
  int stepsPerSample;
  double optimizerHu;
  bool computeGradientNumerically;
  bool compareGradients;
  bool exactGradient;
  bool trackStateOverTime;
  // The stage costs charge the states at the starts of their intervals.
  bool chargeStart;

  double t0 = 0.0;
  std::vector<double> x0;
  std::vector<double> xWork;              // state, then adjoint work vector
  std::vector<double> stateTrajectory;    // (N + 1) rows
  std::vector<double> adjointTrajectory;  // (N + 1) rows
  std::vector<double> fineTrajectory;     // (S N + 1) rows
  std::vector<double> absorbedMasses;     // N intervals of the state trajectory

  std::vector<double> gradNum;       // numerical gradient of the comparison
  std::vector<double> statePair;     // two consecutive states (stage costs of a sweep)
  std::vector<double> fdStageCosts;  // stage costs of the unperturbed u
  std::vector<double> innerSource;   // state-cost derivative at inner instants
  // The last adjoint or exact gradient and its control; valid until the
  // trajectories or the start change.
  std::vector<double> lastControl;
  std::vector<double> lastGradient;
  bool lastGradientValid = false;
  std::vector<double> savedStateTrajectory;
  std::vector<double> savedAdjointTrajectory;
  std::vector<double> savedAbsorbedMasses;
  std::vector<double> controlDerivative;  // dJ/du of one interval's dynamics (exact route)
  std::vector<double> derivativeWeights;  // V of ControlSpace (exact route)

  long gradientCount = 0;
  long costCount = 0;
  std::string comparisonFile;
  bool comparisonStarted = false;
};
