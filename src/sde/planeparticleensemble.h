#pragma once

#include <array>

#include "sde/pathensemble.h"
#include "sde/planesde.h"

// The sample paths of a PlaneSde on a rectangle (PathEnsemble: the
// Euler-Maruyama steps, the absorption at the boundary, the random numbers,
// two normals per step, and the threads), and the moments of the surviving
// positions. The positions are held as (x, y) pairs, path after path.
class PlaneParticleEnsemble final : public PathEnsemble<PlaneSde> {
 public:
  using PathEnsemble<PlaneSde>::PathEnsemble;

  // Sample moments of the surviving positions (n of them): the mean m, the
  // unbiased covariance C (divisor n - 1) in the order xx, yy, xy, and the
  // standard error of each, from the sample's own central moments (divisor
  // n): sqrt(C_kk / n) for the mean m_k, and for an entry C_kl
  // sqrt((mean of (d_k d_l)^2 - C_kl^2) / n), d = X - m.
  struct Moments {
    long long survivors = 0;
    std::array<double, 2> mean{};
    std::array<double, 3> covariance{};
    std::array<double, 2> meanStandardError{};
    std::array<double, 3> covarianceStandardError{};
  };
  Moments moments() const;
  // The means of x and y, then the variances of x and y and their
  // covariance, with their standard errors.
  LawMoments sampleMoments() const override;
};
