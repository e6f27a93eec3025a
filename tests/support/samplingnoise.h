#pragma once

#include <cmath>
#include <vector>

#include "sde/pathdensity.h"

namespace fpmpctest {

// Sampling noise of the histogram of N paths against the density rho on
// cells of measure w (h on the interval, hx hy in the plane). The count of
// cell i is binomial with p_i = rho_i w, so E w sum (rho^_i - rho_i)^2 =
// sum_i p_i (1 - p_i) / (N w), and the squared distance, a sum of many
// nearly independent cell terms, spreads about that by a relative standard
// deviation of sqrt(2 sum p_i^2) / sum p_i.
struct SamplingNoise {
  double rms;     // root mean square of the relative distance
  double spread;  // relative standard deviation of its square
};

inline SamplingNoise samplingNoise(const PathDensity& estimator, const std::vector<double>& rho,
                                   long long N) {
  const double w = estimator.getCellWeight();
  double mean = 0.0;
  double sum = 0.0;
  double squares = 0.0;
  for (const double r : rho) {
    const double p = r * w;
    mean += p * (1.0 - p);
    sum += p;
    squares += p * p;
  }
  return {std::sqrt(mean / (static_cast<double>(N) * w)) / estimator.l2Norm(rho),
          std::sqrt(2.0 * squares) / sum};
}

}  // namespace fpmpctest
