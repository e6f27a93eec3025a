/*
 * Supplies the quadrature that the density estimators share: mass, norms, expected sampling noise
 * and the scaling of counts. Each sum runs over stateDim values and is multiplied by the one cell
 * weight, so spans passed in need at least that many entries.
 */
#include "sde/pathdensity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

double PathDensity::mass(std::span<const double> rho) const {
  double sum = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    sum += rho[i];
  }
  return weight * sum;
}

double PathDensity::l2Norm(std::span<const double> v) const {
  double s = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    s += v[i] * v[i];
  }
  return std::sqrt(weight * s);
}

double PathDensity::l2Distance(std::span<const double> a, std::span<const double> b) const {
  double s = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    const double d = a[i] - b[i];
    s += d * d;
  }
  return std::sqrt(weight * s);
}

double PathDensity::samplingNoise(std::span<const double> rho, long long N) const {
  double s = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    const double r = std::max(0.0, rho[i]);
    s += r * (1.0 - r * weight);
  }
  return std::sqrt(s / static_cast<double>(N)) / l2Norm(rho);
}

double PathDensity::checkedKernelWidth(double kernelWidth) {
  // The negated comparison also rejects NaN.
  if (!(kernelWidth >= 0.0) || !std::isfinite(kernelWidth)) {
    throw std::invalid_argument("the kernel width must be 0 or positive and finite, got " +
                                std::to_string(kernelWidth));
  }
  return kernelWidth;
}

// N includes the absorbed paths. With N = 1000 and weight 0.01, a count of 50 becomes 5, which
// contributes 0.05 to the mass.
void PathDensity::countsToDensity(std::span<double> rho, std::size_t N) const {
  const double scale = 1.0 / (static_cast<double>(N) * weight);
  for (double& r : rho) {
    r *= scale;
  }
}

// A density without positive mass is left as it is, since no factor could reach the target.
void PathDensity::rescale(std::span<double> rho, double target) const {
  const double current = mass(rho);
  if (current > 0.0) {
    const double scale = target / current;
    for (double& r : rho) {
      r *= scale;
    }
  }
}
