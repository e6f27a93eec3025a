#pragma once

#include <limits>
#include <span>

#include "optim/optimizersummary.h"

// What one closed-loop step did: the summaries of the optimizer calls, the
// costs of the implemented interval, and checks of the new state x on the
// grid of spacing h: its mass h * sum_i x_i (1 while the density keeps the
// mass of a probability density; the boundary values are zero, so this is
// the trapezoidal rule), its smallest value and the number of its negative
// values; and the mass the step absorbed at the ends, as the integrator
// counted it along the model's prediction (so that mass + absorbedMass is
// the mass at the step's start, to rounding for a scheme whose fluxes
// telescope; NaN on a plant, whose state is not the prediction). A step that
// the run's guard stopped has only its summaries and its processor time: its
// results were not accepted, and the costs and the checks are left unset.
struct StepRecord {
  int step = 0;       // 1 .. mpcSteps
  double time = 0.0;  // the start time of the step
  bool stopped = false;
  bool preOptimized = false;
  OptimizerSummary pre;   // meaningful when preOptimized
  OptimizerSummary main;  // the main optimizer
  double stateCost = 0.0;
  double controlCost = 0.0;
  double mass = 0.0;
  double minDensity = 0.0;
  int negativeValues = 0;
  double absorbedMass = std::numeric_limits<double>::quiet_NaN();
  // The processor time of the step, the value of its "Step j - Time:" line.
  double processorSeconds = 0.0;

  // Sets mass, minDensity and negativeValues from the state x (summed in
  // index order).
  void measureState(std::span<const double> x, double h);
};
