#pragma once

// What one linear solve did.
struct LinearSolveSummary {
  // Iterations made (one operator product each); 0 for a direct solve.
  int iterations = 0;
  // The iterative solver stopped at its iteration limit without reaching its
  // tolerance.
  bool limitReached = false;
  // The squared residual norm r.r of the returned solution (0 when not
  // measured, as for a direct solve).
  double squaredResidual = 0.0;
};
