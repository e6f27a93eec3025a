#pragma once

#include <vector>

class Model;
class OdeSolver;

// Solves the optimal control problem over one horizon of `horizon` control
// intervals of length mpcStepsize: minimise the sum of the model's stage
// costs over a box-bounded ControlSequence.
class Optimizer {
public:
  Optimizer(Model* model, OdeSolver* odeSolver, int horizon, double mpcStepsize,
            double optimizerTol, int maxSteps, double optimizerHu);
  virtual ~Optimizer() = default;

  Optimizer() = delete;
  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  void setMaxSteps(int value) { maxSteps = value; }
  int getMaxSteps() const { return maxSteps; }

  // x: in the initial state at t0, out the predicted state at t0 + nImpl Ts.
  // u: in the initial guess, out the optimised ControlSequence.
  // stateCostsOut / controlCostsOut: entries costIndex .. costIndex + nImpl - 1
  // receive the state and control costs of the first nImpl intervals.
  // adjointOut: the adjoint at t0 + (nImpl - 1) Ts. desiredOut: nImpl
  // StateVectors, the desired states at t0 + (j + 1) Ts.
  virtual void calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut,
                    double t0, int nImpl, int costIndex, double* adjointOut,
                    double* desiredOut) = 0;

protected:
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
};
