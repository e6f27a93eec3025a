#pragma once

#include <span>

#include "sde/controlledsde.h"
#include "sde/pathensemble.h"

// The sample paths of a ControlledSde on an interval (PathEnsemble: the
// Euler-Maruyama steps, the absorption at the ends, the random numbers, one
// normal per step, and the threads), and the moments of the surviving
// positions.
class ParticleEnsemble final : public PathEnsemble<ControlledSde> {
 public:
  using PathEnsemble<ControlledSde>::PathEnsemble;

  // Sample moments of the surviving positions.
  struct Moments {
    long long survivors = 0;
    double mean = 0.0;
    // Unbiased sample variance (divisor survivors - 1).
    double variance = 0.0;
    // Fourth central sample moment (divisor survivors).
    double fourthMoment = 0.0;
    // Standard errors of the mean and of the variance.
    double meanStandardError() const;
    double varianceStandardError() const;
  };
  Moments moments() const;
  // The mean and the variance with their standard errors.
  LawMoments sampleMoments() const override;
};
