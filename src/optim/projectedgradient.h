#pragma once

#include <vector>

#include "optim/optimizer.h"

class FPMPCConfig;

// Projected gradient method for one horizon problem: step along the negative
// gradient, project back onto the control bounds, with the step size taken
// from the length of the previous step or from a line search. The numerical
// gradient uses the forward difference for the last control component of
// each interval.
class ProjectedGradient : public Optimizer {
 public:
  ProjectedGradient(Model* model, OdeSolver* odeSolver, FPMPCConfig* config);
  // Note the parameter order: optimizerHu stands between the first switch
  // and the other two.
  ProjectedGradient(Model* model, OdeSolver* odeSolver, int horizon, double mpcStepsize,
                    double optimizerTol, int maxSteps, bool computeGradientNumerically,
                    double optimizerHu, bool compareGradients, bool useLinesearch);
  ~ProjectedGradient() override = default;

  void calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut, double t0,
            int nImpl, int costIndex, double* adjointOut, double* desiredOut) override;

  // The three line-search rules with this method's constants: every trial
  // control is projected onto the bounds.
  double linesearchArmijo(double t0, const double* x0, const double* d, const double* g,
                          double step0);
  double linesearchBorzi(double t0, const double* x0, const double* d, const double* g,
                         double step0);
  double linesearchBorziPaper(double t0, const double* x0, const double* d, const double* g,
                              double step0);

 private:
  // r = u - P(u - g), the step of the projected gradient iteration of length 1.
  void projectedResidual();

  // Work arrays of calc, sized once: gradient, direction, residual
  // u - P(u - g) and the difference of consecutive iterates.
  std::vector<double> gradient;
  std::vector<double> direction;
  std::vector<double> residual;
  std::vector<double> step;
};
