#include "sde/densityestimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common/allocation.h"
#include "model/uniformgrid.h"

DensityEstimator::DensityEstimator(const UniformGrid& grid, const Settings& settings)
    : stateDim(grid.size()), h(grid.spacing()), x0(grid.point(0)) {
  const double kernelWidth = settings.kernelWidth;
  if (!(kernelWidth >= 0.0) || !std::isfinite(kernelWidth)) {
    throw std::invalid_argument("the kernel width must be 0 or positive and finite, got " +
                                std::to_string(kernelWidth));
  }
  gridPoints = allocateArray<double>(stateDim);
  for (int i = 0; i < stateDim; ++i) {
    gridPoints[i] = grid.point(i);
  }
  // Half width M; the kernel never reaches farther than the grid is long.
  const long long M = static_cast<long long>(
      std::min(static_cast<double>(stateDim), std::ceil(4.0 * kernelWidth / h)));
  kernel = allocateArray<double>(2 * M + 1);
  double sum = 0.0;
  for (long long m = -M; m <= M; ++m) {
    const double r = static_cast<double>(m) * h / kernelWidth;
    const double g = m == 0 ? 1.0 : std::exp(-0.5 * (r * r));
    kernel[m + M] = g;
    sum += g;
  }
  for (double& w : kernel) {
    w /= sum;
  }
  work = allocateArray<double>(stateDim);
}

void DensityEstimator::histogram(std::span<const double> positions,
                                 std::span<const std::uint8_t> absorbed,
                                 std::span<double> rho) const {
  std::fill(rho.begin(), rho.end(), 0.0);
  const double inverseH = 1.0 / h;
  const std::size_t n = positions.size();
  for (std::size_t p = 0; p < n; ++p) {
    if (absorbed[p] == 0) {
      const double s = std::floor((positions[p] - x0) * inverseH + 0.5);
      const int i = s < 0.0 ? 0 : (s > stateDim - 1 ? stateDim - 1 : static_cast<int>(s));
      rho[i] += 1.0;
    }
  }
  const double scale = 1.0 / (static_cast<double>(n) * h);
  for (double& r : rho) {
    r *= scale;
  }
}

void DensityEstimator::estimate(std::span<const double> positions,
                                std::span<const std::uint8_t> absorbed, std::span<double> rho) {
  histogram(positions, absorbed, work);
  const double mass = moments(work).mass;
  const long long M = static_cast<long long>(kernel.size() / 2);
  for (int i = 0; i < stateDim; ++i) {
    const long long lo = std::max<long long>(-M, -i);
    const long long hi = std::min<long long>(M, stateDim - 1 - i);
    double s = 0.0;
    for (long long m = lo; m <= hi; ++m) {
      s += kernel[m + M] * work[i + m];
    }
    rho[i] = s;
  }
  const double smoothedMass = moments(rho).mass;
  if (smoothedMass > 0.0) {
    const double scale = mass / smoothedMass;
    for (double& r : rho) {
      r *= scale;
    }
  }
}

DensityEstimator::Moments DensityEstimator::moments(std::span<const double> rho) const {
  Moments m;
  double sum = 0.0;
  double first = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    sum += rho[i];
    first += gridPoints[i] * rho[i];
  }
  m.mass = h * sum;
  if (sum == 0.0) {
    return m;
  }
  m.mean = first / sum;
  double second = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    const double d = gridPoints[i] - m.mean;
    second += d * d * rho[i];
  }
  m.variance = second / sum;
  return m;
}

double DensityEstimator::l2Norm(std::span<const double> v) const {
  double s = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    s += v[i] * v[i];
  }
  return std::sqrt(h * s);
}

double DensityEstimator::l2Distance(std::span<const double> a, std::span<const double> b) const {
  double s = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    const double d = a[i] - b[i];
    s += d * d;
  }
  return std::sqrt(h * s);
}

double DensityEstimator::samplingNoise(std::span<const double> rho, long long N) const {
  double s = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    const double r = std::max(0.0, rho[i]);
    s += r * (1.0 - r * h);
  }
  return std::sqrt(s / static_cast<double>(N)) / l2Norm(rho);
}
