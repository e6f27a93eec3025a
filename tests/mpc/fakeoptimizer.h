#pragma once

#include <functional>
#include <vector>

#include "model/model.h"
#include "mpc/mpc.h"
#include "optim/optimizer.h"

// A model with the given dimensions whose operations do nothing; it only
// gives an optimizer its dimensions and bounds.
class StubModel : public Model {
 public:
  StubModel(int stateDim, int controlDim) : Model({stateDim, controlDim, -1.0, 1.0, false}) {}
  void desiredState(double, double*) override {}
  double stateCosts(double, double, const double*) override { return 0.0; }
  double controlCosts(double, const double*) override { return 0.0; }
  double stageCosts(double, double, const double*, const double*) override { return 0.0; }
  bool controlCostGradient(double, const double*, double*) override { return true; }
  void gradientDensity(double, const double*, const double*, const double*, double*) override {}
  double dotProductU(const double*, const double*, int, double) override { return 0.0; }
  double normU(const double*, int, double) override { return 0.0; }
  void applyStateOperator(double, const double*, double*, const double*, bool) override {}
  void stateSource(double, const double*, double*, bool) override {}
  void applyAdjointOperator(double, const double*, double*, const double*, const double*,
                            bool) override {}
  void adjointSource(double, const double*, double*) override {}
  int stepMatrixBandColumns() override { return 5; }
  void stepMatrix(double*, double, const double*, bool) override {}
};

// What an optimizer was handed by one call.
struct OptimizerCall {
  double t0;
  int nImpl;
  int costIndex;
  const double* xAddress;
  std::vector<double> x;
  std::vector<double> u;
};

// The results an optimizer call writes.
struct OptimizerOutputs {
  double* x;
  double* u;
  double* stateCosts;
  double* controlCosts;
  double* adjoint;
  double* desired;
};

// An optimizer that records its calls, produces its results by a rule given
// by the test and returns summaries[k] from its call k (a default summary
// beyond them).
class FakeOptimizer : public Optimizer {
 public:
  using Rule = std::function<void(const OptimizerCall&, const OptimizerOutputs&)>;

  FakeOptimizer(Model* model, int horizon, Rule rule)
      : Optimizer(10),
        stateDim(model->getStateDimension()),
        horizonControlDim(horizon * model->getControlDimension()),
        rule(std::move(rule)) {}

  OptimizerSummary calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut,
                        double t0, int nImpl, int costIndex, double* adjointOut,
                        double* desiredOut) override {
    calls.push_back({t0, nImpl, costIndex, x, std::vector<double>(x, x + stateDim),
                     std::vector<double>(u, u + horizonControlDim)});
    rule(calls.back(), {x, u, stateCostsOut, controlCostsOut, adjointOut, desiredOut});
    return calls.size() <= summaries.size() ? summaries[calls.size() - 1] : OptimizerSummary{};
  }

  std::vector<OptimizerCall> calls;
  std::vector<OptimizerSummary> summaries;

 private:
  int stateDim;
  int horizonControlDim;
  Rule rule;
};

// The settings of a closed loop of mpcSteps steps on a grid of stateDim
// points over an interval of length lengthX.
inline MPC::Settings loopSettings(int horizon, double mpcSteps, double mpcStepsize,
                                  int mpcStepsToImplement, int stateDim, int controlDim,
                                  bool uInitFromFile, bool preOptimize, double lengthX = 1.0) {
  MPC::Settings s;
  s.horizon = horizon;
  s.mpcSteps = static_cast<int>(mpcSteps);
  s.mpcStepsize = mpcStepsize;
  s.mpcStepsToImplement = mpcStepsToImplement;
  s.stateDim = stateDim;
  s.controlDim = controlDim;
  s.uInitFromFile = uInitFromFile;
  s.preOptimize = preOptimize;
  s.gridSpacing = lengthX / static_cast<double>(stateDim + 1);
  return s;
}
