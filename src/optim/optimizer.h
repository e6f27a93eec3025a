#pragma once

#include <vector>

class Model;
class OdeSolver;

// Constants of one optimizer's versions of the three line-search rules. The
// projected-gradient method and the BFGS method run the same three rules;
// they differ only in these values (see projectedGradientLinesearch and
// bfgsLinesearch below).
struct LinesearchRules {
  // Trial controls are projected onto the control bounds: v = P(sigma d + u).
  bool project;

  // Armijo rule: initial step min(step0, 1), and when armijoHasLowerLimit is
  // set also at least armijoMinStep (a step0 that is not a number then starts
  // at armijoMinStep); shrink factor, trial limit, decrease constant.
  bool armijoHasLowerLimit;
  double armijoMinStep;
  double armijoShrink;
  int armijoMaxTrials;
  double armijoDecrease;

  // Borzi rule: fixed initial step (step0 is ignored), shrink factor, trial
  // limit, sufficient-decrease and curvature constants.
  double borziInitialStep;
  double borziShrink;
  int borziMaxTrials;
  double borziDecrease;
  double borziCurvature;

  // Borzi-paper rule: initial step and increment min(step0, 1) when
  // paperUsesStep0 is set, paperInitialStep otherwise; acceptance constant
  // kappa, increment factor rho, refinement stop tau, trial limit, and
  // whether reaching the limit is reported ("Needed linesearch steps: ").
  bool paperUsesStep0;
  double paperInitialStep;
  double paperKappa;
  double paperRho;
  double paperTau;
  int paperMaxTrials;
  bool paperReportTrialLimit;
};

// The projected-gradient versions: every trial control is projected.
inline constexpr LinesearchRules projectedGradientLinesearch{/*project*/ true,
                                                             /*armijoHasLowerLimit*/ true,
                                                             /*armijoMinStep*/ 1e-5,
                                                             /*armijoShrink*/ 0.8,
                                                             /*armijoMaxTrials*/ 10,
                                                             /*armijoDecrease*/ 0.1,
                                                             /*borziInitialStep*/ 0.1,
                                                             /*borziShrink*/ 0.8,
                                                             /*borziMaxTrials*/ 10,
                                                             /*borziDecrease*/ 0.1,
                                                             /*borziCurvature*/ 0.4,
                                                             /*paperUsesStep0*/ false,
                                                             /*paperInitialStep*/ 0.5,
                                                             /*paperKappa*/ 1e-6,
                                                             /*paperRho*/ 0.8,
                                                             /*paperTau*/ 1e-4,
                                                             /*paperMaxTrials*/ 1,
                                                             /*paperReportTrialLimit*/ false};

// The BFGS versions: trial controls are not projected (the bounds act through
// the active sets). Their Borzi rule makes exactly one trial at 0.003 and so
// always returns 0.8 * 0.003.
inline constexpr LinesearchRules bfgsLinesearch{/*project*/ false,
                                                /*armijoHasLowerLimit*/ false,
                                                /*armijoMinStep*/ 0.0,
                                                /*armijoShrink*/ 0.7,
                                                /*armijoMaxTrials*/ 50,
                                                /*armijoDecrease*/ 0.1,
                                                /*borziInitialStep*/ 0.003,
                                                /*borziShrink*/ 0.8,
                                                /*borziMaxTrials*/ 1,
                                                /*borziDecrease*/ 0.1,
                                                /*borziCurvature*/ 0.4,
                                                /*paperUsesStep0*/ true,
                                                /*paperInitialStep*/ 0.0,
                                                /*paperKappa*/ 0.1,
                                                /*paperRho*/ 0.7,
                                                /*paperTau*/ 0.001,
                                                /*paperMaxTrials*/ 100,
                                                /*paperReportTrialLimit*/ true};

