#pragma once

#include <string>
#include <vector>

class FPMPCConfig;

// The checks of a parameter set that need more than its values: its formulas
// on the grid (ProcessCheck), the memory the run takes against the
// machine's, and the step of explicit Euler against the stability limit of
// the grid and its drift. They are run only on a set whose values are each
// in range, each only when the ones before found nothing.
class RunCheck {
 public:
  // One line per problem, beginning with "fpmpc: ".
  static std::vector<std::string> problems(const FPMPCConfig& config);

  // The largest step of explicit Euler that the set's scheme admits: for
  // the upwind scheme the estimated stability limit at time 0 of the set's
  // grid, diffusion and the drift under the constant control nearest to
  // zero that the bounds admit (no control when 0 lies within them); for the
  // Chang-Cooper scheme its positivity bound 1 / max |A_ii| over every
  // constant control within the bounds, at time 0 or, for coefficients that
  // change with time, at every sampling instant of the run
  // (ProcessCheck::instants).
  static double explicitStepLimit(const FPMPCConfig& config);
  // That constant control.
  static double uncontrolledValue(const FPMPCConfig& config);
};
