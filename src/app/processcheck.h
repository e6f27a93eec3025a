#pragma once

#include <string>
#include <vector>

class FPMPCConfig;

// The checks of the formulas of a parameter set on its grid, before any file
// is written: the process it states, its initial density (a formula or
// values on the grid) and the control reference, at the grid's points (the
// coefficients also at both ends of the interval for the Chang-Cooper
// scheme, scheme 2, which takes them there) and at the sampling instants
// the run reaches, 0, Ts, ..., (mpcSteps + horizon) Ts (the coefficients at
// 0 alone when they do not depend on time):
//
//   drift, controlDrift, diffusion, desiredDensity, controlRef finite;
//   diffusion >= 0;
//   the initial density finite, a formula's >= 0 (values on the grid, a
//   state of an earlier run, may dip below 0 as the scheme's states do),
//   and of positive mass h sum_i rho_0(x_i);
//   a reference in t alone for a control of one value (controlDim 1).
//
// In the plane (dimension 2) the same at its nx ny points (x, y): drift1,
// drift2, the controlDrift entries given, diffusion1, diffusion2,
// desiredDensity, controlRef1 and controlRef2 finite, the diffusions >= 0,
// the initial density finite, >= 0 and of positive mass hx hy sum rho_0, and
// a reference in t alone for a constant control (controlDim 2).
//
// Nothing is checked for a set of a built-in example without formulas.
class ProcessCheck {
 public:
  // One line per problem, beginning with "fpmpc: " and where the formula
  // was set; the first point and time where a formula fails.
  static std::vector<std::string> problems(const FPMPCConfig& config);

  // The sampling instants the run reaches: 0, Ts, ..., (mpcSteps + horizon) Ts.
  static std::vector<double> instants(const FPMPCConfig& config);
};