// Solves the optimal control problem over one horizon of `horizon` control
// intervals of length mpcStepsize: minimise the sum of the model's stage
// costs over a box-bounded ControlSequence.
//
// The base holds everything the optimizers share: the problem data, the
// buffers of the gradient evaluation (state, adjoint and fine trajectories),
// the adjoint and finite-difference gradients over the horizon, the
// projection onto the control bounds and the engines of the three
// line-search rules.
class Optimizer {
 public:
  // Which one-sided difference the numerical gradient takes for the last
  // control component of each interval; the other components always take the
  // backward difference (J(u) - J(u - h E)) / h.
  enum class LastComponentDifference { Backward, Forward };

  // Problem data only: no numerical gradient, no comparison, no line search,
  // backward differences. Allocates the buffers as the constructor below.
  Optimizer(Model* model, OdeSolver* odeSolver, int horizon, double mpcStepsize,
            double optimizerTol, int maxSteps, double optimizerHu);
  // As above with the three switches of the gradient evaluation and the
  // step-size rule, and the difference of the last component. Sets
  // stepsPerSample = ceil(mpcStepsize / dt) and calls init().
  Optimizer(Model* model, OdeSolver* odeSolver, int horizon, double mpcStepsize,
            double optimizerTol, int maxSteps, double optimizerHu, bool computeGradientNumerically,
            bool compareGradients, bool useLinesearch, LastComponentDifference lastComponent);
  virtual ~Optimizer() = default;

  Optimizer() = delete;
  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  Model* getModel() const { return model; }
  void setMaxSteps(int value) { maxSteps = value; }
  int getMaxSteps() const { return maxSteps; }

  // x: in the initial state at t0, out the predicted state at t0 + nImpl Ts.
  // u: in the initial guess, out the optimised ControlSequence.
  // stateCostsOut / controlCostsOut: entries costIndex .. costIndex + nImpl - 1
  // receive the state and control costs of the first nImpl intervals.
  // adjointOut: the adjoint at t0 + (nImpl - 1) Ts. desiredOut: nImpl
  // StateVectors, the desired states at t0 + (j + 1) Ts.
  virtual void calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut, double t0,
                    int nImpl, int costIndex, double* adjointOut, double* desiredOut) = 0;

  // Gradient evaluation over the horizon.
  //
  // x: in the state at t0, out the state at t0 + N Ts; fills stateTrajectory
  // and fineTrajectory.
  void solveState(double* x, double t0, const double* u);
  // p: work StateVector, out the adjoint at t0; grad (horizonControlDim
  // values) receives the adjoint gradient. Needs a preceding solveState for
  // the same t0 and u. Fills adjointTrajectory.
  void solveAdjointAndCalcGradient(double* p, double t0, const double* u, double* grad);
  // As solveAdjointAndCalcGradient without the gradient.
  void solveAdjoint(double* p, double t0, const double* u);
  // The gradient at u: adjoint-based, or by finite differences when
  // computeGradientNumerically is set; with compareGradients both, appended to
  // "compareGradients.txt". u is perturbed and restored by the numerical
  // gradient. Leaves stateTrajectory and fineTrajectory for the unperturbed u.
  void computeGradient(double t0, const double* x0, double* u, double* grad);
  // One-sided differences; perturbing interval j re-integrates only the
  // intervals j .. N-1, from the stored state at the start of interval j.
  void computeGradientNumerically(double t0, const double* x0, double* u, double* grad);

  // Read access to the buffers of the last evaluation.
  const double* getStateTrajectory() const { return stateTrajectory.data(); }
  const double* getAdjointTrajectory() const { return adjointTrajectory.data(); }
  const double* getFineTrajectory() const { return fineTrajectory.data(); }
  int getStepsPerSample() const { return stepsPerSample; }
  int getHorizonControlDim() const { return horizonControlDim; }

 protected:
  // Allocates the buffers (zero-filled) and, when compareGradients is set,
  // writes the header of "compareGradients.txt". Called by the constructors.
  void init();

  // The projection onto the bounds of control component j: the upper bound
  // first, then the lower bound (a value that is not a number becomes lb).
  double project(double v, int j) const {
    const double m = controlUbArray[j] < v ? controlUbArray[j] : v;
    return m > controlLbArray[j] ? m : controlLbArray[j];
  }

  // Engines of the three line-search rules with the parameters of the
  // subclasses' linesearchArmijo, linesearchBorzi and linesearchBorziPaper.
  // They read the field u, return the step size and leave u, and
  // stateTrajectory (Borzi: also adjointTrajectory) as on entry.
  double armijoLinesearch(const LinesearchRules& rules, double t0, const double* x0,
                          const double* d, const double* g, double step0);
  double borziLinesearch(const LinesearchRules& rules, double t0, const double* x0, const double* d,
                         const double* g, double step0);
  double borziPaperLinesearch(const LinesearchRules& rules, double t0, const double* x0,
                              const double* d, const double* g, double step0);

  // The results of calc, from the trajectories of the last gradient
  // evaluation: the costs of the first nImpl intervals into entries
  // costIndex .. costIndex + nImpl - 1, the state at t0 + nImpl Ts into x, the
  // adjoint at t0 + (nImpl - 1) Ts into adjointOut (both only when
  // nImpl >= 1) and the desired states at t0 + (j + 1) Ts into desiredOut.
  void deliverResults(double* x, const double* u, double* stateCostsOut, double* controlCostsOut,
                      double t0, int nImpl, int costIndex, double* adjointOut, double* desiredOut);

  Model* model;
  OdeSolver* odeSolver;
  int horizon;
  double mpcStepsize;
  double optimizerTol;
  int controlDim;
  int stateDim;
  int horizonControlDim;
  int maxSteps;
  double optimizerHu;
  std::vector<double> controlLbArray;
  std::vector<double> controlUbArray;
  bool _trackStateOverTime;

  // Switches of the gradient evaluation and the step-size rule. (The flag
  // that selects finite differences is named so as not to collide with the
  // member computeGradientNumerically.)
  bool computeNumericalGradient = false;
  bool compareGradients = false;
  bool useLinesearch = false;
  LastComponentDifference lastComponentDifference = LastComponentDifference::Backward;

  // The caller's ControlSequence during calc; read by the line searches.
  double* u = nullptr;
  std::vector<double> x0;                 // initial state of the current problem
  std::vector<double> xWork;              // state, then adjoint work vector
  std::vector<double> stateTrajectory;    // (N + 1) rows: state at t0 + k Ts
  std::vector<double> adjointTrajectory;  // (N + 1) rows: adjoint at t0 + k Ts
  int stepsPerSample = 0;                 // integrator steps per interval (S)
  std::vector<double> fineTrajectory;     // (S N + 1) rows: state after every step

 private:
  double referenceCost(double t0, const double* trajectory) const;
  double trialCost(double t0, const double* v) const;
  void trialControl(const LinesearchRules& rules, double sigma, const double* d);
  double terminalAdjoint(double* p, double t0);
  void addInnerAdjointSource(int i, double t0, double* p);
  void writeGradientComparison(double t0, const double* grad, const double* gradNum);

  // Work arrays of the gradient evaluation and the line searches, sized once.
  std::vector<double> gradNum;        // numerical gradient of the comparison
  std::vector<double> fdStates;       // two consecutive states (finite differences)
  std::vector<double> fdStageCosts;   // stage costs of the unperturbed u
  std::vector<double> adjointSource;  // state-cost derivative at inner instants
  std::vector<double> savedStateTrajectory;
  std::vector<double> savedAdjointTrajectory;
  std::vector<double> trialU;          // trial control of a line search
  std::vector<double> trialGradient;   // gradient at the trial control (Borzi)
  std::vector<double> stepDifference;  // u - v (Armijo)
  std::vector<double> trialState;      // state of a Borzi-paper trial
};
